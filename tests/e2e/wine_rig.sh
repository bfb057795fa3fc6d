# Sourced by the end-to-end runs of the Windows bundle under Wine: the run's
# folder and Wine's prefix, the PulseAudio null sink, the X server, Wine's
# start at a display scaling, where the task window lies on the screen and
# its widgets' places. The sourcing script sets `out` (the zip's folder),
# `wineserver`, `deadline` (seconds) and `title`, and defines `fail`.

# The run's folder, `work` = $out/NAME, made afresh, and Wine's prefix beside
# it, made once and shared by the runs, as making one takes most of a
# minute. At the run's end whatever it started is stopped: the program
# (app_pid), the probe, parec, the sound server and the X server (their
# *_pid), and Wine's server.
begin_wine_run() {  # name
    work="$out/$1"
    rm -rf "$work"
    mkdir -p "$work"
    work=$(realpath "$work")
    export WINEPREFIX="$out/e2e-wineprefix"
    export WINEDEBUG=-all
    export WINEDLLOVERRIDES="mscoree,mshtml="
    app_pid=
    probe_pid=
    parec_pid=
    pulse_pid=
    xvfb_pid=
    trap end_wine_run EXIT
}
end_wine_run() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
    "$wineserver" -k 2>/dev/null || true
    for pid in $probe_pid $parec_pid $pulse_pid $xvfb_pid; do
        kill "$pid" 2>/dev/null || true
    done
}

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

