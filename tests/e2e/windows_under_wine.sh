#!/bin/sh
# Runs the Windows bundle end to end under Wine, as a lab would run it:
#  1. the zip unpacked into an empty folder, the program started in a task
#     folder whose item numbers, sounds and pictures have Chinese names, at
#     the ANSI code page 950 (Big5);
#  2. its window, titled 辨識作業, in Xvfb; Next plays the item's sound
#     through Wine's WASAPI to a PulseAudio null sink, recorded from its
#     monitor: every sample of the WAV must be there, in order;
#  3. the pictures go up; two presses, on a picture and then on a
#     placeholder, are logged in Big5 with CR LF, and their rows in
#     selkar_trials.csv carry the reaction times that the X server's own
#     times of the presses and of the pictures' drawing give, and the
#     screen's refresh period;
#  4. Help > 退出 ends the program;
#  5. started again, Ctrl+C in its console while an item is up ends it as
#     its window's close does, with the item's row written.
# The X server's times come from wine_probe.c, built here with the system's
# C compiler. Leaves a screenshot of the window with the pictures up in the
# zip's folder (windows-e2e-pictures.png).
#
# usage: windows_under_wine.sh ZIP [EXAMPLE_DIR]
#
# TOVRIN_WINE_STRICT=1 holds the run to what Windows itself should give:
# the sound unbroken, and rt_ms and the step between the two presses within
# 2 ms of the X server's. Without it, silence that breaks up the sound is
# reported, not failed, and they need only be within TOVRIN_WINE_RT_SLACK_MS
# (50): under Wine here the sound's feed runs dry now and then (Wine asks
# the sink for half a millisecond of latency), and Wine hands a press to the
# program some milliseconds after the X server saw it (3 to 5 ms here; the
# program stamps a press when it receives it, as on Windows, where the input
# messages' own times move only once a system tick).
set -eu
strict=${TOVRIN_WINE_STRICT:-0}
rt_slack=${TOVRIN_WINE_RT_SLACK_MS:-50}
[ "$strict" -eq 0 ] || rt_slack=2

zip=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
example=$(realpath "${2:-$here/../../example}")
out=$(dirname "$zip")
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
title=辨識作業
deadline=60

# Everything of a run lies in one fresh folder; the Wine prefix is made once
# beside it and reused, as making one takes most of a minute.
. "$here/wine_rig.sh"
begin_wine_run e2e

say() { echo "windows-e2e: $*"; }
fail() {
    echo "windows-e2e: FAIL: $*" >&2
    for f in run.txt selkar.txt selkar_trials.csv; do
        [ -f "$work/task/$f" ] && { echo "--- $f" >&2; cat "$work/task/$f" >&2; }
    done
    exit 1
}

cc -O2 -o "$work/wine_probe" "$here/wine_probe.c" -lXtst -lX11 -lsndfile ||
    fail "cannot build wine_probe (needs libxtst-dev, libx11-dev, libsndfile1-dev)"
probe="$work/wine_probe"

