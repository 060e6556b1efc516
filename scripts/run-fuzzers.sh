#!/usr/bin/env bash
# run-fuzzers.sh DIR SECONDS: runs every fuzz target in DIR for SECONDS,
# several at once, starting from the seed corpus in fuzz/corpus/NAME when
# there is one. Fails when any target finds a crash, leak or timeout.
set -uo pipefail
dir=$1
export seconds=$2
export here=$(cd "$(dirname "$0")/.." && pwd)
export work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
targets=("$dir"/fuzz-*)
[ -e "${targets[0]}" ] || { echo "no fuzz targets"; exit 0; }
run_one() {
  local t=$1 name=${1##*/fuzz-}
  local corpus=$work/$name
  mkdir -p "$corpus"
  if [ -d "$here/fuzz/corpus/$name" ]; then cp -r "$here/fuzz/corpus/$name/." "$corpus/"; fi
  if "$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -artifact_prefix="$work/$name-" "$corpus" > "$work/$name.log" 2>&1; then
    echo "fuzz $name: ok"
  else
    echo "fuzz $name: FAILED"
    tail -60 "$work/$name.log"
    return 1
  fi
}
export -f run_one
printf '%s\n' "${targets[@]}" | xargs -P "$(nproc)" -I{} bash -c 'run_one "$1"' _ {}
