#!/bin/sh
# Builds the peer comparisons in their own build folder and prints each
# ratio (our speed / the peer's; above 1.00x we are faster).
# Usage: bench/peers/run.sh [items] [rounds] [parse|print|build|read]
set -e
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD:-$top/build-peers}
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DYEXA_BENCH_PEERS=ON -DYEXA_TESTS=OFF >/dev/null
cmake --build "$build" -j8 --target bench-peers-values >/dev/null
"$build/bench/bench-peers-values" "$@"
