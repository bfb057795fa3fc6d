#!/bin/sh
# Runs the Windows bundle under Wine at a display scaling (TOVRIN_WINE_DPI,
# 120 by default: Windows' 125 %) and reads the placeholder pictures back
# from the screen: each must be the file's own pixels, one to one. The
# placeholder is made with one-pixel stripes at exactly the size the program
# shows it at on the screen, which the program takes over unscaled, so that
# any further scaling on the way (a picture made at the layout's size and
# scaled again by the window, or drawn at a half pixel and filtered) shows
# as differing pixels. A first start tells the size; the second is read.
#
# usage: windows_scaled_pictures.sh ZIP
set -eu
zip=$(realpath "$1")
out=$(dirname "$zip")
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
title=辨識作業
deadline=60
export TOVRIN_WINE_DPI="${TOVRIN_WINE_DPI:-120}"

here=$(cd "$(dirname "$0")" && pwd)
. "$here/wine_rig.sh"
begin_wine_run e2e-scaled

say() { echo "windows-scaled: $*"; }
fail() {
    echo "windows-scaled: FAIL: $*" >&2
    [ -f "$work/task/run.txt" ] && { echo "--- run.txt" >&2; cat "$work/task/run.txt" >&2; }
    exit 1
}

example=$(cd "$here/../../example" && pwd)
mkdir -p "$work/bundle" "$work/task/picwav" "$work/task/pic"
(cd "$work/bundle" && unzip -q "$zip")
exe=$(ls "$work"/bundle/*/tovrin.exe)
cp "$example/pic/qq.png" "$example/pic/方形.png" "$work/task/pic/"
cp "$example/picwav/方形.wav" "$work/task/picwav/s.wav"
printf 'itemno,wavfile,choice1,choice2,choice3,choice4,ans\n1,s.wav,方形.png,方形.png,方形.png,方形.png,1\n' \
    >"$work/task/tovrin.csv"

start_pulse "rate=22050 channels=1 format=s16le"
start_xvfb
start_wine

start_program() {
    (cd "$work/task" && exec "$wine" "$exe") >"$work/task/run.txt" 2>&1 &
    app_pid=$!
    place_window
    say "window at ($win_x, $win_y), $WIDTH x $HEIGHT screen pixels"
}
stop_program() {
    kill "$app_pid" 2>/dev/null || true
    "$wineserver" -k 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
    app_pid=
}

# 1. The size that the screen shows a picture at: the layout's times the ratio.
start_program
pic_dw=$(dev $((swidth * 10 / 26)))
pic_dh=$(dev $((sheight * 10 / 23)))
stop_program
say "pixel ratio $ratio at $TOVRIN_WINE_DPI DPI: pictures $((swidth * 10 / 26)) x $((sheight * 10 / 23)), on the screen $pic_dw x $pic_dh"

# 2. The placeholder at that size: one-pixel stripes across a gradient.
awk -v w="$pic_dw" -v h="$pic_dh" 'BEGIN {
    printf "P3\n%d %d\n255\n", w, h
    for (y = 0; y < h; ++y) { for (x = 0; x < w; ++x)
        printf "%d %d %d\n", (x % 2) ? 20 : 230, (y % 2) * 50 + int(y * 200 / h), int(x * 255 / w); } }' \
    >"$work/stripes.ppm"
convert "$work/stripes.ppm" "$work/task/pic/qq.png"

# 3. Read back from the screen: the first button's picture, found within a
# few pixels of where the layout puts it, must match the file exactly. Its
# lower half: until the first Next the instruction line lies over its top.
start_program
border=$(dev 6)
at_x=$((win_x + grid_x + border))
at_y=$((win_y + grid_y + border))
half=$((pic_dh / 2))
convert "$work/task/pic/qq.png" -crop "${pic_dw}x${half}+0+${half}" +repage "$work/file-half.png"
matched() {
    import -window root "$work/screen.png"
    for dy in -4 -3 -2 -1 0 1 2 3 4; do
        for dx in -4 -3 -2 -1 0 1 2 3 4; do
            convert "$work/screen.png" -crop "${pic_dw}x${half}+$((at_x + dx))+$((at_y + dy + half))" +repage \
                "$work/seen.png"
            if [ "$(compare -metric AE "$work/seen.png" "$work/file-half.png" null: 2>&1 || true)" = 0 ]; then
                found="$((at_x + dx)), $((at_y + dy))"
                return 0
            fi
        done
    done
    return 1
}
found=
wait_until "no placeholder on the screen is the file pixel for pixel (screen.png in $work)" matched
say "the placeholder is on the screen at ($found) pixel for pixel, $pic_dw x $pic_dh"
stop_program
say "PASS"
