#!/usr/bin/env bash
# Installs the dependencies, then builds and runs the whole test suite twice:
# a normal build (gcc, warnings as errors) and a sanitizer build (clang,
# AddressSanitizer + UndefinedBehaviorSanitizer) that also builds the fuzz
# targets, each of which then runs for a bounded time. Each stage starts
# with a banner; the last line says what ran and how it went.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
out=${YEXA_TEST_BUILD_ROOT:-$here/build-test}
summary=()

banner() {
  printf '\n==== %s ====\n\n' "$*"
}

# Runs a stage; notes "NAME passed" or "NAME FAILED" and stops at a failure.
stage() {
  local name=$1
  shift
  banner "$name"
  local start=$SECONDS
  if "$@"; then
    summary+=("$name passed ($((SECONDS - start)) s)")
  else
    summary+=("$name FAILED")
    finish 1
  fi
}

finish() {
  banner "Summary"
  local s
  for s in "${summary[@]}"; do printf '  %s\n' "$s"; done
  local failed=$((($1 == 0) ? 0 : 1))
  printf 'stages: %d passed, %d failed\n' "$((${#summary[@]} - failed))" "$failed"
  exit "$1"
}

normal() {
  # Chained: errexit does not apply inside a function called as a condition.
  bash "$here/scripts/build.sh" "$out/normal" -DYEXA_WERROR=ON -DYEXA_FAULT_POINTS=ON -DYEXA_BENCH=ON &&
    (cd "$out/normal" && ctest -j "$jobs" --output-on-failure --timeout 300)
}

sanitize() {
  CC=clang CXX=clang++ bash "$here/scripts/build.sh" "$out/sanitize" \
    -DYEXA_WERROR=ON -DYEXA_FAULT_POINTS=ON -DYEXA_SANITIZE=ON -DYEXA_FUZZ=ON -DYEXA_BENCH=OFF &&
    (
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    cd "$out/sanitize" && ctest -j "$jobs" --output-on-failure --timeout 600
  )
}

fuzz() {
  bash "$here/scripts/run-fuzzers.sh" "$out/sanitize/fuzz" "${YEXA_FUZZ_SECONDS:-30}"
}

stage "Dependencies" bash "$here/scripts/install-deps.sh"
stage "Normal build (gcc) and tests" normal
stage "Sanitizer build (clang, ASan+UBSan) and tests" sanitize
stage "Fuzzing" fuzz
finish 0
