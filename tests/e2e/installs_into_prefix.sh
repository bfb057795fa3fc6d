#!/bin/sh
# `cmake --install` puts a program into the prefix's bin folder that starts
# there: without an item list it ends at once, naming the file it missed.
# usage: installs_into_prefix.sh CMAKE BUILD_DIR
set -u
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
"$1" --install "$2" --prefix "$prefix" >"$prefix/install.log" 2>&1 ||
    { echo "FAIL: cmake --install failed:" >&2; cat "$prefix/install.log" >&2; exit 1; }
[ -x "$prefix/bin/tovrin" ] || { echo "FAIL: no $prefix/bin/tovrin" >&2; exit 1; }
mkdir "$prefix/work"
cd "$prefix/work"
QT_QPA_PLATFORM=offscreen timeout 120 "$prefix/bin/tovrin" >stdout.txt 2>stderr.txt
status=$?
grep -q "tovrin1.csv" stderr.txt ||
    { echo "FAIL: the installed program (status $status) did not name the item list:" >&2; cat stderr.txt >&2; exit 1; }
echo "PASS: $prefix/bin/tovrin installed and started"
