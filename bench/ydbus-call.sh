#!/usr/bin/env bash
# ydbus-call.sh BUILD_DIR [RUNS]: times `ydbus call` of ListNames against a
# private bus, as a whole process, next to dbus-send and busctl doing the
# same call, and prints the median of each and the ratios.
set -euo pipefail
build=$1
runs=${2:-200}
work=$(mktemp -d)
trap 'kill $daemon 2>/dev/null; rm -rf "$work"' EXIT
cat > "$work/bus.conf" <<CONF
<busconfig>
  <type>session</type>
  <listen>unix:path=$work/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>
CONF
dbus-daemon --config-file="$work/bus.conf" --nofork --nopidfile --print-address=3 3>"$work/address" &
daemon=$!
for _ in $(seq 50); do [ -s "$work/address" ] && break; sleep 0.1; done
address=$(head -1 "$work/address")
export DBUS_SESSION_BUS_ADDRESS=$address

median_ms() {  # command...: median wall time of $runs runs, in ms
  local times=()
  for _ in $(seq "$runs"); do
    local t0 t1
    t0=$(date +%s%N)
    "$@" > /dev/null
    t1=$(date +%s%N)
    times+=($(( t1 - t0 )))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {printf "%.3f\n", a[int((NR+1)/2)]/1e6}'
}

ydbus_ms=$(median_ms "$build/bin/ydbus" call --session --dest org.freedesktop.DBus \
  --object-path /org/freedesktop/DBus --method org.freedesktop.DBus.ListNames)
send_ms=$(median_ms dbus-send --session --print-reply --dest=org.freedesktop.DBus \
  /org/freedesktop/DBus org.freedesktop.DBus.ListNames)
busctl_ms=0
if command -v busctl > /dev/null; then  # systemd's client, where installed
  busctl_ms=$(median_ms busctl --address="$address" call org.freedesktop.DBus \
    /org/freedesktop/DBus org.freedesktop.DBus ListNames)
fi
echo "runs: $runs"
echo "ydbus call:            $ydbus_ms ms"
echo "dbus-send --print-reply: $send_ms ms"
echo "busctl call:           $busctl_ms ms"
awk -v y="$ydbus_ms" -v s="$send_ms" -v b="$busctl_ms" \
  'BEGIN {printf "ydbus / dbus-send: %.2f\nbusctl / dbus-send: %.2f\n", y/s, b/s}'
