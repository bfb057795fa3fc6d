#!/bin/sh
# Runs the built program in a real X window under Xvfb, in a scratch working
# directory holding three items of the example task, and clicks through the
# task with real mouse and key events: subject ID from the Setup menu, three
# presentations and responses, the end box, and exit from the Help menu.
# Checks the response log and the console output; saves a screenshot taken
# after the first item.
#
# usage: task_under_xvfb.sh TOVRIN EXAMPLE_DIR ARTIFACT_DIR
set -eu

tovrin=$1
example=$2
artifacts=$3

screen_w=1280
screen_h=1024
swidth=$((screen_w - 10))
sheight=$((screen_h - 10))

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
    echo "FAIL: $*" >&2
    echo "--- stdout" >&2; cat "$work/task/stdout.txt" >&2 || true
    echo "--- stderr" >&2; cat "$work/task/stderr.txt" >&2 || true
    exit 1
}

# The task: the first three items of the example.
mkdir -p "$work/task" "$work/home" "$artifacts"
cp -r "$example/pic" "$example/picwav" "$work/task/"
head -n 4 "$example/tovrin.csv" > "$work/task/tovrin.csv"

# Sound goes to a file on its way to a PulseAudio null sink of the test's
# own, which takes it in real time as a sound card does (ALSA's null device
# takes it as fast as it comes, and a stream that plays silence until its
# sound is due would fill the disk). Only the slave names the server, so that
# ALSA's PulseAudio hook leaves the default device alone.
mkdir -p "$work/pulse/run" "$work/pulse/state" "$work/runtime"
chmod 700 "$work/runtime"
cat > "$work/pulse/sink.pa" <<PA
load-module module-null-sink sink_name=e2e norewinds=1
load-module module-native-protocol-unix auth-anonymous=1 socket=$work/pulse/run/native
PA
printf 'autospawn = no\n' > "$work/pulse/client.conf"
env -u PULSE_SERVER PULSE_RUNTIME_PATH="$work/pulse/run" PULSE_STATE_PATH="$work/pulse/state" \
    HOME="$work/pulse" pulseaudio -n --file="$work/pulse/sink.pa" --daemonize=no --system=no \
    --exit-idle-time=-1 --use-pid-file=no --log-target=file:"$work/pulse/log" &
pulse_pid=$!
tries=0
until [ -S "$work/pulse/run/native" ]; do
    tries=$((tries + 1))
    [ "$tries" -lt 200 ] || fail "pulseaudio did not start"
    sleep 0.1
done
cat > "$work/home/.asoundrc" <<ASOUND
pcm.!default {
    type file
    slave.pcm { type pulse server "unix:$work/pulse/run/native" }
    file "$work/played.wav"
    format "wav"
}
ASOUND

# A free display number.
display=99
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do
    display=$((display + 1))
done
Xvfb ":$display" -screen 0 "${screen_w}x${screen_h}x24" -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
export DISPLAY=":$display"
tries=0
until xdotool getdisplaygeometry >/dev/null 2>&1; do
    tries=$((tries + 1))
    [ "$tries" -lt 100 ] || fail "Xvfb did not start"
    sleep 0.1
done

cd "$work/task"
env -u PULSE_SERVER -u PULSE_RUNTIME_PATH HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" \
    PULSE_CLIENTCONFIG="$work/pulse/client.conf" QT_QPA_PLATFORM=xcb "$tovrin" >stdout.txt 2>stderr.txt &
app_pid=$!

window=$(timeout 30 xdotool search --sync --onlyvisible --name "辨識作業" | head -n 1) ||
    fail "the task window did not appear"
eval "$(xdotool getwindowgeometry --shell "$window")"
win_x=$X
win_y=$Y
menu_h=$((HEIGHT - sheight))
[ "$WIDTH" -eq "$swidth" ] || fail "window width $WIDTH, expected $swidth"
[ "$menu_h" -gt 0 ] && [ "$menu_h" -lt 80 ] || fail "unexpected menu bar height $menu_h"

click() {  # x y, in the client area below the menu bar
    xdotool mousemove --sync $((win_x + $1)) $((win_y + menu_h + $2)) click 1
}
press() {  # key names, to the focused window
    sleep 0.5
    xdotool key --clearmodifiers "$@"
}

# Setup > 設定受測者編號: the prompt, then its confirmation box.
xdotool mousemove --sync $((win_x + 20)) $((win_y + menu_h / 2)) click 1
press Down Return
sleep 0.5
xdotool type --delay 50 "A7"
press Return
press Return

# Choice buttons: 488 x 440 pictures with a border of 6, the grid centred
# at the top of the interior.
pic_w=$((swidth * 10 / 26))
pic_h=$((sheight * 10 / 23))
button_w=$((pic_w + 12))
button_h=$((pic_h + 12))
grid_x=$((50 + (swidth - 100 - 2 * button_w) / 2))
choice1_x=$((grid_x + button_w / 2))
choice1_y=$((20 + button_h / 2))
next_x=$((50 + swidth - 200 + 65))
next_y=$((20 + sheight - 170 + 50))

wait_for_log_lines() {  # count
    tries=0
    until [ -f selkar.txt ] && [ "$(wc -l < selkar.txt)" -ge "$1" ]; do
        tries=$((tries + 1))
        [ "$tries" -lt 100 ] || fail "the log did not reach $1 lines"
        sleep 0.1
    done
}

for round in 1 2 3; do
    click "$next_x" "$next_y"
    if [ "$round" -lt 3 ]; then
        # The pause, the sound and the pictures.
        sleep 2.5
    fi
    if [ "$round" -eq 1 ]; then
        import -window root "$artifacts/first-item.png"
    fi
    # In the last round the choice is pressed during the pause: it waits and
    # is scored against the item presented.
    click "$choice1_x" "$choice1_y"
    wait_for_log_lines $((round + 1))
done

# The end box, then Help > 退出.
press Return
sleep 0.5
xdotool mousemove --sync $((win_x + 70)) $((win_y + menu_h / 2)) click 1
press Up Return
tries=0
while kill -0 "$app_pid" 2>/dev/null; do
    tries=$((tries + 1))
    [ "$tries" -lt 100 ] || fail "the program did not exit"
    sleep 0.1
done
wait "$app_pid" || fail "the program exited with status $?"
app_pid=

# The log: the subject line, then one line per item with choice 1, marked
# by the item's answer.
head -n 1 selkar.txt | grep -qx "Sub_ID: A7" || fail "log does not start with Sub_ID: A7"
[ "$(wc -l < selkar.txt)" -eq 4 ] || fail "log has $(wc -l < selkar.txt) lines, expected 4"
tail -n 3 selkar.txt | cut -d, -f1 | sort | tr '\n' ' ' | grep -qx "1 2 3 " ||
    fail "log does not hold items 1, 2 and 3 once each"
tail -n 3 selkar.txt | while IFS=, read -r item choice mark; do
    answer=$(awk -F, -v item="$item" 'NR > 1 && $1 == item { print $7 }' tovrin.csv)
    expected=N
    [ "$answer" = "$choice" ] && expected=Y
    [ "$mark" = "$expected" ] || fail "item $item: mark $mark, expected $expected"
done

grep -qx "Screen width: $swidth" stdout.txt || fail "no screen width line"
grep -qx "Screen height: $sheight" stdout.txt || fail "no screen height line"
[ -s "$work/played.wav" ] || fail "nothing was played"
echo "PASS: log, console lines and screenshot $artifacts/first-item.png"
