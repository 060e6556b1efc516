#!/usr/bin/env bash
# demo.sh BUILD_DIR: runs the built tools on the example inputs.
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
if [ -x "$build/examples/value-roundtrip" ]; then
  echo "== a value parsed from its text notation and printed back"
  "$build/examples/value-roundtrip" "{'answer': <42>, 'list': <[1, 2, 3]>, 'name': <'yexa'>}"
fi
