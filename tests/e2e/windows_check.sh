#!/bin/sh
# Runs the Windows bundle's --check under Wine at three ANSI code pages:
# each judges the item numbers by the code page that the PC writes its
# response log in, whichever that is (1251 holds круг but not ×, 1252 the
# other way round), and under a German locale, whose numbers have decimal
# commas, its figures keep their '.'.
#
# usage: windows_check.sh ZIP
set -eu
zip=$(realpath "$1")
out=$(dirname "$zip")
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver

here=$(cd "$(dirname "$0")" && pwd)
. "$here/wine_rig.sh"
begin_wine_run e2e-check

say() { echo "windows-check: $*"; }
fail() {
    echo "windows-check: FAIL: $*" >&2
    [ -f "$work/run.txt" ] && { echo "--- its output" >&2; cat "$work/run.txt" >&2; }
    exit 1
}

example=$(cd "$here/../../example" && pwd)
mkdir -p "$work/bundle" "$work/task/pic" "$work/task/picwav" "$work/locales"
(cd "$work/bundle" && unzip -q "$zip")
exe=$(ls "$work"/bundle/*/tovrin.exe)
cp "$example"/pic/*.png "$work/task/pic/"
cp "$example/picwav/圓形.wav" "$work/task/picwav/a.wav"
{
    echo "itemno,wavfile,choice1,choice2,choice3,choice4,ans"
    echo "круг,a.wav,方形.png,圓形.png,星形.png,六邊形.png,2"
    echo "×2,a.wav,方形.png,圓形.png,星形.png,六邊形.png,2"
    echo "李3,a.wav,方形.png,圓形.png,星形.png,六邊形.png,2"
} >"$work/task/tovrin.csv"
for name in ru_RU de_DE; do
    localedef -i "$name" -f UTF-8 "$work/locales/$name.UTF-8" >/dev/null 2>&1 || true
    [ -f "$work/locales/$name.UTF-8/LC_CTYPE" ] || fail "cannot make the locale $name.UTF-8"
done
"$wine" wineboot --init >/dev/null 2>&1 || true

# The check of the task folder under locale $1, on a screen of $2.
check() {
    status=0
    (cd "$work/task" && LOCPATH="$work/locales" LC_ALL="$1" timeout 120 "$wine" "$exe" --check --screen "$2" \
        >"$work/run.txt" 2>/dev/null) || status=$?
    tr -d '\r' <"$work/run.txt" >"$work/run.lf" && mv "$work/run.lf" "$work/run.txt"
    # Warnings only: 0.
    [ "$status" -eq 0 ] || fail "--check under $1 ended with status $status"
}
has() { grep -qF -- "$1" "$work/run.txt" || fail "no line holds: $1"; }
lacks() { ! grep -qF -- "$1" "$work/run.txt" || fail "a line holds: $1"; }

check ru_RU.UTF-8 1920x1080
has "\`itemno\` \"×2\" holds \"×\", which this PC's code page 1251 (Cyrillic) cannot write"
has "\`itemno\` \"李3\" holds \"李\", which this PC's code page 1251 (Cyrillic) cannot write"
lacks "\`itemno\` \"круг\""
say "code page 1251: круг passes, × and 李 are named"

check C.UTF-8 1920x1080
has "\`itemno\` \"круг\" holds \"к\", which this PC's code page 1252 (Western European) cannot write"
has "\`itemno\` \"李3\" holds \"李\", which this PC's code page 1252 (Western European) cannot write"
lacks "\`itemno\` \"×2\""
say "code page 1252: × passes, к and 李 are named"

# A square screen makes every picture's shape differ from its button's.
check de_DE.UTF-8 1000x1000
grep -q 'warning: aspect ratio [0-9]\.[0-9][0-9] ' "$work/run.txt" || fail "no aspect ratio with a decimal point"
lacks 'aspect ratio 1,'
say "a German locale: the figures keep their decimal point"
