#!/bin/sh
# The Windows bundle's Chinese text, drawn whole under Wine at code page 950
# (Big5), where the system has no Chinese font and the bundled one draws it:
# the instruction line in a screenshot of the window, then the Help menu
# (使用說明, 版權, 退出) in one with the menu open, and the credits box that
# 版權 opens, each character compared with the bundled font's own rendering
# of it (glyph_probe.c, built here with the system's C compiler). Windows'
# rasteriser drew these with strokes lost (使用說明 as 使用說∏, 版權 as 版栏).
# Leaves the screenshots in the zip's folder (windows-chinese-*.png).
#
# usage: windows_chinese_text.sh ZIP
set -eu
zip=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
example=$(realpath "$here/../../example")
out=$(dirname "$zip")
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
title=辨識作業
deadline=60
font=/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc

. "$here/wine_rig.sh"
begin_wine_run e2e-chinese

say() { echo "windows-chinese: $*"; }
fail() {
    echo "windows-chinese: FAIL: $*" >&2
    [ -f "$work/task/run.txt" ] && { echo "--- its console" >&2; cat "$work/task/run.txt" >&2; }
    exit 1
}

# The probe's FreeType and the screenshots' ImageMagick, where this runs alone.
. "$here/../../scripts/install-missing.sh"
install_missing windows-chinese libfreetype-dev pkg-config imagemagick xdotool
cc -O2 -o "$work/glyph_probe" "$here/glyph_probe.c" $(pkg-config --cflags --libs freetype2) -lm ||
    fail "cannot build glyph_probe (needs libfreetype-dev)"

mkdir -p "$work/bundle"
(cd "$work/bundle" && unzip -q "$zip")
exe=$(ls "$work"/bundle/*/tovrin.exe)
cp -r "$example" "$work/task"
rm -f "$work/task/selkar.txt" "$work/task/selkar_trials.csv"

export LC_ALL=zh_TW.UTF-8
if ! locale -a 2>/dev/null | grep -qix 'zh_TW.utf-\{0,1\}8'; then
    export LOCPATH="$out/e2e-locales"
    if [ ! -f "$LOCPATH/$LC_ALL/LC_CTYPE" ]; then
        mkdir -p "$LOCPATH"
        localedef -i zh_TW -f UTF-8 "$LOCPATH/$LC_ALL" || true
    fi
    [ -f "$LOCPATH/$LC_ALL/LC_CTYPE" ] || fail "cannot make the locale $LC_ALL"
fi

start_pulse "rate=22050 channels=1 format=s16le"
start_xvfb
start_wine
(cd "$work/task" && exec "$wine" "$exe") >"$work/task/run.txt" 2>&1 &
app_pid=$!
place_window
say "window $title at ($win_x, $win_y), $WIDTH x $HEIGHT, menu bar $menu_h high"

# A screenshot of the screen once it has drawn what was asked for.
shoot() {  # name
    sleep 1
    import -window root "$work/$1.png"
    convert "$work/$1.png" -depth 8 ppm:"$work/$1.ppm"
    cp "$work/$1.png" "$out/windows-chinese-$1.png"
}
# Every character of TEXT, as the bundled font draws it at PIXELS, within
# the rectangle X Y W H of screenshot NAME.
drawn_whole() {  # what name x y w h pixels text
    what=$1
    shift
    "$work/glyph_probe" find "$work/$1.ppm" "$2" "$3" "$4" "$5" "$font" 0 "$6" "$7" >"$work/$what.txt" ||
        fail "$what is not drawn whole: $(grep -v '^found' "$work/$what.txt" | tr '\n' ';')"
    say "$what drawn whole: $(tail -n 1 "$work/$what.txt")"
}
# The rectangle where screenshots BEFORE and AFTER differ, below the menu
# bar: a menu or a box that opened.
opened() {  # before after
    convert "$work/$1.png" "$work/$2.png" -compose difference -composite -threshold 0 \
        -crop "x$((screen_h - win_y - menu_h))+0+$((win_y + menu_h))" +repage -trim -format '%w %h %X %Y' info: 2>/dev/null |
        sed 's/+//g'
}

# The instruction line, at 12 points (16 pixels), under the menu bar.
shoot window
drawn_whole "the instruction line" window "$win_x" $((win_y + menu_h)) "$WIDTH" 60 16 \
    "請先設定受測者編號再按下一題聽題目然後在四個選項中選出所聽到的"

# The Help menu, at the menu font's 9 points (12 pixels).
click $((win_x + 75)) $((win_y + menu_h / 2))
shoot menu
set -- $(opened window menu)
[ "$#" -eq 4 ] && [ "$1" -gt 40 ] && [ "$2" -gt 40 ] || fail "the Help menu did not open"
menu_x=$3 menu_y=$(($4 + win_y + menu_h)) menu_w=$1 menu_hh=$2
drawn_whole "the Help menu" menu "$menu_x" "$menu_y" "$menu_w" "$menu_hh" 12 "使用說明版權退出"

# 版權, the second of the menu's three entries: the credits box.
click $((menu_x + menu_w / 2)) $((menu_y + menu_hh / 2))
shoot credits
set -- $(opened window credits)
[ "$#" -eq 4 ] && [ "$1" -gt 100 ] || fail "the credits box did not open"
drawn_whole "the credits box" credits "$3" $(($4 + win_y + menu_h)) "$1" "$2" 12 "本程式由開發歡迎來信提供意見"
say "PASS"
