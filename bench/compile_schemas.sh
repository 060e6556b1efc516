#!/bin/bash
# Compiles a generated directory of settings schemas and compares the time
# with an XML parse of the same files (xmllint --stream), the floor that any
# schema compiler has to pay. Prints both medians, their ratio, and the peak
# memory of each compiler run.
#
#   bench/compile_schemas.sh [BUILD_DIR] [N_FILES] [RUNS]
#
# With KEEP_DIR set, the schemas and the compiled database are left in that
# directory (for profiling one run, or comparing databases of two builds).
# With CORES set (a comma-separated taskset list such as 0,1), both sides run on those cores
# only: pinned to one core, neither side is moved between cores on a busy
# machine, which steadies the figures.
set -euo pipefail

build=${1:-build}
n_files=${2:-2000}
runs=${3:-7}
tool=$build/bin/yexa-compile-schemas
[ -x "$tool" ] || { echo "no $tool: build first" >&2; exit 1; }
command -v xmllint >/dev/null || { echo "xmllint is needed (libxml2-utils)" >&2; exit 1; }

if [ -n "${KEEP_DIR:-}" ]; then
  work=$KEEP_DIR
  rm -rf "$work/schemas"
  mkdir -p "$work"
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
src=$work/schemas
mkdir -p "$src"

# One enums file shared by every schema, then n_files schema files of ten
# keys each (ranges, choices, enums, flags, translations) and a child schema.
cat > "$src/bench.enums.xml" <<'EOF'
<schemalist>
  <enum id='bench.mode'>
    <value nick='off' value='0'/><value nick='low' value='1'/>
    <value nick='medium' value='2'/><value nick='high' value='3'/>
  </enum>
  <flags id='bench.features'>
    <value nick='none' value='0'/><value nick='sound' value='1'/>
    <value nick='video' value='2'/><value nick='network' value='4'/>
  </flags>
</schemalist>
EOF

for ((i = 0; i < n_files; i++)); do
  cat > "$src/org.bench.s$i.yschema.xml" <<EOF
<schemalist gettext-domain='bench'>
  <schema id='org.bench.s$i' path='/org/bench/s$i/'>
    <key name='count' type='i'>
      <default>$((i % 100))</default>
      <range min='0' max='1000'/>
      <summary>A count</summary>
      <description>How many of something there are, for file $i.</description>
    </key>
    <key name='level' type='u'><default>5</default><range min='1' max='10'/></key>
    <key name='style' type='s'>
      <default>'plain'</default>
      <choices><choice value='plain'/><choice value='bold'/><choice value='italic'/></choices>
    </key>
    <key name='styles' type='as'>
      <default>['plain', 'bold']</default>
      <choices><choice value='plain'/><choice value='bold'/><choice value='italic'/></choices>
      <aliases><alias value='normal' target='plain'/></aliases>
    </key>
    <key name='mode' enum='bench.mode'>
      <default>'medium'</default>
      <aliases><alias value='on' target='high'/></aliases>
    </key>
    <key name='fallback-mode' enum='bench.mode'><default>'off'</default></key>
    <key name='features' flags='bench.features'><default>['sound', 'video']</default></key>
    <key name='title' type='s'>
      <default l10n='messages' context='title'>'Settings $i'</default>
    </key>
    <key name='greeting' type='s'><default l10n='messages'>'Hello'</default></key>
    <key name='enabled' type='b'><default>true</default></key>
    <child name='extra' schema='org.bench.s$i.extra'/>
  </schema>
  <schema id='org.bench.s$i.extra' path='/org/bench/s$i/extra/'>
    <key name='note' type='s'><default>''</default></key>
  </schema>
</schemalist>
EOF
done

median() { sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
pin=()
if [ -n "${CORES:-}" ]; then
  command -v taskset >/dev/null || { echo "CORES needs taskset (util-linux)" >&2; exit 1; }
  pin=(taskset -c "$CORES")
fi
now() { date +%s.%N; }

compile_times=()
xmllint_times=()
peaks=()
faults=()
xmllint_peaks=()
xmllint_faults=()
for ((r = 0; r < runs; r++)); do
  start=$(now)
  "${pin[@]}" /usr/bin/time -f '%M %R' -o "$work/mem" "$tool" --strict "$src" >/dev/null
  end=$(now)
  compile_times+=("$(echo "$end - $start" | bc -l)")
  read -r peak minor < "$work/mem"
  peaks+=("$peak")
  faults+=("$minor")

  start=$(now)
  (cd "$src" && "${pin[@]}" /usr/bin/time -f '%M %R' -o "$work/mem" xmllint --stream --noout ./*.xml)
  end=$(now)
  xmllint_times+=("$(echo "$end - $start" | bc -l)")
  read -r peak minor < "$work/mem"
  xmllint_peaks+=("$peak")
  xmllint_faults+=("$minor")
done

c=$(printf '%s\n' "${compile_times[@]}" | median)
x=$(printf '%s\n' "${xmllint_times[@]}" | median)
peak=$(printf '%s\n' "${peaks[@]}" | median)
fault=$(printf '%s\n' "${faults[@]}" | median)
xpeak=$(printf '%s\n' "${xmllint_peaks[@]}" | median)
xfault=$(printf '%s\n' "${xmllint_faults[@]}" | median)
input_kb=$(du -sk "$src" | cut -f1)
db_kb=$(( $(stat -c %s "$src/yschemas.compiled") / 1024 ))
printf 'files %d (+1 enums file), input %d KiB, database %d KiB\n' "$n_files" "$input_kb" "$db_kb"
printf 'yexa-compile-schemas median %.3f s, peak RSS %d KiB, %d minor faults\n' "$c" "$peak" "$fault"
printf 'xmllint --stream      median %.3f s, peak RSS %d KiB, %d minor faults\n' "$x" "$xpeak" "$xfault"
printf 'ratio %.2f\n' "$(echo "$c / $x" | bc -l)"

# Instructions of one run of each, when perf can count them: steadier than
# times on a busy machine, and the figure that profiles speak in.
instructions() { perf stat -x, -e instructions:u "$@" 2>&1 >/dev/null | awk -F, '/instructions/ {print $1}'; }
ci=$(command -v perf >/dev/null && instructions "${pin[@]}" "$tool" --strict "$src" || true)
xi=$(command -v perf >/dev/null && cd "$src" &&
  instructions "${pin[@]}" xmllint --stream --noout ./*.xml || true)
if [[ $ci =~ ^[0-9]+$ && $xi =~ ^[0-9]+$ ]]; then
  printf 'user instructions: compiler %d M, xmllint %d M, ratio %.2f\n' \
    "$((ci / 1000000))" "$((xi / 1000000))" "$(echo "$ci / $xi" | bc -l)"
fi
