#!/bin/sh
# Runs the zip that scripts/build-windows.sh made end to end under Wine in
# Xvfb (tests/e2e/windows_under_wine.sh): a task folder with Chinese names at
# code page 950, the sound recorded from a PulseAudio null sink, a press
# logged and timed; then a session whose sounds change rate, channels and
# sample format from item to item (tests/e2e/windows_mixed_formats.sh);
# then the timing test with the sink's monitor as the input
# (tests/e2e/windows_timing_test.sh); then --check at three code pages and
# under a German locale (tests/e2e/windows_check.sh); then the pictures
# at 125 % (tests/e2e/windows_scaled_pictures.sh); then the console as a
# double-click and as cmd.exe give it (tests/e2e/windows_console.sh); then
# the bundle signed with a certificate made for the run, and verified
# (tests/e2e/windows_signing.sh). Between the first two, the menus' and a
# box's Chinese compared with the bundled font's own
# (tests/e2e/windows_chinese_text.sh). Works in build-mingw/e2e,
# e2e-chinese, e2e-mixed, e2e-timing, e2e-check, e2e-scaled, e2e-console and
# e2e-signing, with a Wine prefix of its own beside them; leaves
# build-mingw/windows-e2e-pictures.png and the windows-chinese-*.png
# screenshots.
set -eu
cd "$(dirname "$0")/.."
zip=$(ls build-mingw/tovrin-*-windows-x86_64.zip 2>/dev/null | head -n 1)
if [ -z "$zip" ]; then
    echo "e2e-windows: no zip in build-mingw: run scripts/build-windows.sh first" >&2
    exit 1
fi
sh tests/e2e/windows_under_wine.sh "$zip" example
# The Chinese of the menus, a box and the instruction line, drawn whole.
sh tests/e2e/windows_chinese_text.sh "$zip"
# A session whose sounds change format from item to item, into a 48 kHz mixer.
sh tests/e2e/windows_mixed_formats.sh "$zip"
sh tests/e2e/windows_timing_test.sh "$zip"
sh tests/e2e/windows_check.sh "$zip"
# At 125 %: the placeholder read back from the screen, one to one with its file.
sh tests/e2e/windows_scaled_pictures.sh "$zip"
sh tests/e2e/windows_console.sh "$zip"
sh tests/e2e/windows_signing.sh "$zip"
