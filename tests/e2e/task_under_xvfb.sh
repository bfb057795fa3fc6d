#!/bin/sh
# Runs the built program in a real X window under Xvfb, in a scratch working
# directory holding three items of the example task, and clicks through the
# task with real mouse and key events: subject ID from the Setup menu, three
# presentations and responses, the end box, and exit from the Help menu.
# Checks the response log and the console output; saves a screenshot taken
# after the first item.
#
# Every step waits for the state it needs (a window shown, the keyboard
# focus, a log line), never for a fixed time, so that it holds on a busy
# machine. Under Xvfb no window manager gives windows the focus: the script
# gives it before typing. (sh here is dash or bash: `local` is there.)
#
# usage: task_under_xvfb.sh TOVRIN EXAMPLE_DIR ARTIFACT_DIR
set -eu

tovrin=$1
example=$2
artifacts=$3

# The primary screen, and a larger second one beside it: the window is
# sized for the primary alone and lies whole on it, menu bar included.
screen_w=1280
screen_h=1024
second_screen=1920x1080
swidth=$((screen_w - 10))
# Generous: a sanitizer build on a loaded machine can take many times longer.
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
    echo "FAIL: $*" >&2
    echo "--- log" >&2; cat "$work/task/selkar.txt" >&2 || true
    echo "--- stdout" >&2; cat "$work/task/stdout.txt" >&2 || true
    echo "--- stderr" >&2; cat "$work/task/stderr.txt" >&2 || true
    exit 1
}

# Polls COMMAND until it succeeds; fails with WHAT after the deadline.
# usage: wait_until WHAT COMMAND...
wait_until() {
    local what=$1 limit=$(($(date +%s) + deadline))
    shift
    until "$@"; do
        [ "$(date +%s)" -lt "$limit" ] || fail "$what"
        sleep 0.1
    done
}

# xdotool walks the window tree and gives up when a window goes away under
# it (Qt makes and drops windows as menus and boxes come and go): every
# look-up below is tried again until the deadline.

# The id of the visible window titled exactly NAME, once it is shown.
window_named() {
    local found limit=$(($(date +%s) + deadline))
    until found=$(timeout 10 xdotool search --sync --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1) &&
        [ -n "$found" ]; do
        [ "$(date +%s)" -lt "$limit" ] || return 1
        sleep 0.1
    done
    echo "$found"
}

is_shown() {  # id
    xwininfo -id "$1" 2>/dev/null | grep -q "Map State: IsViewable"
}
is_gone() { ! is_shown "$1"; }

# The ids of the program's windows that are shown.
shown_windows() {
    local listed limit=$(($(date +%s) + deadline))
    until listed=$(xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null); do
        [ "$(date +%s)" -lt "$limit" ] || return 1
        sleep 0.1
    done
    echo $listed
}

# The id of a window of the program shown now that was not among BEFORE.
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

# Waits for a window of the program that was not among BEFORE; prints its id.
wait_for_new_window() {  # before
    local limit=$(($(date +%s) + deadline))
    until new_window "$1"; do
        [ "$(date +%s)" -lt "$limit" ] || return 1
        sleep 0.1
    done
}

# Gives the window named NAME the keyboard focus, sends it KEYS and waits
# until it has gone.
answer_box() {  # name keys...
    local box
    box=$(window_named "$1") || fail "no window \"$1\""
    xdotool windowfocus --sync "$box"
    shift
    xdotool key --clearmodifiers "$@"
    wait_until "the box did not close" is_gone "$box"
}

log_has_lines() { [ -f selkar.txt ] && [ "$(wc -l < selkar.txt)" -ge "$1" ]; }
console_has() { grep -qx "$1" stdout.txt; }
program_ended() { ! kill -0 "$app_pid" 2>/dev/null; }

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

# Xvfb picks a free display itself and names it once it listens, so no
# other server can take the number in between. No auto-repeat (-r): on a
# busy machine a key's release can come late enough to repeat it.
Xvfb -displayfd 3 -r -screen 0 "${screen_w}x${screen_h}x24" -screen 1 "${second_screen}x24" -nolisten tcp \
    3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
display_named() { [ -s "$work/display" ] && grep -q '^[0-9][0-9]*$' "$work/display"; }
wait_until "Xvfb did not start: $(cat "$work/xvfb.log" 2>/dev/null)" display_named
export DISPLAY=":$(cat "$work/display")"

cd "$work/task"
env -u PULSE_SERVER -u PULSE_RUNTIME_PATH HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" \
    PULSE_CLIENTCONFIG="$work/pulse/client.conf" QT_QPA_PLATFORM=xcb "$tovrin" >stdout.txt 2>stderr.txt &
app_pid=$!