# An X server of the run's own, of a lab's common screen (TOVRIN_WINE_SCREEN,
# WIDTHxHEIGHT); sets xvfb_pid and DISPLAY.
wine_screen=${TOVRIN_WINE_SCREEN:-1920x1080}
screen_w=${wine_screen%x*}
screen_h=${wine_screen#*x}
# TOVRIN_WINE_SECOND_SCREEN (WxH) puts a second monitor right of it, for
# Wine to find through Xinerama (Xvfb's RandR, which Wine would ask first,
# knows one output only): the window must still lie whole on the first.
second_screen=${TOVRIN_WINE_SECOND_SCREEN:-}
start_xvfb() {
    # shellcheck disable=SC2086
    Xvfb -displayfd 3 ${second_screen:++xinerama -extension RANDR} -screen 0 "${screen_w}x${screen_h}x24" \
        ${second_screen:+-screen 1 "${second_screen}x24"} -nolisten tcp \
        3>"$work/display" >"$work/xvfb.log" 2>&1 &
    xvfb_pid=$!
    wait_until "Xvfb did not start: $(cat "$work/xvfb.log" 2>/dev/null)" display_named
    DISPLAY=":$(cat "$work/display")"
    export DISPLAY
}
display_named() { [ -s "$work/display" ] && grep -q '^[0-9][0-9]*$' "$work/display"; }

# The prefix's display scaling, TOVRIN_WINE_DPI (96 is 100 %, 120 is 125 %,
# 144 is 150 %), set each run since the prefix is kept between runs. Wine 8
# takes it from HKCU\Control Panel\Desktop, and from the key under HKLM only
# where that has none; both are set, so that any Wine scales the same.
wine_dpi=${TOVRIN_WINE_DPI:-96}
# The pixel ratio that Qt must then report (1.25 at 120 DPI).
expect_ratio=$(awk -v dpi="$wine_dpi" 'BEGIN { printf "%g", dpi / 96 }')
start_wine() {
    "$wineserver" -p 2>/dev/null || true  # fails only when one already runs
    "$wine" wineboot --init >/dev/null 2>&1 || true
    "$wine" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$wine_dpi" /f >/dev/null 2>&1 ||
        fail "cannot set the prefix's DPI"
    "$wine" reg add 'HKLM\System\CurrentControlSet\Hardware Profiles\Current\Software\Fonts' \
        /v LogPixels /t REG_DWORD /d "$wine_dpi" /f >/dev/null 2>&1 || fail "cannot set the prefix's DPI"
}

# A length of the layout (window_layout.hpp) in the screen's pixels.
dev() { awk -v v="$1" -v r="$ratio" 'BEGIN { printf "%d", v * r + 0.5 }'; }

# Once the program runs in "$work/task" with its console in run.txt: its
# window where the program put it, which must lie whole on the screen, its
# frame inside the work area that the program names; nothing moves it. Then
# where its widgets lie, in the screen's pixels from the window's corner
# (see window_layout.hpp). Sets window, win_x, win_y, WIDTH, HEIGHT, ratio,
# swidth, sheight, menu_h, button_w, button_h, grid_x, grid_y, next_x and
# next_y.
place_window() {
    window=""
    wait_until "no window titled $title appeared" find_window
    wait_until "no screen width line" grep -q "^Screen width: " "$work/task/run.txt"
    swidth=$(sed -n 's/^Screen width: \([0-9]*\).*/\1/p' "$work/task/run.txt" | head -n 1)
    sheight=$(sed -n 's/^Screen height: \([0-9]*\).*/\1/p' "$work/task/run.txt" | head -n 1)
    wait_until "no line of where the task window is" grep -q "^Task window: " "$work/task/run.txt"
    placed=$(grep "^Task window: " "$work/task/run.txt" | head -n 1 | tr -d '\r')
    ratio=$(echo "$placed" | sed -n 's/.*device pixel ratio \([0-9.]*\)$/\1/p')
    if [ -n "$second_screen" ]; then
        echo "$placed" | grep -q "(the primary of 2) of ${screen_w} x ${screen_h} at (0, 0)" ||
            fail "with a second screen, the window is not on the first of two: $placed"
    fi
    [ -n "$ratio" ] || fail "no pixel ratio in: $placed"
    [ "$ratio" = "$expect_ratio" ] ||
        fail "device pixel ratio $ratio at $wine_dpi DPI, expected $expect_ratio"
    # The window's frame, and the work area, as the program measured them.
    echo "$placed" | awk '{
        if (!match($0, /Task window: [0-9]+ x [0-9]+ at \(-?[0-9]+, -?[0-9]+\)/)) exit 1
        split(substr($0, RSTART + 13, RLENGTH - 13), f, /[^-0-9]+/)
        if (!match($0, /work area [0-9]+ x [0-9]+ at \(-?[0-9]+, -?[0-9]+\)/)) exit 1
        split(substr($0, RSTART + 10, RLENGTH - 10), a, /[^-0-9]+/)
        # f: width height x y (the split leaves an empty last field)
        exit !(f[3] >= a[3] && f[4] >= a[4] && f[3] + f[1] <= a[3] + a[1] && f[4] + f[2] <= a[4] + a[2]) }' ||
        fail "the window's frame is not inside the work area: $placed"
    # Under Wine the window has been read 640 wide, a moment before it took
    # its width (once in CI): wait for the width, not for one read.
    wait_until "window width $(window_width), expected $(dev "$swidth")" has_width
    eval "$(xdotool getwindowgeometry --shell "$window")"
    win_x=$X
    win_y=$Y
    [ "$X" -ge 0 ] && [ "$Y" -ge 0 ] && [ $((X + WIDTH)) -le "$screen_w" ] && [ $((Y + HEIGHT)) -le "$screen_h" ] ||
        fail "the window, $WIDTH x $HEIGHT at ($X, $Y), is not whole on the ${screen_w} x ${screen_h} screen"
    menu_h=$((HEIGHT - $(dev "$sheight")))
    [ "$menu_h" -gt 0 ] && [ "$menu_h" -lt 80 ] || fail "unexpected menu bar height $menu_h"
    pic_w=$((swidth * 10 / 26))
    pic_h=$((sheight * 10 / 23))
    button_w=$(dev $((pic_w + 12)))
    button_h=$(dev $((pic_h + 12)))
    grid_x=$(dev $((50 + (swidth - 100 - 2 * (pic_w + 12)) / 2)))
    grid_y=$((menu_h + $(dev 20)))
    next_x=$(dev $((50 + swidth - 200 + 65)))
    next_y=$((menu_h + $(dev $((20 + sheight - 170 + 50)))))
}
find_window() {
    window=$(xdotool search --name "^$title\$" 2>/dev/null | head -n 1 || true)
    [ -n "$window" ]
}
window_width() {
    eval "$(xdotool getwindowgeometry --shell "$window")"
    echo "$WIDTH"
}
has_width() {
    want=$(dev "$swidth")
    got=$(window_width)
    [ "$got" -ge $((want - 1)) ] && [ "$got" -le $((want + 1)) ]
}

# A press as a person makes it: the pointer moved there, pressed, released a
# little later. click_in: at a place of the window, from its corner.
click_in() {  # x y
    click $((win_x + $1)) $((win_y + $2))
}
click() {  # x y
    xdotool mousemove --sync "$1" "$2"
    xdotool mousedown 1
    sleep 0.06
    xdotool mouseup 1
}
