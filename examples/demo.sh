#!/usr/bin/env bash
# demo.sh BUILD_DIR: runs the built tools on the example inputs.
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
bin=$build/bin
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ -x "$build/examples/value-roundtrip" ]; then
  echo "== a value parsed from its text notation, printed back, serialised and read again"
  "$build/examples/value-roundtrip" "{'answer': <42>, 'list': <[1, 2, 3]>, 'name': <'yexa'>}"
  echo
fi

if [ -x "$bin/yexa-compile-schemas" ]; then
  echo "== compiling the example settings schemas"
  cp "$here"/schemas/*.xml "$work/"
  "$bin/yexa-compile-schemas" --targetdir="$work" "$work"
  ls -l "$work/yschemas.compiled"
  if [ -x "$bin/ysettings" ]; then
    echo "== reading them back with ysettings"
    export XDG_CONFIG_HOME=$work/config
    "$bin/ysettings" --schemadir "$work" list-recursively org.example.demo
    "$bin/ysettings" --schemadir "$work" range org.example.demo volume
    echo "== setting volume to 7, then reading it back from the key file"
    "$bin/ysettings" --schemadir "$work" set org.example.demo volume 7
    "$bin/ysettings" --schemadir "$work" get org.example.demo volume
    cat "$XDG_CONFIG_HOME/yexa-2.0/settings/keyfile"
  fi
  echo
fi

if [ -x "$bin/yexa-compile-resources" ]; then
  echo "== compiling the example resource bundle"
  "$bin/yexa-compile-resources" --sourcedir="$here/resources" --target="$work/demo.yresource" \
    "$here/resources/demo.yresource.xml"
  if [ -x "$bin/yresource" ]; then
    echo "== listing it with yresource"
    "$bin/yresource" details "$work/demo.yresource"
    echo "== extracting /org/example/demo/hello.txt"
    "$bin/yresource" extract "$work/demo.yresource" /org/example/demo/hello.txt
  fi
fi
