#!/usr/bin/env bash
# Installs the dependencies, builds the project and shows its main job.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/install-deps.sh"
build=${YEXA_DEMO_BUILD:-$here/build}
bash "$here/scripts/build.sh" "$build" -DYEXA_TESTS=OFF -DYEXA_BENCH=OFF
bash "$here/examples/demo.sh" "$build"
