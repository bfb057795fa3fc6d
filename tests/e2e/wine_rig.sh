# Sourced by the end-to-end runs of the Windows bundle under Wine: the
# PulseAudio null sink, the X server, Wine's start, the task window put into
# the screen and its widgets' places. The sourcing script sets `work` (its
# folder), `deadline` (seconds) and `title`, and defines `fail`.

# Polls COMMAND until it succeeds; fails with WHAT after the deadline.
wait_until() {  # what command...
    what=$1
    limit=$(($(date +%s) + deadline))
    shift
    until "$@"; do
        [ "$(date +%s)" -lt "$limit" ] || fail "$what"
        sleep 0.1
    done
}

# A PulseAudio server of the run's own with one null sink, `nullsink`, of
# the shape given (module-null-sink's arguments); sets pulse_pid.
start_pulse() {  # sink-arguments
    mkdir -p "$work/pulse" "$work/runtime"
    chmod 700 "$work/runtime"
    cat >"$work/pulse/sink.pa" <<PA
load-module module-null-sink sink_name=nullsink $1
load-module module-native-protocol-unix auth-anonymous=1 socket=$work/pulse/native
PA
    printf 'autospawn = no\n' >"$work/pulse/client.conf"
    export PULSE_SERVER="unix:$work/pulse/native"
    export PULSE_CLIENTCONFIG="$work/pulse/client.conf"
    HOME="$work/pulse" XDG_RUNTIME_DIR="$work/runtime" PULSE_RUNTIME_PATH="$work/pulse" \
        PULSE_STATE_PATH="$work/pulse" pulseaudio -n --file="$work/pulse/sink.pa" --daemonize=no \
        --system=no --exit-idle-time=-1 --use-pid-file=no --log-target=file:"$work/pulse/log" \
        ${TOVRIN_PULSE_LOG_LEVEL:+--log-level=$TOVRIN_PULSE_LOG_LEVEL} &
    pulse_pid=$!
    wait_until "pulseaudio did not start" test -S "$work/pulse/native"
}

# An X server of the run's own, of the size that Wine reports here anyway;
# sets xvfb_pid and DISPLAY.
screen_w=1024
screen_h=768
start_xvfb() {
    Xvfb -displayfd 3 -screen 0 "${screen_w}x${screen_h}x24" -nolisten tcp \
        3>"$work/display" >"$work/xvfb.log" 2>&1 &
    xvfb_pid=$!
    wait_until "Xvfb did not start: $(cat "$work/xvfb.log" 2>/dev/null)" display_named
    DISPLAY=":$(cat "$work/display")"
    export DISPLAY
}
display_named() { [ -s "$work/display" ] && grep -q '^[0-9][0-9]*$' "$work/display"; }

start_wine() {
    "$wineserver" -p 2>/dev/null || true  # fails only when one already runs
    "$wine" wineboot --init >/dev/null 2>&1 || true
}

# Once the program runs in "$work/task" with its console in run.txt: its
# window, moved to the screen's corner (Wine places it at (192, 144) on its
# 1024 x 768 screen, partly off it), and where its widgets lie (see
# window_layout.hpp). Sets window, WIDTH, HEIGHT, swidth, sheight, menu_h,
# button_w, button_h, grid_x, grid_y, next_x and next_y.
place_window() {
    window=""
    wait_until "no window titled $title appeared" find_window
    wait_until "no screen width line" grep -q "^Screen width: " "$work/task/run.txt"
    swidth=$(sed -n 's/^Screen width: \([0-9]*\).*/\1/p' "$work/task/run.txt" | head -n 1)
    sheight=$(sed -n 's/^Screen height: \([0-9]*\).*/\1/p' "$work/task/run.txt" | head -n 1)
    # Under Wine the window has been read 640 wide, a moment before it took
    # the screen's width (once in CI): wait for the width, not for one read.
    wait_until "the window did not move to the corner" at_corner
    limit_w=$(($(date +%s) + deadline))
    until [ "$WIDTH" -eq "$swidth" ]; do
        [ "$(date +%s)" -lt "$limit_w" ] || fail "window width $WIDTH, expected $swidth"
        sleep 0.1
        at_corner || true
    done
    menu_h=$((HEIGHT - sheight))
    [ "$menu_h" -gt 0 ] && [ "$menu_h" -lt 80 ] || fail "unexpected menu bar height $menu_h"
    pic_w=$((swidth * 10 / 26))
    pic_h=$((sheight * 10 / 23))
    button_w=$((pic_w + 12))
    button_h=$((pic_h + 12))
    grid_x=$((50 + (swidth - 100 - 2 * button_w) / 2))
    grid_y=$((menu_h + 20))
    next_x=$((50 + swidth - 200 + 65))
    next_y=$((menu_h + 20 + sheight - 170 + 50))
}
find_window() {
    window=$(xdotool search --name "^$title\$" 2>/dev/null | head -n 1 || true)
    [ -n "$window" ]
}
at_corner() {
    xdotool windowmove "$window" 0 0 2>/dev/null || true
    eval "$(xdotool getwindowgeometry --shell "$window")"
    [ "$X" -eq 0 ] && [ "$Y" -eq 0 ]
}

# A press as a person makes it: the pointer moved there, pressed, released a
# little later.
click() {  # x y
    xdotool mousemove --sync "$1" "$2"
    xdotool mousedown 1
    sleep 0.06
    xdotool mouseup 1
}
