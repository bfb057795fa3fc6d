#!/bin/sh
# Sessions in noise under a real X server (Xvfb) on a four-channel null
# sink: NOISE_TEST starts its own PulseAudio server, runs the built program
# in its window, clicks it with xdotool and reads what it played from the
# sink's monitor (noise_session_test.cpp, track_session_test.cpp).
#
# usage: noise_under_xvfb.sh TOVRIN NOISE_TEST PICTURE_DIR [GTEST_OPTIONS]
set -eu

tovrin=$1
noise_test=$2
pictures=$3
shift 3

work=$(mktemp -d)
xvfb_pid=
cleanup() {
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display itself and names it once it listens.
Xvfb -displayfd 3 -r -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
tries=0
until [ -s "$work/display" ] && grep -q '^[0-9][0-9]*$' "$work/display"; do
    tries=$((tries + 1))
    if [ "$tries" -ge 600 ]; then
        cat "$work/xvfb.log" >&2
        echo "FAIL: Xvfb did not start" >&2
        exit 1
    fi
    sleep 0.1
done
export DISPLAY=":$(cat "$work/display")"
"$noise_test" "$tovrin" "$pictures" "$@"
