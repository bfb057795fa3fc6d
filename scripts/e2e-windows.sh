#!/bin/sh
# Runs the zip that scripts/build-windows.sh made end to end under Wine in
# Xvfb (tests/e2e/windows_under_wine.sh): a task folder with Chinese names at
# code page 950, the sound recorded from a PulseAudio null sink, a press
# logged and timed. Works in build-mingw/e2e, with a Wine prefix of its own
# beside it; leaves build-mingw/windows-e2e-pictures.png.
set -eu
cd "$(dirname "$0")/.."
zip=$(ls build-mingw/tovrin-*-windows-x86_64.zip 2>/dev/null | head -n 1)
if [ -z "$zip" ]; then
    echo "e2e-windows: no zip in build-mingw: run scripts/build-windows.sh first" >&2
    exit 1
fi
exec sh tests/e2e/windows_under_wine.sh "$zip" example
