#!/bin/sh
# The peer libraries of the side-by-side benchmarks (bench/peers), from the
# distribution. Not needed to build or test the project.
set -e
apt-get install -y --no-install-recommends \
  rapidjson-dev libsimdjson-dev libmsgpack-dev libflatbuffers-dev flatbuffers-compiler libcdb-dev \
  libsystemd-dev hyperfine valgrind
