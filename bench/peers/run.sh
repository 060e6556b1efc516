#!/bin/sh
# Builds the peer comparisons in their own build folder and prints each
# ratio (our speed / the peer's; above 1.00x we are faster).
# Usage: bench/peers/run.sh [values ARGS... | lookups ARGS...]
#   values [items] [rounds] [parse|print|build|read]: the value core against
#     RapidJSON, simdjson, msgpack and FlatBuffers
#   lookups [resources|settings [ROW]]: bundles against tinycdb, settings reads
#     against std::unordered_map
# With no arguments, both in turn.
set -e
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD:-$top/build-peers}
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DYEXA_BENCH_PEERS=ON -DYEXA_TESTS=OFF >/dev/null
cmake --build "$build" -j8 --target bench-peers-values bench-peers-lookups >/dev/null
case "$1" in
  values|lookups) which=$1; shift; "$build/bench/bench-peers-$which" "$@" ;;
  "") "$build/bench/bench-peers-values"; "$build/bench/bench-peers-lookups" ;;
  *) echo "usage: $0 [values ARGS... | lookups ARGS...]" >&2; exit 2 ;;
esac
