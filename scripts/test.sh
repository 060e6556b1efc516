#!/usr/bin/env bash
# Installs the dependencies, then builds and runs the whole test suite twice:
# a normal build (gcc, warnings as errors) and a sanitizer build (clang,
# AddressSanitizer + UndefinedBehaviorSanitizer) that also builds the fuzz
# targets, each of which then runs for a bounded time.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/install-deps.sh"
jobs=$(nproc)
out=${YEXA_TEST_BUILD_ROOT:-$here/build-test}

bash "$here/scripts/build.sh" "$out/normal" -DYEXA_WERROR=ON -DYEXA_FAULT_POINTS=ON -DYEXA_BENCH=ON
(cd "$out/normal" && ctest -j "$jobs" --output-on-failure --timeout 300)

CC=clang CXX=clang++ bash "$here/scripts/build.sh" "$out/sanitize" \
  -DYEXA_WERROR=ON -DYEXA_FAULT_POINTS=ON -DYEXA_SANITIZE=ON -DYEXA_FUZZ=ON -DYEXA_BENCH=OFF
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd "$out/sanitize" && ctest -j "$jobs" --output-on-failure --timeout 600)

bash "$here/scripts/run-fuzzers.sh" "$out/sanitize/fuzz" "${YEXA_FUZZ_SECONDS:-30}"
