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

# Rounds of hyperfine (no shell between, so the figures are the programs'
# own), the clients taking turns within each round so that a change in the
# machine's load reaches all of them alike; the figure of a client is the
# median of its round medians.
rounds=${ROUNDS:-7}
per_round=$(( (runs + rounds - 1) / rounds ))
round_median() {  # command...: median of one round, in ms
  hyperfine -N -w 5 -r "$per_round" --export-json "$work/h.json" "$*" > /dev/null 2>&1
  python3 -c 'import json,sys; print("%.3f" % (json.load(open(sys.argv[1]))["results"][0]["median"] * 1000))' "$work/h.json"
}
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
ydbus=() send=() busctl=()
have_busctl=$(command -v busctl > /dev/null && echo 1 || true)
for _ in $(seq "$rounds"); do
  ydbus+=($(round_median "$build/bin/ydbus" call --session --dest org.freedesktop.DBus \
    --object-path /org/freedesktop/DBus --method org.freedesktop.DBus.ListNames))
  send+=($(round_median dbus-send --session --print-reply --dest=org.freedesktop.DBus \
    /org/freedesktop/DBus org.freedesktop.DBus.ListNames))
  if [ -n "$have_busctl" ]; then  # systemd's client, where installed
    busctl+=($(round_median busctl --address="$address" call org.freedesktop.DBus \
      /org/freedesktop/DBus org.freedesktop.DBus ListNames))
  fi
done
ydbus_ms=$(printf '%s\n' "${ydbus[@]}" | median)
send_ms=$(printf '%s\n' "${send[@]}" | median)
busctl_ms=0
[ -z "$have_busctl" ] || busctl_ms=$(printf '%s\n' "${busctl[@]}" | median)
echo "runs: $rounds rounds x $per_round (interleaved by round, median of round medians)"
echo "ydbus call:              $ydbus_ms ms"
echo "dbus-send --print-reply: $send_ms ms"
echo "busctl call:             $busctl_ms ms"
awk -v y="$ydbus_ms" -v s="$send_ms" -v b="$busctl_ms" \
  'BEGIN {printf "ydbus / dbus-send: %.2f\nbusctl / dbus-send: %.2f\n", y/s, b/s}'
