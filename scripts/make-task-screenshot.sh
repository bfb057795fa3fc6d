#!/bin/sh
# Makes docs/task-window-en.png, the documentation's picture of the task window:
# the bundled example with a portrait camera photo among its pictures, their
# shape kept (picture_shape = keep), in English, on a 1280 x 1024 screen,
# after the first press of Next. The window test that checks this layout
# renders it on Qt's offscreen platform and writes it when
# TOVRIN_TASK_SCREENSHOT names a file. Needs no display; run as root on a
# fresh machine it installs what is missing first.
set -eu
cd "$(dirname "$0")/.."
repo=$(pwd)
scripts/install-deps.sh
cmake -S . -B build-screenshot -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOVRIN_BENCHMARKS=OFF >/dev/null
cmake --build build-screenshot --target tovrin_ui_tests
mkdir -p docs
QT_QPA_PLATFORM=offscreen TOVRIN_TASK_SCREENSHOT="$repo/docs/task-window-en.png" \
    build-screenshot/tests/ui/tovrin_ui_tests --gtest_filter='WindowTest.ScreenshotOfALetterboxedPortraitPhoto'
echo "wrote docs/task-window-en.png ($(wc -c < docs/task-window-en.png) bytes)"