# 1. The bundle, and a task of two items with Chinese names throughout.
mkdir -p "$work/bundle" "$work/task/picwav" "$work/task/pic"
(cd "$work/bundle" && unzip -q "$zip")
exe=$(ls "$work"/bundle/*/tovrin.exe)
cp "$example/pic/qq.png" "$work/task/pic/"
cat > "$work/task/tovrin.csv" <<'CSV'
itemno,wavfile,choice1,choice2,choice3,choice4,ans
第一題,聲音甲.wav,圖甲.png,圖乙.png,圖丙.png,圖丁.png,2
第二題,聲音乙.wav,圖丙.png,圖甲.png,圖丁.png,圖乙.png,3
CSV
cp "$example/picwav/圓形.wav" "$work/task/picwav/聲音甲.wav"
cp "$example/picwav/方形.wav" "$work/task/picwav/聲音乙.wav"
cp "$example/pic/方形.png" "$work/task/pic/圖甲.png"
cp "$example/pic/圓形.png" "$work/task/pic/圖乙.png"
cp "$example/pic/星形.png" "$work/task/pic/圖丙.png"
cp "$example/pic/六邊形.png" "$work/task/pic/圖丁.png"

# Wine takes the ANSI code page from the locale: zh_TW.UTF-8 gives 950. The
# locale is made beside the prefix when the system lacks it.
export LC_ALL=zh_TW.UTF-8
if ! locale -a 2>/dev/null | grep -qix 'zh_TW.utf-\{0,1\}8'; then
    export LOCPATH="$out/e2e-locales"
    if [ ! -f "$LOCPATH/$LC_ALL/LC_CTYPE" ]; then
        mkdir -p "$LOCPATH"
        localedef -i zh_TW -f UTF-8 "$LOCPATH/$LC_ALL" || true
    fi
    [ -f "$LOCPATH/$LC_ALL/LC_CTYPE" ] || fail "cannot make the locale $LC_ALL"
fi

# A PulseAudio server of the test's own whose null sink takes the example's
# format (16-bit mono at 22050 Hz) as it is, so that its monitor gives back
# the very samples played.
rate=22050
start_pulse "rate=$rate channels=1 format=s16le norewinds=1"

# An X server of the test's own.
start_xvfb

"$probe" watch >"$work/x-events.txt" 2>"$work/probe.log" &
probe_pid=$!
wait_until "wine_probe did not start: $(cat "$work/probe.log")" grep -q '^ready' "$work/x-events.txt"

start_wine

# 2. The program in its task folder; its window, moved into the screen.
parec -d nullsink.monitor --latency-msec=5 --format=s16le --rate=$rate --channels=1 --raw "$work/played.raw" \
    2>"$work/parec.log" &
parec_pid=$!
(cd "$work/task" && exec "$wine" "$exe") >"$work/task/run.txt" 2>&1 &
app_pid=$!

place_window
say "window $title: $window at ($win_x, $win_y), $WIDTH x $HEIGHT, menu bar $menu_h high, pixel ratio $ratio at $wine_dpi DPI; $placed"

# X events since line N of the watcher's record, of KIND.
events_after() {  # n kind
    tail -n +"$(($1 + 1))" "$work/x-events.txt" | awk -v kind="$2" '$1 == kind'
}
events_seen() { wc -l < "$work/x-events.txt"; }

# The window draws its widgets once it has started; meanwhile, the
# recording's frames are put on the monotonic clock. Then Next.
recording_from=$("$probe" recording-start "$work/played.raw" $rate) || fail "the null sink's recording does not grow"
mark=$(events_seen)
click_in $next_x $next_y
next_released() { [ -n "$(events_after "$mark" release)" ]; }
wait_until "the Next press did not reach the X server" next_released
next_release=$(events_after "$mark" release | head -n 1 | cut -d' ' -f2)

# 3. The pictures go up when the window puts an image over the whole grid.
grid_w=$((2 * button_w))
grid_h=$((2 * button_h))
# A pixel of slack each way: scaled, the grid's edges may round either way.
pictures_put() {
    events_after "$mark" put | awk -v w="$window" -v x="$((grid_x + 1))" -v y="$((grid_y + 1))" \
        -v gw="$((grid_w - 2))" -v gh="$((grid_h - 2))" -v after="$next_release" '
        $3 == w && $2 >= after && $4 <= x && $5 <= y && $4 + $6 >= x + gw && $5 + $7 >= y + gh {
            print $2; exit }'
}
pictures_up() { [ -n "$(pictures_put)" ]; }
wait_until "the pictures did not go up" pictures_up
pictures_at=$(pictures_put)
sleep 0.5
import -window root "$work/pictures.png"
# The grid in the photograph is no longer the placeholders' grey.
colours=$(convert "$work/pictures.png" -crop "${grid_w}x${grid_h}+$((win_x + grid_x))+$((win_y + grid_y))" +repage \
    -colors 16 -unique-colors txt:- | tail -n +2 | wc -l)
[ "$colours" -ge 6 ] || fail "the grid shows $colours colours: no pictures"
cp "$work/pictures.png" "$out/windows-e2e-pictures.png"
say "pictures up $((pictures_at - next_release)) ms after Next's release; screenshot $out/windows-e2e-pictures.png"

# A press on the second picture.
mark=$(events_seen)
click_in $((grid_x + button_w + button_w / 2)) $((grid_y + button_h / 2))
logged() { grep -qv '^Sub_ID: ' "$work/task/selkar.txt" 2>/dev/null; }
wait_until "the press was not logged" logged
rows_have_response() { grep -q ',response,' "$work/task/selkar_trials.csv" 2>/dev/null; }
wait_until "the press got no row in selkar_trials.csv" rows_have_response
press_at=$(events_after "$mark" press | head -n 1 | cut -d' ' -f2)
[ -n "$press_at" ] || fail "the X server saw no press"

# A second press, on the placeholders now up: a further response, timed
# from the same pictures, so that the two rows' difference is the X
# server's own difference between the presses.
sleep 0.3
mark2=$(events_seen)
click_in $((grid_x + button_w / 2)) $((grid_y + button_h + button_h / 2))
two_rows() { [ "$(grep -c ',response,' "$work/task/selkar_trials.csv")" -ge 2 ]; }
wait_until "the second press got no row" two_rows
press2_at=$(events_after "$mark2" press | head -n 1 | cut -d' ' -f2)

# 4. Help > 退出, the last of the Help menu's three entries: the menu is a
# window of its own, known by the first image put on another window.
sleep 0.3
mark=$(events_seen)
click_in "$(dev 75)" $((menu_h / 2))
menu_put() {
    events_after "$mark" put | awk -v w="$window" '$3 != w && $7 >= 45 { print $3; exit }'
}
menu_shown() { [ -n "$(menu_put)" ]; }
wait_until "the Help menu did not open" menu_shown
eval "$(xdotool getwindowgeometry --shell "$(menu_put)")"
click $((X + WIDTH / 2)) $((Y + HEIGHT * 5 / 6))
ended() { ! kill -0 "$app_pid" 2>/dev/null; }
wait_until "the program did not end after Help > 退出" ended
status=0
wait "$app_pid" || status=$?
app_pid=
[ "$status" -eq 0 ] || fail "the program exited with status $status"
say "Help > 退出 ended the program"

field() {  # name row-number: the cell of the named column in that response row (CR LF taken off)
    awk -F, -v name="$1" -v n="$2" '{ sub(/\r$/, "") } NR == 1 { for (i = 1; i <= NF; ++i) col[$i] = i; next }
        $0 ~ /,response,/ && ++seen == n { print $col[name] }' "$work/task/selkar_trials.csv"
}
# The log, in Big5 with CR LF: the default subject's line, then the two
# presses on the item drawn first (the order is random), on its second
# picture and its third, marked against its answer.
item=$(field item 1)
answer=$(awk -F, -v item="$item" '$1 == item { print $7 }' "$work/task/tovrin.csv")
sound=$(awk -F, -v item="$item" '$1 == item { print $2 }' "$work/task/tovrin.csv")
[ -n "$answer" ] || fail "the first row's item $item is not in the item list"
[ "$(field sound 1)" = "$sound" ] || fail "the first row's sound is $(field sound 1), not $sound"
mark() { if [ "$1" = "$answer" ]; then echo Y; else echo N; fi; }
iconv -f BIG5 -t UTF-8 "$work/task/selkar.txt" >"$work/log-utf8.txt" || fail "selkar.txt is not Big5"
printf 'Sub_ID: 000\r\n%s,2,%s\r\n%s,3,%s\r\n' "$item" "$(mark 2)" "$item" "$(mark 3)" >"$work/log-expected.txt"
cmp -s "$work/log-utf8.txt" "$work/log-expected.txt" || fail "selkar.txt, read as Big5, is not the lines expected"
say "selkar.txt: Big5, CR LF, the item's two presses marked"

# The sound, whole, in the recording; its onset on the X server's clock.
kill "$parec_pid" 2>/dev/null || true
parec_pid=
"$probe" find-sound "$work/task/picwav/$sound" "$work/played.raw" >"$work/sound.txt" ||
    fail "cannot look for the sound in the recording"
read -r _ onset _ _ _ frames <"$work/sound.txt"
[ "$onset" != none ] || fail "the sound is not in the null sink's recording"
! grep -q '^lost' "$work/sound.txt" ||
    fail "the sound was not played whole: $(sed -n 's/^lost //p' "$work/sound.txt") of its $frames frames are not in the recording"
onset_x=$(awk -v from="$recording_from" -v n="$onset" -v rate="$rate" 'BEGIN { printf "%.0f", from + n * 1000 / rate }')
say "sound onset $((onset_x - next_release)) ms after Next's release; its $frames frames all in order"
gaps=$(awk -v rate="$rate" '$1 == "gap" { printf "%s%.1f ms of %s %.1f ms into it", sep, $3 * 1000 / rate, $4 == "silent" ? "silence" : "other sound", $2 * 1000 / rate; sep = ", " }' "$work/sound.txt")
if [ -n "$gaps" ]; then
    [ "$strict" -eq 0 ] || fail "the sound was broken up: $gaps"
    say "WARNING: the sound was broken up: $gaps"
fi

# The screen's facts: Wine gives DWM's 60 Hz, and has no compositor to wait
# for, so the pictures are stamped when Wine had their pixels (on Windows,
# once DWM's frame holds them: "composed").
[ "$(field refresh_ms 1)" = "16.667" ] || fail "refresh_ms is \"$(field refresh_ms 1)\", not DWM's 60 Hz (16.667)"
[ "$(field pictures_stamp 1)" = "painted" ] ||
    fail "pictures_stamp is \"$(field pictures_stamp 1)\" under Wine, which composes nothing"
say "refresh_ms 16.667, pictures_stamp painted"

# The rows' reaction times against the X server's. The trial file's press
# time (wall clock) less rt_ms is when the program took the pictures to be
# up: both on the X server's clock, from the two clocks read together.
rt1=$(field rt_ms 1)
rt2=$(field rt_ms 2)
clocks=$("$probe" now)
time1=$(date -d "$(field time 1)" +%s%3N)
time2=$(date -d "$(field time 2)" +%s%3N)
awk -v c="$clocks" -v t1="$time1" -v t2="$time2" -v rt1="$rt1" -v p="$pictures_at" -v a="$press_at" -v b="$press2_at" 'BEGIN {
    split(c, k, " "); off = k[1] - k[2]
    printf "windows-e2e: on the X server clock: program stamped the pictures %+.1f ms from their put, press 1 %+.1f ms, press 2 %+.1f ms from the X press\n", t1 + off - rt1 - p, t1 + off - a, t2 + off - b }'
echo "next_release=$next_release pictures_at=$pictures_at press_at=$press_at press2_at=$press2_at rt1=$rt1 rt2=$rt2" >"$work/times.txt"
awk -v rt1="$rt1" -v rt2="$rt2" -v p="$pictures_at" -v a="$press_at" -v b="$press2_at" -v slack="$rt_slack" 'BEGIN {
    x1 = a - p; step = rt2 - rt1; xstep = b - a
    printf "windows-e2e: rt_ms %.1f, X server press - pictures put %d ms (%+.1f); second press %.1f ms later, X server %d ms (%+.1f)\n", rt1, x1, rt1 - x1, step, xstep, step - xstep
    off = rt1 - x1; if (off < 0) off = -off
    soff = step - xstep; if (soff < 0) soff = -soff
    exit !(rt1 > 0 && off <= slack && soff <= slack) }' ||
    fail "rt_ms is more than $rt_slack ms from the X server's press time less the pictures' put"
# 5. Ctrl+C in the console while an item is up: Wine hands the SIGINT to
# the program as the console's Ctrl+C event, on a thread of its own. The
# program closes as from its window: the item's row is written (without
# the console's handler the process ended there and then, and it was not),
# and it exits with status 0.
mv "$work/task/run.txt" "$work/task/run-1.txt"
rows_before=$(grep -c '' "$work/task/selkar_trials.csv")
(cd "$work/task" && exec "$wine" "$exe") >"$work/task/run.txt" 2>&1 &
app_pid=$!
place_window
mark=$(events_seen)
click_in $next_x $next_y
wait_until "the Next press did not reach the X server" next_released
next_release=$(events_after "$mark" release | head -n 1 | cut -d' ' -f2)
wait_until "the pictures did not go up" pictures_up
kill -INT "$app_pid"
wait_until "the program did not end after Ctrl+C" ended
status=0
wait "$app_pid" || status=$?
app_pid=
[ "$status" -eq 0 ] || fail "after Ctrl+C the program exited with status $status"
[ "$(grep -c '' "$work/task/selkar_trials.csv")" -eq $((rows_before + 1)) ] &&
    tail -n 1 "$work/task/selkar_trials.csv" | grep -q ',no response,' ||
    fail "after Ctrl+C the item on screen has no \"no response\" row"
say "Ctrl+C in the console closed the program as its window does"

say "PASS"
