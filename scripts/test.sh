#!/bin/sh
# Installs what is missing, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs the whole test suite.
# TOVRIN_WERROR=ON turns warnings into errors (CI sets it).
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DTOVRIN_SANITIZE=ON -DTOVRIN_WERROR="${TOVRIN_WERROR:-OFF}"
cmake --build build-test
ctest --test-dir build-test --output-on-failure
