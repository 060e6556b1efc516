#!/bin/sh
# The peer libraries of the side-by-side benchmarks (Debian packages).
set -e
apt-get install -y --no-install-recommends libcdb-dev
