#!/bin/sh
# Builds the side-by-side benchmarks and prints each ratio.
# Usage: bench/peers/run.sh [BUILD_DIR]
set -e
src=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$src/build-bench}
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DYEXA_BENCH_PEERS=ON >/dev/null
cmake --build "$build" -j8 --target bench-peers-lookups >/dev/null
"$build/bench/bench-peers-lookups"
