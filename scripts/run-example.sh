#!/bin/sh
# Installs what is missing, builds tovrin and starts it on the bundled
# example task (example/), which is its working directory.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build-example -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DTOVRIN_TESTS=OFF -DTOVRIN_BENCHMARKS=OFF
cmake --build build-example --target tovrin
cd example
exec ../build-example/src/tovrin
