#!/bin/sh
# Makes docs/report-example.png, the README's picture of `tovrin --report`:
# runs the example task in the built program under Xvfb, where a scripted
# subject sets the ID R1 and answers all eight items with real mouse clicks
# (one press during the pause, one second press on the placeholders), then
# writes the report of that session and has headless Chromium show it.
# Sound goes to a PulseAudio null sink of the script's own, which takes it
# in real time as a sound card does. Needs no display; run as root on a
# fresh machine it installs what is missing first.
set -eu
cd "$(dirname "$0")/.."
repo=$(pwd)
scripts/install-deps.sh
cmake -S . -B build-example -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DTOVRIN_TESTS=OFF -DTOVRIN_BENCHMARKS=OFF >/dev/null
cmake --build build-example --target tovrin
tovrin=$repo/build-example/src/tovrin

screen_w=1280
screen_h=1024
swidth=$((screen_w - 10))
deadline=60

work=$(mktemp -d)
xvfb_pid=
app_pid=
pulse_pid=
cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
    [ -n "$pulse_pid" ] && kill "$pulse_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "make-report-screenshot: $*" >&2
    cat "$work/task/stderr.txt" >&2 2>/dev/null || true
    exit 1
}

wait_until() {  # what command...
    local what=$1 limit=$(($(date +%s) + deadline))
    shift
    until "$@"; do
        [ "$(date +%s)" -lt "$limit" ] || fail "$what"
        sleep 0.1
    done
}

window_named() {  # title
    local found limit=$(($(date +%s) + deadline))
    until found=$(timeout 10 xdotool search --sync --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1) &&
        [ -n "$found" ]; do
        [ "$(date +%s)" -lt "$limit" ] || return 1
        sleep 0.1
    done
    echo "$found"
}
is_gone() { ! xwininfo -id "$1" 2>/dev/null | grep -q "Map State: IsViewable"; }
shown_windows() {
    local listed limit=$(($(date +%s) + deadline))
    until listed=$(xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null); do
        [ "$(date +%s)" -lt "$limit" ] || return 1
        sleep 0.1
    done
    echo $listed
}
new_window() {  # before
    local id now
    now=$(shown_windows) || return 1
    for id in $now; do
        case " $1 " in
        *" $id "*) ;;
        *) echo "$id"; return 0 ;;
        esac
    done
    return 1
}
wait_for_new_window() {  # before
    local limit=$(($(date +%s) + deadline))
    until new_window "$1"; do
        [ "$(date +%s)" -lt "$limit" ] || return 1
        sleep 0.1
    done
}
answer_box() {  # title keys...
    local box
    box=$(window_named "$1") || fail "no window \"$1\""
    xdotool windowfocus --sync "$box"
    shift
    xdotool key --clearmodifiers "$@"
    wait_until "the box did not close" is_gone "$box"
}
rows_at_least() { [ -f selkar_trials.csv ] && [ "$(wc -l < selkar_trials.csv)" -ge "$1" ]; }
program_ended() { ! kill -0 "$app_pid" 2>/dev/null; }

mkdir -p "$work/task" "$work/home" "$work/pulse/run" "$work/pulse/state" "$work/runtime"
chmod 700 "$work/runtime"
cp -r example/pic example/picwav example/tovrin.csv "$work/task/"

cat > "$work/pulse/sink.pa" <<PA
load-module module-null-sink sink_name=report norewinds=1
load-module module-native-protocol-unix auth-anonymous=1 socket=$work/pulse/run/native
PA
printf 'autospawn = no\n' > "$work/pulse/client.conf"
env -u PULSE_SERVER PULSE_RUNTIME_PATH="$work/pulse/run" PULSE_STATE_PATH="$work/pulse/state" \
    HOME="$work/pulse" pulseaudio -n --file="$work/pulse/sink.pa" --daemonize=no --system=no \
    --exit-idle-time=-1 --use-pid-file=no --log-target=file:"$work/pulse/log" &
pulse_pid=$!
pulse_ready() { [ -S "$work/pulse/run/native" ]; }
wait_until "pulseaudio did not start" pulse_ready
cat > "$work/home/.asoundrc" <<ASOUND
pcm.!default { type pulse server "unix:$work/pulse/run/native" }
ASOUND

Xvfb -displayfd 3 -r -screen 0 "${screen_w}x${screen_h}x24" -nolisten tcp \
    3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
display_named() { [ -s "$work/display" ] && grep -q '^[0-9][0-9]*$' "$work/display"; }
wait_until "Xvfb did not start" display_named
export DISPLAY=":$(cat "$work/display")"

cd "$work/task"
env -u PULSE_SERVER -u PULSE_RUNTIME_PATH HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" \
    PULSE_CLIENTCONFIG="$work/pulse/client.conf" QT_QPA_PLATFORM=xcb "$tovrin" >stdout.txt 2>stderr.txt &
app_pid=$!

