#!/bin/sh
# The Windows bundle's console under Wine, in consoles of their own as
# Windows makes them (`start`):
#  1. started as by a double-click in a folder without an item list, the
#     console is the program's own and closes with it: the reason comes up
#     in a box, titled 作業無法開始, and the program ends with status 1 once
#     it is closed; while it runs its console has QuickEdit off, so that a
#     click in it cannot hold up the program's writes, and UTF-8 output;
#  2. started from a batch file in cmd.exe's console, the same failure goes
#     to the console only (no box holds up the script), and the console's
#     code pages (set to 850 first) and its input mode with QuickEdit are
#     as they were after the program, whether it failed or ran --version.
#
# usage: windows_console.sh ZIP
set -eu
zip=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
out=$(dirname "$zip")
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
title=作業無法開始
deadline=60

. "$here/wine_rig.sh"
begin_wine_run e2e-console

say() { echo "windows-console: $*"; }
fail() {
    echo "windows-console: FAIL: $*" >&2
    for f in before.txt after.txt status.txt; do
        [ -f "$work/task/$f" ] && { echo "--- $f" >&2; cat "$work/task/$f" >&2; }
    done
    exit 1
}

mingw_cc=$(command -v x86_64-w64-mingw32-gcc-posix || command -v x86_64-w64-mingw32-gcc || echo x86_64-w64-mingw32-gcc)
"$mingw_cc" -O2 -o "$work/console_probe.exe" "$here/console_probe.c" ||
    fail "cannot build console_probe.exe (needs gcc-mingw-w64-x86-64)"
mkdir -p "$work/bundle" "$work/task"
(cd "$work/bundle" && unzip -q "$zip")
exe=$(ls "$work"/bundle/*/tovrin.exe)

start_xvfb
start_wine

# 1. A console of the program's own, in a folder without an item list.
box_window() { xdotool search --name "^$title\$" 2>/dev/null | head -n 1; }
box_up() { [ -n "$(box_window)" ]; }
(cd "$work/task" && exec timeout 120 "$wine" start /wait /unix "$exe" </dev/null >/dev/null 2>&1) &
app_pid=$!
wait_until "no box titled $title came up" box_up
"$wine" "$work/console_probe.exe" "$work/running.txt" tovrin.exe </dev/null >/dev/null 2>&1 ||
    fail "the probe could not reach the program's console: $(cat "$work/running.txt" 2>/dev/null)"
running=$(cat "$work/running.txt")
mode=$(sed -n 's/.*input_mode=\([0-9a-f]*\).*/\1/p' "$work/running.txt")
[ -n "$mode" ] && [ $((0x$mode & 0x40)) -eq 0 ] || fail "QuickEdit is on while the program runs ($running)"
[ $((0x$mode & 0x80)) -ne 0 ] || fail "the mode lacks ENABLE_EXTENDED_FLAGS ($running)"
case $running in output_cp=65001\ *) ;; *) fail "the program's console is not at UTF-8 ($running)" ;; esac
# The box's OK: Enter, as a person closes it.
xdotool windowactivate --sync "$(box_window)" 2>/dev/null || true
xdotool key --window "$(box_window)" Return
status=0
wait "$app_pid" || status=$?
app_pid=
[ "$status" -eq 1 ] || fail "the double-clicked program ended with status $status, not 1"
say "double-clicked without an item list: a box, QuickEdit off meanwhile ($running), then status 1"

# 2. cmd.exe's console, shared with a batch file.
cp "$work/console_probe.exe" "$work/task/"
win_exe=$("$wine" winepath -w "$exe" 2>/dev/null | tr -d '\r')
cat >"$work/task/run.bat" <<BAT
@echo off
chcp 850 >nul
console_probe.exe before.txt
"$win_exe"
echo status=%ERRORLEVEL%>status.txt
console_probe.exe after.txt
"$win_exe" --version >nul
console_probe.exe after.txt
BAT
sed -i 's/$/\r/' "$work/task/run.bat"
status=0
(cd "$work/task" && timeout 120 "$wine" start /wait /unix "$work/task/run.bat" </dev/null >/dev/null 2>&1) ||
    status=$?
[ "$status" -ne 124 ] || fail "the batch file did not end: a box held it up?"
! box_up || fail "a box came up in cmd.exe's console"
[ -s "$work/task/before.txt" ] || fail "the probe found nothing before the program"
[ "$(tr -d "\r " <"$work/task/status.txt")" = status=1 ] || fail "the program's status in cmd.exe was not 1"
before=$(cat "$work/task/before.txt")
grep -q "output_cp=850 " "$work/task/before.txt" || fail "chcp 850 did not take: $before"
case $before in *input_mode=none:*) fail "the probe found no console input: $before" ;; esac
mode=$(sed -n 's/.*input_mode=\([0-9a-f]*\).*/\1/p' "$work/task/before.txt")
[ $((0x$mode & 0x40)) -ne 0 ] || fail "QuickEdit was off before the program: nothing to restore ($before)"
[ "$(wc -l <"$work/task/after.txt")" -eq 2 ] || fail "the probe did not run after both starts"
while read -r after; do
    [ "$after" = "$before" ] || fail "the console was left as \"$after\", found as \"$before\""
done <"$work/task/after.txt"
say "from cmd.exe: no box, status 1, the console left as found ($before)"
