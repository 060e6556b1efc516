#!/bin/bash
# Measures ysettings as whole processes, in one run:
#  - `ysettings get` against the process floor of /bin/true (the database is
#    mapped, not parsed, so the two should be close);
#  - `ysettings list-recursively` over N schemas of ten keys each.
# Prints the medians, the ratios and the peak memory (maximum resident set).
#
#   bench/ysettings.sh [BUILD_DIR] [N_SCHEMAS] [RUNS]
set -euo pipefail

build=${1:-build}
n_schemas=${2:-2000}
runs=${3:-21}
tool=$build/bin/ysettings
compiler=$build/bin/yexa-compile-schemas
for t in "$tool" "$compiler"; do [ -x "$t" ] || { echo "no $t: build first" >&2; exit 1; }; done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
src=$work/schemas
mkdir -p "$src" "$work/config" "$work/data"

{
  echo "<schemalist>"
  echo "<enum id='bench.mode'><value nick='off' value='0'/><value nick='on' value='1'/></enum>"
  for ((i = 0; i < n_schemas; i++)); do
    cat <<EOF
<schema id='org.bench.s$i' path='/org/bench/s$i/'>
  <key name='count' type='i'><default>$i</default><range min='0' max='100000'/></key>
  <key name='level' type='u'><default>5</default></key>
  <key name='name' type='s'><default>'schema $i'</default></key>
  <key name='mode' enum='bench.mode'><default>'on'</default></key>
  <key name='ratio' type='d'><default>0.25</default></key>
  <key name='enabled' type='b'><default>true</default></key>
  <key name='tags' type='as'><default>['a', 'b']</default></key>
  <key name='big' type='x'><default>123456789</default></key>
  <key name='pair' type='(ii)'><default>(1, 2)</default></key>
  <key name='maybe' type='ms'><default>nothing</default></key>
</schema>
EOF
  done
  echo "</schemalist>"
} > "$src/bench.yschema.xml"
"$compiler" "$src" >/dev/null

export YSETTINGS_SCHEMA_DIR=$src XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data \
  XDG_DATA_DIRS=$work/data YSETTINGS_LOCKS_DIR=$work/locks LC_ALL=C
unset YSETTINGS_BACKEND YSETTINGS_KEYFILE
"$tool" set org.bench.s7 count 77   # a key file with something in it

# median wall time (seconds) of running "$@" `runs` times, each repeated
# `reps` times in a loop to rise above the clock's resolution
median() {
  local reps=$1; shift
  local times=()
  for ((r = 0; r < runs; r++)); do
    local t0 t1
    t0=$(date +%s%N)
    for ((k = 0; k < reps; k++)); do "$@" >/dev/null; done
    t1=$(date +%s%N)
    times+=($(( (t1 - t0) / reps )))
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n "$(( (runs + 1) / 2 ))p"
}
peak_kb() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }

floor=$(median 50 /bin/true)
version=$(median 50 "$tool" --version)
get=$(median 50 "$tool" get org.bench.s1999 name)
get_set=$(median 50 "$tool" get org.bench.s7 count)
list=$(median 1 "$tool" list-recursively)
lines=$("$tool" list-recursively | wc -l)

awk -v f="$floor" -v v="$version" -v g="$get" -v gs="$get_set" -v l="$list" -v n="$n_schemas" -v lines="$lines" 'BEGIN {
  printf "/bin/true                      %8.3f ms\n", f / 1e6
  printf "ysettings --version            %8.3f ms  %5.2fx the floor (loading the libraries)\n", v / 1e6, v / f
  printf "ysettings get (default)        %8.3f ms  %5.2fx the floor\n", g / 1e6, g / f
  printf "ysettings get (stored value)   %8.3f ms  %5.2fx the floor\n", gs / 1e6, gs / f
  printf "ysettings list-recursively     %8.3f ms  %5.2fx the floor  (%d schemas, %d lines)\n", l / 1e6, l / f, n, lines
}'
if [ -x /usr/bin/time ]; then
  echo "peak memory: /bin/true $(peak_kb /bin/true) KiB," \
    "get $(peak_kb "$tool" get org.bench.s1999 name) KiB," \
    "list-recursively $(peak_kb "$tool" list-recursively) KiB"
fi