window=$(window_named "辨識作業") || fail "the task window did not appear"
# The working area's height is what the screen leaves beside the menu bar.
has_height() { grep -q '^Screen height: [0-9]*$' stdout.txt; }
wait_until "no screen height line" has_height
sheight=$(sed -n 's/^Screen height: \([0-9]*\)$/\1/p' stdout.txt)
eval "$(xdotool getwindowgeometry --shell "$window")"
win_x=$X
win_y=$Y
menu_h=$((HEIGHT - sheight))
click() { xdotool mousemove --sync $((win_x + $1)) $((win_y + menu_h + $2)) click 1; }
open_menu() {  # x
    local before
    before=$(shown_windows) || fail "cannot list the program's windows"
    xdotool mousemove --sync $((win_x + $1)) $((win_y + menu_h / 2)) click 1
    wait_for_new_window "$before" || fail "the menu at $1 did not open"
}
menu() {  # x n count
    local popup
    popup=$(open_menu "$1") || exit 1
    eval "$(xdotool getwindowgeometry --shell "$popup")"
    xdotool mousemove --sync $((X + WIDTH / 2)) $((Y + HEIGHT * (2 * $2 - 1) / (2 * $3))) click 1
}
wait_for_window_to_answer() {
    local popup
    popup=$(open_menu 20) || exit 1
    xdotool windowfocus --sync "$popup"
    xdotool key --clearmodifiers Escape
    wait_until "the menu did not close" is_gone "$popup"
}

# Setup > subject ID.
menu 20 1 3
prompt=$(window_named "受測者編號") || fail "no subject-ID prompt"
xdotool windowfocus --sync "$prompt"
xdotool type --delay 50 "R1"
xdotool key --clearmodifiers Return
answer_box "編號ID" Return

pic_w=$((swidth * 10 / 26))
pic_h=$((sheight * 10 / 23))
button_w=$((pic_w + 12))
button_h=$((pic_h + 12))
grid_x=$((50 + (swidth - 100 - 2 * button_w) / 2))
next_x=$((50 + swidth - 200 + 65))
next_y=$((20 + sheight - 170 + 50))
choose() {  # k: 0 top left ... 3 bottom right
    click $((grid_x + ($1 % 2) * button_w + button_w / 2)) $((20 + ($1 / 2) * button_h + button_h / 2))
}

# The subject knows the shapes: it tells the item by the two top pictures
# (matched on screen against the picture files) and picks the item's answer,
# but errs on purpose in rounds 4 and 7. Thinking times are fixed.
# 8 x 8 greys of a picture, as one line of numbers.
greys() {  # convert's input options...
    convert "$@" -background white -flatten -resize 8x8! -colorspace Gray -depth 8 -compress none pgm:- |
        tail -n +4 | tr -s ' \n' ' '
}
for f in pic/*.png; do
    [ "$(basename "$f")" = qq.png ] || echo "$(basename "$f") $(greys "$f")"
done > "$work/shapes.txt"
crop() {  # k: the crop of button k's picture in the screenshot
    echo "${pic_w}x${pic_h}+$((win_x + grid_x + ($1 % 2) * button_w + 6))+$((win_y + menu_h + 20 + ($1 / 2) * button_h + 6))"
}
# The picture file nearest to what button k shows.
picture_at() {  # k
    echo "shown $(greys "$work/screen.png" -crop "$(crop "$1")" +repage)" | cat "$work/shapes.txt" - |
        awk '{ for (i = 2; i <= NF; i++) v[NR, i] = $i; name[NR] = $1; n = NR; width = NF }
             END { best = -1
                   for (r = 1; r < n; r++) { d = 0
                       for (i = 2; i <= width; i++) d += (v[r, i] - v[n, i]) ^ 2
                       if (best < 0 || d < best) { best = d; found = name[r] } }
                   print found }'
}
answer_shown() {  # the answer (1-4) of the item on screen, or 1 if unknown
    local left right
    import -window root "$work/screen.png"
    left=$(picture_at 0)
    right=$(picture_at 1)
    awk -F, -v l="$left" -v r="$right" 'NR > 1 && $3 == l && $4 == r { print $7; found = 1 }
        END { if (!found) print 1 }' tovrin.csv
}
rows=1
for round in 1 2 3 4 5 6 7 8; do
    think=$(echo "0.4 0.9 0 0.6 0.3 1.2 0.5 0.8" | cut -d' ' -f"$round")
    click "$next_x" "$next_y"
    pick=0
    if [ "$round" -eq 3 ]; then
        choose "$pick"  # pressed during the pause: not scored
    else
        wait_for_window_to_answer
        answer=$(answer_shown)
        case "$round" in
        4 | 7) pick=$((answer % 4)) ;;  # a wrong picture
        *) pick=$((answer - 1)) ;;
        esac
        sleep "$think"
        choose "$pick"
    fi
    rows=$((rows + 1))
    if [ "$round" -eq 5 ]; then
        sleep 0.4
        # A second press, on the placeholders; on another button, since
        # xdotool's --sync waits for a move that would never come.
        choose $(((pick + 1) % 4))
        rows=$((rows + 1))
    fi
    wait_until "the data file did not reach $rows lines" rows_at_least "$rows"
done
answer_box "The end" Return
menu 70 3 3
wait_until "the program did not exit" program_ended
app_pid=

"$tovrin" --report . >/dev/null || fail "the report failed"
profile=$(mktemp -d)
chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync --hide-scrollbars \
    --user-data-dir="$profile" --screenshot="$work/shot.png" --window-size=860,2300 \
    "file://$work/task/selkar_report.html" >/dev/null 2>&1 || fail "chromium failed"
rm -rf "$profile"
mkdir -p "$repo/docs"
# The report is black and white: 16 greys keep it sharp and small.
convert "$work/shot.png" -colorspace Gray -colors 16 -strip "PNG8:$repo/docs/report-example.png"
cp selkar_trials.csv "$repo/docs/report-example-trials.csv"
echo "wrote docs/report-example.png ($(wc -c < "$repo/docs/report-example.png") bytes)"
