#!/bin/sh
# The per-trial data file under a real X server (Xvfb), with real input
# events:
#  1. TRIALS_TEST, a test program that runs the task window on the xcb
#     platform and presses with the XTest extension, checks reaction times,
#     a press queued during the sound, a second press on the placeholders, a
#     double-click, a press whose log line fails, the subject of each row
#     (none set first, then one set between presentations), the row that
#     Help > exit writes, and a whole study with every setting of tovrin.ini
#     on, from its instructions and practice to the end box, typed and
#     clicked;
#  2. the built program is run again and again in one folder on the example
#     task, clicked through with xdotool and killed with SIGKILL at random
#     moments: the trial file must hold only whole rows but the one a kill
#     cut (the next row starting on a line of its own), and the response rows
#     must be the response log's lines, in order (a kill that falls between
#     the log line and its row, or inside the row, may leave that one line
#     without a row).
#
# usage: trials_under_xvfb.sh TOVRIN TRIALS_TEST EXAMPLE_DIR [RUNS]
set -eu

tovrin=$1
trials_test=$2
example=$3
runs=${4:-10}

screen_w=1280
screen_h=1024
swidth=$((screen_w - 10))

work=$(mktemp -d)
xvfb_pid=
pulse_pid=
app_pid=
clicker_pid=
cleanup() {
    [ -n "$clicker_pid" ] && kill "$clicker_pid" 2>/dev/null || true
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
    [ -n "$pulse_pid" ] && kill "$pulse_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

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

# 1. Reaction times, queued presses, second presses.
QT_QPA_PLATFORM=xcb "$trials_test" || fail "the trial tests under X failed"

# 2. Kills at random moments, all runs in one folder.
mkdir -p "$work/task" "$work/home"
cp -r "$example/pic" "$example/picwav" "$example/tovrin.csv" "$work/task/"
# The sound goes to a PulseAudio null sink of the run's own, which keeps time
# as a sound card does (ALSA's null device has no clock); only the device
# names the server, so that ALSA's PulseAudio hook leaves the default alone.
mkdir -p "$work/pulse/run" "$work/pulse/state"
cat > "$work/pulse/sink.pa" <<PA
load-module module-null-sink sink_name=kills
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
pcm.!default { type pulse server "unix:$work/pulse/run/native" }
ASOUND
export PULSE_CLIENTCONFIG="$work/pulse/client.conf"
cd "$work/task"

# Choice buttons and the Next button, as laid out for the working area
# that the program gives on the console.
layout_for_screen() {
    pic_w=$((swidth * 10 / 26))
    pic_h=$((sheight * 10 / 23))
    button_w=$((pic_w + 12))
    button_h=$((pic_h + 12))
    grid_x=$((50 + (swidth - 100 - 2 * button_w) / 2))
    next_x=$((50 + swidth - 200 + 65))
    next_y=$((20 + sheight - 170 + 50))
}
# Sets variable NAME to what COMMAND prints, once it prints something.
wait_until_set() {  # name what command...
    name=$1
    what=$2
    shift 2
    tries=0
    until value=$("$@") && [ -n "$value" ]; do
        tries=$((tries + 1))
        [ "$tries" -lt 600 ] || fail "run $run: $what"
        sleep 0.1
    done
    eval "$name=\$value"
}

response_lines() {  # the log's response lines, one per line
    [ -f selkar.txt ] || return 0
    tr -d '\r' < selkar.txt | grep -v '^Sub_ID: ' || true
}
response_rows() {  # the trial file's whole response rows as log lines
    [ -f selkar_trials.csv ] || return 0
    awk -F, 'NR > 1 && /\r$/ && $12 == "response" { print $5 "," $13 "," $15 }' selkar_trials.csv
}
# Lines that a kill cut in the middle of a write (which may cross a page
# boundary), one number a line: the only broken rows the file may hold.
: > "$work/cut_lines"
check_whole_rows() {
    [ -s selkar_trials.csv ] || return 0  # a kill before the first row leaves it empty
    # A kill may cut the row being written; the next run's row must then start
    # on a line of its own.
    if [ "$(tail -c 2 selkar_trials.csv | od -An -c | tr -d ' ')" != '\r\n' ]; then
        echo "run $run: killed inside a row"
        wc -l < selkar_trials.csv | awk '{ print $1 + 1 }' >> "$work/cut_lines"
    fi
    # Every other line ends in CR LF and has the header's fields (counted
    # where no field is quoted, as none is but a failure's reason).
    awk -F, 'FILENAME == ARGV[1] { cut[$1] = 1; next }
             FNR == 1 { fields = NF }
             !(FNR in cut) && ($0 !~ /\r$/ || ($0 !~ /"/ && NF != fields)) { print "broken row " FNR ": " $0; bad = 1 }
             END { exit bad }' "$work/cut_lines" selkar_trials.csv >&2 || fail "the trial file holds a broken row"
    [ "$(grep -c '^session,' selkar_trials.csv)" -eq 1 ] || fail "more than one header"
}

seed=$$
run=0
missing=0  # log lines whose row a kill prevented
while [ "$run" -lt "$runs" ]; do
    run=$((run + 1))
    lines_before=$(response_lines | wc -l)
    rows_before=$(response_rows | wc -l)
    [ "$lines_before" -eq $((rows_before + missing)) ] ||
        fail "run $run: $lines_before log lines, $rows_before rows"

    HOME="$work/home" QT_QPA_PLATFORM=xcb "$tovrin" >stdout.txt 2>stderr.txt &
    app_pid=$!
    # On a busy machine the X server has once refused a connection for a
    # moment ("Can't open display"): a search that could not connect is
    # made again, one that waited in vain is not.
    window=""
    tries=0
    while [ -z "$window" ] && [ "$tries" -lt 3 ]; do
        tries=$((tries + 1))
        window=$(timeout 60 xdotool search --sync --onlyvisible --name "辨識作業" 2>"$work/xdotool.log" | head -n 1)
        grep -q "open display" "$work/xdotool.log" || break
        sleep 1
    done
    if [ -z "$window" ]; then
        cat stdout.txt stderr.txt "$work/xdotool.log" >&2
        kill -0 "$xvfb_pid" 2>/dev/null || { echo "Xvfb has ended:" >&2; cat "$work/xvfb.log" >&2; }
        fail "run $run: the task window did not appear"
    fi
    # Where the program put it: whole on the screen, never moved.
    wait_until_set sheight "no working area line" sed -n 's/^Screen height: \([0-9]*\)$/\1/p' stdout.txt
    eval "$(xdotool getwindowgeometry --shell "$window")"
    [ "$X" -ge 0 ] && [ "$Y" -ge 0 ] && [ $((X + WIDTH)) -le "$screen_w" ] && [ $((Y + HEIGHT)) -le "$screen_h" ] ||
        fail "run $run: the window, $WIDTH x $HEIGHT at ($X, $Y), is not whole on the screen"
    [ "$WIDTH" -eq "$swidth" ] || fail "run $run: window width $WIDTH, expected $swidth"
    layout_for_screen
    menu_h=$((HEIGHT - sheight))
    win_x=$X
    win_y=$((Y + menu_h))

    # A subject who presses Next, then pictures, quickly and at random.
    (
        n=0
        while :; do
            n=$((n + 1))
            xdotool mousemove $((win_x + next_x)) $((win_y + next_y)) click 1
            k=$(( (seed + n * 7 + run) % 4 ))
            x=$((grid_x + (k % 2) * button_w + button_w / 2))
            y=$((20 + (k / 2) * button_h + button_h / 2))
            xdotool mousemove $((win_x + x)) $((win_y + y)) click 1 click 1
            sleep 0.$(( (seed + n * 13 + run * 3) % 9 + 1 ))
        done
    ) >/dev/null 2>&1 &
    clicker_pid=$!

    # Killed anywhere from the start to a few presentations in.
    sleep "$(( (seed + run * 17) % 5 + 1 )).$(( (seed * 7 + run * 31) % 10 ))"
    kill -9 "$app_pid"
    wait "$app_pid" 2>/dev/null || true
    app_pid=
    kill "$clicker_pid" 2>/dev/null || true
    wait "$clicker_pid" 2>/dev/null || true
    clicker_pid=

    check_whole_rows
    response_lines | tail -n +$((lines_before + 1)) > run_lines.txt
    response_rows | tail -n +$((rows_before + 1)) > run_rows.txt
    if ! cmp -s run_lines.txt run_rows.txt; then
        # Only the run's last log line may lack its row.
        head -n -1 run_lines.txt > run_lines_but_last.txt
        cmp -s run_lines_but_last.txt run_rows.txt ||
            fail "run $run: the response rows are not the log's lines"
        echo "run $run: killed between a log line and its row"
        missing=$((missing + 1))
    fi
    echo "run $run: $(wc -l < run_lines.txt) responses, $(wc -l < run_rows.txt) rows"
done
[ "$(response_rows | wc -l)" -gt 0 ] || fail "no response was recorded in $runs runs"
echo "PASS: reaction times, queued presses and $runs killed runs"