window=$(window_named "辨識作業") || fail "the task window did not appear"
wait_until "no screen width line" console_has "Screen width: $swidth"
wait_until "no line of where the task window is" grep -q "^Task window: " stdout.txt
# The working area's height is what the screen leaves beside the menu bar.
sheight=$(sed -n 's/^Screen height: \([0-9]*\)$/\1/p' stdout.txt)
[ -n "$sheight" ] && [ "$sheight" -le $((screen_h - 10)) ] || fail "working area height ${sheight:-missing}"
grep "^Task window: " stdout.txt | grep -q "(the primary of 2) of ${screen_w} x ${screen_h} at (0, 0)" ||
    fail "not placed for the primary of two screens: $(grep "^Task window: " stdout.txt)"
# Where the program put it, not moved since: whole on the primary screen.
eval "$(xdotool getwindowgeometry --shell "$window")"
[ "$SCREEN" -eq 0 ] || fail "the window is on screen $SCREEN"
[ "$X" -ge 0 ] && [ "$Y" -ge 0 ] && [ $((X + WIDTH)) -le "$screen_w" ] && [ $((Y + HEIGHT)) -le "$screen_h" ] ||
    fail "the window, $WIDTH x $HEIGHT at ($X, $Y), is not whole on the ${screen_w} x ${screen_h} screen"
win_x=$X
win_y=$Y
menu_h=$((HEIGHT - sheight))
[ "$WIDTH" -eq "$swidth" ] || fail "window width $WIDTH, expected $swidth"
[ "$menu_h" -gt 0 ] && [ "$menu_h" -lt 80 ] || fail "unexpected menu bar height $menu_h"
wait_until "no sound output line" console_has "Sound output: .* (ALSA[^)]*); one stream for every sound, .*"

click() {  # x y, in the client area below the menu bar
    xdotool mousemove --sync $((win_x + $1)) $((win_y + menu_h + $2)) click 1
}

# Opens the menu whose title is at X in the menu bar and prints the id of
# the menu's window.
open_menu() {  # x
    local before
    before=$(shown_windows) || fail "cannot list the program's windows"
    xdotool mousemove --sync $((win_x + $1)) $((win_y + menu_h / 2)) click 1
    wait_for_new_window "$before" || fail "the menu at $1 did not open"
}

# Picks entry N of the COUNT entries of the menu at X with a click on it:
# the entries share the menu's height. A click reaches the menu under the
# pointer even when the keyboard has not yet been handed to it.
menu() {  # x n count
    local popup
    popup=$(open_menu "$1") || exit 1
    eval "$(xdotool getwindowgeometry --shell "$popup")"
    xdotool mousemove --sync $((X + WIDTH / 2)) $((Y + HEIGHT * (2 * $2 - 1) / (2 * $3))) click 1
}

# The window answers again once it has handled all input so far: a menu
# opened after it pops up. Closed again at once.
wait_for_window_to_answer() {
    local popup
    popup=$(open_menu 20) || exit 1
    xdotool windowfocus --sync "$popup"
    xdotool key --clearmodifiers Escape
    wait_until "the menu did not close" is_gone "$popup"
}

# Setup > 設定受測者編號: the prompt, then its confirmation box.
menu 20 1 3
prompt=$(window_named "受測者編號") || fail "no subject-ID prompt"
xdotool windowfocus --sync "$prompt"
xdotool type --delay 50 "A7"
xdotool key --clearmodifiers Return
answer_box "編號ID" Return
wait_until "the log did not get its subject line" log_has_lines 1
head -n 1 selkar.txt | grep -qx "Sub_ID: A7" || fail "log does not start with Sub_ID: A7"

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

for round in 1 2 3; do
    click "$next_x" "$next_y"
    if [ "$round" -lt 3 ]; then
        # The pause, the sound and the pictures: done once the window answers.
        wait_for_window_to_answer
    fi
    if [ "$round" -eq 1 ]; then
        import -window root "$artifacts/first-item.png"
    fi
    # In the last round the choice is pressed during the pause: it waits and
    # is scored against the item presented.
    click "$choice1_x" "$choice1_y"
    wait_until "the log did not reach $((round + 1)) lines" log_has_lines $((round + 1))
done

# The end box, then Help > 退出.
answer_box "The end" Return
menu 70 3 3
deadline=120  # the leak check at exit takes its time on a busy machine
wait_until "the program did not exit" program_ended
wait "$app_pid" || fail "the program exited with status $?"
app_pid=

# The log: the subject line, then one line per item with choice 1, marked
# by the item's answer.
[ "$(wc -l < selkar.txt)" -eq 4 ] || fail "log has $(wc -l < selkar.txt) lines, expected 4"
tail -n 3 selkar.txt | cut -d, -f1 | sort | tr '\n' ' ' | grep -qx "1 2 3 " ||
    fail "log does not hold items 1, 2 and 3 once each"
tail -n 3 selkar.txt | while IFS=, read -r item choice mark; do
    answer=$(awk -F, -v item="$item" 'NR > 1 && $1 == item { print $7 }' tovrin.csv)
    expected=N
    [ "$answer" = "$choice" ] && expected=Y
    [ "$mark" = "$expected" ] || fail "item $item: mark $mark, expected $expected"
done

[ -s "$work/played.wav" ] || fail "nothing was played"
echo "PASS: log, console lines and screenshot $artifacts/first-item.png"
