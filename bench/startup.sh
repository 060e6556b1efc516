#!/bin/bash
# Start-up cost of short tool runs, as whole processes, side by side:
# /bin/true (the process floor), a dynamically linked C++ hello, and for
# each build tree given `ysettings get` on a one-schema database and
# `ydbus --version`. Rounds of hyperfine alternate all commands so that drift
# of the machine hits all alike; each figure is the median of the rounds'
# medians. Prints the ratios to /bin/true, the instructions of each run
# (callgrind, where valgrind is installed; INSTRUCTIONS=0 leaves them out)
# and the tools' sizes.
#
#   ROUNDS=7 RUNS=200 [INSTRUCTIONS=0] bench/startup.sh [BUILD_DIR...]
#
# Several build trees compare link set-ups in one run, e.g. trees configured
# with -DYEXA_TOOL_LINKING=SHARED, ARCHIVES, RUNTIME and STANDALONE.
set -euo pipefail

rounds=${ROUNDS:-7}
runs=${RUNS:-200}
builds=("$@")
[ ${#builds[@]} -gt 0 ] || builds=(build)
for b in "${builds[@]}"; do
  for t in ysettings ydbus yexa-compile-schemas; do
    [ -x "$b/bin/$t" ] || { echo "no $b/bin/$t: build first" >&2; exit 1; }
  done
done
command -v hyperfine >/dev/null || { echo "hyperfine is needed" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/schemas" "$work/config" "$work/data"
cat >"$work/schemas/bench.yschema.xml" <<'XML'
<schemalist>
  <schema id='org.bench.startup' path='/org/bench/startup/'>
    <key name='count' type='i'><default>7</default></key>
  </schema>
</schemalist>
XML
"${builds[0]}/bin/yexa-compile-schemas" "$work/schemas" >/dev/null
printf '#include <cstdio>\n#include <string>\nint main() { std::string s("hello"); std::puts(s.c_str()); }\n' >"$work/hello.cc"
${CXX:-c++} -O2 "$work/hello.cc" -o "$work/hello"

export YSETTINGS_SCHEMA_DIR=$work/schemas XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data \
  XDG_DATA_DIRS=$work/data YSETTINGS_LOCKS_DIR=$work/locks
unset YSETTINGS_BACKEND YSETTINGS_KEYFILE

names=(/bin/true "C++ hello")
cmds=(/bin/true "$work/hello")
for b in "${builds[@]}"; do
  names+=("$b: ysettings get" "$b: ydbus --version")
  cmds+=("$b/bin/ysettings get org.bench.startup count" "$b/bin/ydbus --version")
  "$b/bin/ysettings" get org.bench.startup count >/dev/null || { echo "$b: ysettings get failed" >&2; exit 1; }
done
# ydbus has no --version and answers with its usage and status 1: still the
# whole start-up of the tool, so its status is not checked (-i).

for ((r = 0; r < rounds; r++)); do
  hyperfine -N -i --style none --warmup 20 --runs "$runs" --export-json "$work/round$r.json" "${cmds[@]}" \
    >/dev/null 2>&1
done

python3 - "$work" "$rounds" "${names[@]}" <<'PY'
import json, statistics, sys
work, rounds, names = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
per = [[] for _ in names]
for r in range(rounds):
    for i, res in enumerate(json.load(open(f"{work}/round{r}.json"))["results"]):
        per[i].append(res["median"])
med = [statistics.median(p) for p in per]
for n, m in zip(names, med):
    print(f"{n:40s} {m * 1e3:7.3f} ms  {m / med[0]:5.2f}x /bin/true")
PY
echo "locale: LC_ALL=${LC_ALL:-} LANG=${LANG:-}"
# Instructions of each whole run (loader, start-up, the command, exit) as
# callgrind counts them: unlike the times they do not move with the load of
# the machine, so they show small steps the timings drown.
if [ "${INSTRUCTIONS:-1}" != 0 ] && command -v valgrind >/dev/null; then
  for i in "${!cmds[@]}"; do
    valgrind --tool=callgrind --callgrind-out-file=/dev/null ${cmds[$i]} >/dev/null 2>"$work/cg.err" || true
    count=$(sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$work/cg.err")
    printf '%-40s %9s instructions\n' "${names[$i]}" "${count:-?}"
  done
fi
for b in "${builds[@]}"; do
  for t in ysettings ydbus; do
    strip -o "$work/stripped" "$b/bin/$t"
    printf '%-40s %9d bytes, stripped %8d\n' "$b/bin/$t" "$(stat -c %s "$b/bin/$t")" "$(stat -c %s "$work/stripped")"
  done
done
