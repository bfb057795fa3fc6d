#!/bin/sh
# The program started where there is no item list ends at once with a
# non-zero status and says on standard error which file it could not read.
# usage: start_up_fails.sh TOVRIN
set -u
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
QT_QPA_PLATFORM=offscreen timeout 120 "$1" >stdout.txt 2>stderr.txt
status=$?
if [ "$status" -eq 0 ] || [ "$status" -eq 124 ]; then
    echo "FAIL: exit status $status" >&2
    exit 1
fi
grep -q "tovrin1.csv" stderr.txt || { echo "FAIL: stderr does not name the file:" >&2; cat stderr.txt >&2; exit 1; }
grep -qx "Screen width: [0-9]*" stdout.txt || { echo "FAIL: no screen width line" >&2; exit 1; }
echo "PASS: status $status, $(grep tovrin1.csv stderr.txt)"
