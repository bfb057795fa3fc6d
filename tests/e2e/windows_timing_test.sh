#!/bin/sh
# Runs the Windows bundle's timing test under Wine as a lab runs it on its
# PC: the sound output led back into the input, here a PulseAudio null sink
# whose monitor is the default input. Every click must come back, the run
# must be added to selkar_timing.csv in the task folder, and the exit status
# must be the verdict's (0 steady, 1 not steady: through Wine's mixer, which
# reports no true output time, steady or not is the machine's).
#
# usage: windows_timing_test.sh ZIP
set -eu
zip=$(realpath "$1")
out=$(dirname "$zip")
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
title=none
deadline=60
clicks=20

here=$(cd "$(dirname "$0")" && pwd)
. "$here/wine_rig.sh"
begin_wine_run e2e-timing

say() { echo "windows-timing: $*"; }
fail() {
    echo "windows-timing: FAIL: $*" >&2
    for f in run.txt selkar_timing.csv; do
        [ -f "$work/task/$f" ] && { echo "--- $f" >&2; cat "$work/task/$f" >&2; }
    done
    exit 1
}

mkdir -p "$work/bundle" "$work/task"
(cd "$work/bundle" && unzip -q "$zip")
exe=$(ls "$work"/bundle/*/tovrin.exe)

export LC_ALL=C.UTF-8
start_pulse "rate=48000 channels=2 format=s16le"
# The cable: what the sink plays is what the default input hears.
pactl set-default-source nullsink.monitor || fail "pactl could not make the monitor the default input"
start_wine

status=0
(cd "$work/task" && "$wine" "$exe" --timing-test --clicks "$clicks") >"$work/task/run.txt" 2>&1 || status=$?
cat "$work/task/run.txt"
[ "$status" -eq 0 ] || [ "$status" -eq 1 ] || fail "tovrin.exe --timing-test exited with status $status"
grep -q "^Clicks heard: $clicks of $clicks;" "$work/task/run.txt" || fail "not every click came back"
[ -f "$work/task/selkar_timing.csv" ] || fail "no selkar_timing.csv in the task folder"
rows=$(grep -c . "$work/task/selkar_timing.csv")
[ "$rows" -eq 2 ] || fail "selkar_timing.csv holds $rows lines, not the header and one run"
verdict=$(tail -n 1 "$work/task/selkar_timing.csv" | tr -d '\r' | awk -F, '{print $(NF-1)}')
expected=$([ "$status" -eq 0 ] && echo steady || echo "not steady")
[ "$verdict" = "$expected" ] || fail "the file's verdict \"$verdict\" is not the exit status's ($status)"
say "tovrin.exe --timing-test: $clicks of $clicks clicks heard, exit status $status, run added to selkar_timing.csv"
