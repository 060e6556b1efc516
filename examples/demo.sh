#!/usr/bin/env bash
# demo.sh BUILD_DIR: runs the built tools on the example inputs.
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
bin=$build/bin
work=$(mktemp -d)
bus_pid=
trap '[ -z "$bus_pid" ] || kill "$bus_pid"; rm -rf "$work"' EXIT

echo "== a value parsed from its text notation, printed back, serialised and read again"
"$build/examples/value-roundtrip" "{'answer': <42>, 'list': <[1, 2, 3]>, 'name': <'yexa'>}"
echo

echo "== compiling the example settings schemas"
  cp "$here"/schemas/*.xml "$work/"
  "$bin/yexa-compile-schemas" --targetdir="$work" "$work"
ls -l "$work/yschemas.compiled"
echo "== reading them back with ysettings"
export XDG_CONFIG_HOME=$work/config
"$bin/ysettings" --schemadir "$work" list-recursively org.example.demo
"$bin/ysettings" --schemadir "$work" range org.example.demo volume
echo "== setting volume to 7, then reading it back from the key file"
"$bin/ysettings" --schemadir "$work" set org.example.demo volume 7
"$bin/ysettings" --schemadir "$work" get org.example.demo volume
cat "$XDG_CONFIG_HOME/yexa-2.0/settings/keyfile"
echo

echo "== compiling the example resource bundle"
"$bin/yexa-compile-resources" --sourcedir="$here/resources" --target="$work/demo.yresource" \
  "$here/resources/demo.yresource.xml"
echo "== listing it with yresource"
"$bin/yresource" details "$work/demo.yresource"
echo "== extracting /org/example/demo/hello.txt"
"$bin/yresource" extract "$work/demo.yresource" /org/example/demo/hello.txt
echo

if command -v dbus-daemon >/dev/null; then
  echo "== a private message bus: the names on it, and its introspection"
  dbus-daemon --session --nofork --print-address=3 --print-pid=4 3>"$work/bus.address" \
    4>"$work/bus.pid" 2>/dev/null &
  for _ in $(seq 50); do [ -s "$work/bus.pid" ] && break; sleep 0.1; done
  bus_pid=$(cat "$work/bus.pid")
  export DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$work/bus.address")
  "$bin/ydbus" call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.ListNames
  "$bin/ydbus" introspect --session --dest org.freedesktop.DBus \
    --object-path /org/freedesktop/DBus | head -n 12
  echo
fi

echo "== the D-Bus-activatable applications of a data folder"
mkdir -p "$work/data/applications"
printf '[Desktop Entry]\nType=Application\nName=Viewer\nDBusActivatable=true\nActions=open-new;\n' \
  >"$work/data/applications/org.example.Viewer.desktop"
XDG_DATA_HOME=$work/data XDG_DATA_DIRS=$work/none "$bin/yapplication" list-apps
XDG_DATA_HOME=$work/data XDG_DATA_DIRS=$work/none "$bin/yapplication" list-actions org.example.Viewer
