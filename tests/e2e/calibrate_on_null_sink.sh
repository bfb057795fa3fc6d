#!/bin/sh
# tovrin --calibrate as a lab runs it, on a PulseAudio null sink of the
# run's own whose monitor parec records: the tone must reach the device at
# the digital RMS asked for (within 0.1 dB) and at 1 kHz, and the reading
# typed on standard input must be written to tovrin-calibration.ini with
# the full-scale level it gives. Then the ways it must write nothing: the
# input closed before a reading, a level that would clip, a device that is
# not there, a masker that cannot be read, a reading out of range.
#
# usage: calibrate_on_null_sink.sh TOVRIN
set -eu
[ -n "${CALIBRATE_DEBUG:-}" ] && set -x

tovrin=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
work=$(mktemp -d)
pulse_pid=
parec_pid=
app_pid=
cleanup() {
    exec 3>&- 2>/dev/null || true
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
    [ -n "$parec_pid" ] && kill "$parec_pid" 2>/dev/null || true
    [ -n "$pulse_pid" ] && kill "$pulse_pid" 2>/dev/null || true
    [ -n "${CALIBRATE_KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    for f in "$work"/*.out "$work"/*.err; do
        [ -f "$f" ] && { echo "--- $f" >&2; cat "$f" >&2; }
    done
    exit 1
}

# The server's sink takes the stream at 44.1 kHz in float, as ALSA's default
# gives it, so that what the monitor records is what the program played
# (the masker too is of that rate: a resampler would take a broadband
# noise's top off, and its level with it).
mkdir -p "$work/pulse/run" "$work/pulse/state" "$work/home" "$work/task/picwav"
cat > "$work/pulse/sink.pa" <<PA
load-module module-null-sink sink_name=calibrate rate=44100 channels=2 format=float32le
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
export HOME="$work/home"
cd "$work/task"

tries=0
until pactl --server="unix:$work/pulse/run/native" list sinks short 2>/dev/null | grep -q calibrate; do
    tries=$((tries + 1))
    [ "$tries" -lt 200 ] || fail "pulseaudio has no sink"
    sleep 0.1
done

# Records the sink's monitor into $1 from now on, once the recording runs.
record() {
    parec --server="unix:$work/pulse/run/native" -d calibrate.monitor --raw --format=float32le --rate=44100 \
        --channels=2 --latency-msec=20 > "$1" &
    parec_pid=$!
    tries=0
    until [ -s "$1" ]; do
        tries=$((tries + 1))
        [ "$tries" -lt 200 ] || fail "parec records nothing"
        sleep 0.05
    done
}

# 1. The tone, typed through a pipe once it plays.
record "$work/tone.raw"
mkfifo "$work/typed"
"$tovrin" --calibrate --tone --level-db -20 --transducer "TDH-39 #2" --by "e2e" \
    < "$work/typed" > "$work/tone.out" 2> "$work/tone.err" &
app_pid=$!
exec 3> "$work/typed"
tries=0
until grep -q "press Enter" "$work/tone.out" 2>/dev/null; do
    tries=$((tries + 1))
    kill -0 "$app_pid" 2>/dev/null || fail "tovrin --calibrate ended before it played"
    [ "$tries" -lt 600 ] || fail "tovrin --calibrate did not start playing"
    sleep 0.05
done
sleep 1.5
# Enter once the meter is read, a reading it refuses, then the reading.
printf '\n180\n80.5\n' >&3
exec 3>&-
status=0
wait "$app_pid" || status=$?
app_pid=
sleep 0.3
kill "$parec_pid"
wait "$parec_pid" 2>/dev/null || true
parec_pid=
[ "$status" -eq 0 ] || fail "tovrin --calibrate exited with $status"
grep -q "outside what a meter" "$work/tone.out" || fail "the reading of 180 dB SPL was not refused"

python3 - "$work/tone.raw" <<'PY' || fail "the recorded tone is not what was asked for"
import array, math, sys
samples = array.array("f")
with open(sys.argv[1], "rb") as f:
    samples.frombytes(f.read())
rate = 44100
left, right = samples[0::2], samples[1::2]
loud = [i for i, v in enumerate(left) if abs(v) > 0.01]
if not loud:
    sys.exit("nothing was recorded")
# The steady part: past the fades in and out and the monitor's start.
start, end = loud[0] + rate // 4, loud[-1] - rate // 4
if end - start < rate // 2:
    sys.exit(f"the tone played only {(loud[-1] - loud[0]) / rate:.2f} s")
for name, channel in (("left", left), ("right", right)):
    part = channel[start:end]
    rms = math.sqrt(sum(v * v for v in part) / len(part))
    level = 20 * math.log10(rms)
    crossings = sum(1 for a, b in zip(part, part[1:]) if a < 0 <= b)
    first = next(i for i in range(1, len(part)) if part[i - 1] < 0 <= part[i])
    last = max(i for i in range(1, len(part)) if part[i - 1] < 0 <= part[i])
    hz = (crossings - 1) * rate / (last - first)
    print(f"{name}: {level:.3f} dB re full-scale RMS, {hz:.2f} Hz over {len(part) / rate:.2f} s")
    if abs(level + 20) > 0.1:
        sys.exit(f"{name}: {level:.3f} dB, not -20")
    if abs(hz - 1000) > 1:
        sys.exit(f"{name}: {hz:.2f} Hz, not 1000")
PY

ini=tovrin-calibration.ini
[ -f "$ini" ] || fail "no $ini written"
for section in left right; do
    body=$(sed -n "/^\[$section\]/,/^\[/p" "$ini" | tr -d '\r')
    for line in "transducer = TDH-39 #2" "reading_db_spl = 80.5" "level_db = -20" "full_scale_db_spl = 100.5" \
        "signal = 1 kHz tone" "by = e2e"; do
        printf '%s\n' "$body" | grep -qxF "$line" || fail "[$section] of $ini lacks \"$line\": $(cat "$ini")"
    done
    printf '%s\n' "$body" | grep -q "^date = 20[0-9][0-9]-" || fail "[$section] of $ini has no date"
done
grep -q "100.5 dB SPL" "$work/tone.out" || fail "the full-scale level was not said"
grep -q "65 dB SPL, for example, is -35.5 dB" "$work/tone.out" || fail "what 65 dB SPL needs was not said"
cp "$ini" "$work/written.ini"

# 2. Nothing written: each case's exit status, what it says, and the file untouched.
refuses() {
    name=$1
    said=$2
    shift 2
    status=0
    "$@" > "$work/$name.out" 2> "$work/$name.err" || status=$?
    [ "$status" -eq 1 ] || fail "$name: exit status $status, not 1"
    grep -qF "$said" "$work/$name.err" || fail "$name: does not say \"$said\""
    cmp -s "$ini" "$work/written.ini" || fail "$name: $ini was changed"
}
refuses closed "the input ended before a reading" "$tovrin" --calibrate --tone --ear left < /dev/null
printf '\n' > "$work/enter-only"
refuses enter-only "the input ended before a reading" "$tovrin" --calibrate --tone < "$work/enter-only"
printf '\n85\n' > "$work/no-name"
refuses no-name "the input ended before the transducer" "$tovrin" --calibrate --tone --by x < "$work/no-name"
refuses clips "would clip the 1 kHz tone" "$tovrin" --calibrate --tone --level-db -2 < "$work/no-name"
refuses no-device "tovrin-no-such-device" "$tovrin" --calibrate --tone --sound-device tovrin-no-such-device \
    < "$work/no-name"
printf 'masker = babble.wav\n' > tovrin.ini
refuses no-masker "the study's masker is not known: tovrin.ini: line 1" "$tovrin" --calibrate < "$work/no-name"
grep -q "babble.wav" "$work/no-masker.err" || fail "the masker's error does not name its file"
printf 'not a sound' > picwav/babble.wav
refuses bad-masker "the masker cannot be read" "$tovrin" --calibrate < "$work/no-name"
grep -q "picwav/babble.wav" "$work/bad-masker.err" || fail "the masker's error does not name its file"

# 3. The study's masker: white noise at -26 dB re full-scale RMS, its RMS as recorded.
python3 - picwav/babble.wav <<'PY'
import random, struct, sys, wave
random.seed(43)
frames = b"".join(struct.pack("<h", int(max(-1, min(1, random.gauss(0, 0.1))) * 32767)) for _ in range(44100 * 2))
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(1); w.setsampwidth(2); w.setframerate(44100); w.writeframes(frames)
PY
record "$work/masker.raw"
rm -f "$work/typed"
mkfifo "$work/typed"
"$tovrin" --calibrate --ear right --level-db -26 < "$work/typed" > "$work/masker.out" 2> "$work/masker.err" &
app_pid=$!
exec 3> "$work/typed"
tries=0
until grep -q "press Enter" "$work/masker.out" 2>/dev/null; do
    tries=$((tries + 1))
    kill -0 "$app_pid" 2>/dev/null || fail "tovrin --calibrate ended before it played the masker"
    [ "$tries" -lt 600 ] || fail "tovrin --calibrate did not start playing the masker"
    sleep 0.05
done
sleep 3
# The reading typed at once, without an Enter before it.
printf '74\nHDA 300\nA. Lab\n' >&3
exec 3>&-
status=0
wait "$app_pid" || status=$?
app_pid=
sleep 0.3
kill "$parec_pid"
wait "$parec_pid" 2>/dev/null || true
parec_pid=
[ "$status" -eq 0 ] || fail "tovrin --calibrate with the masker exited with $status"
python3 - "$work/masker.raw" <<'PY' || fail "the recorded masker is not what was asked for"
import array, math, sys
samples = array.array("f")
with open(sys.argv[1], "rb") as f:
    samples.frombytes(f.read())
rate = 44100
left, right = samples[0::2], samples[1::2]
loud = [i for i, v in enumerate(right) if abs(v) > 0.01]
if not loud:
    sys.exit("nothing was recorded on the right")
start, end = loud[0] + rate // 4, loud[-1] - rate // 4
if end - start < 2 * rate:
    sys.exit(f"the masker played only {(loud[-1] - loud[0]) / rate:.2f} s")
# One whole loop of the two-second file, wherever it began: its RMS is the file's.
part = right[start:start + 2 * rate]
level = 20 * math.log10(math.sqrt(sum(v * v for v in part) / len(part)))
stray = max(abs(v) for v in left)
print(f"masker, right: {level:.3f} dB re full-scale RMS over {len(part) / rate:.2f} s; left peak {stray:.6f}")
if abs(level + 26) > 0.1:
    sys.exit(f"right: {level:.3f} dB, not -26")
if stray > 1e-4:
    sys.exit("the masker for the right ear reached the left")
PY
right=$(sed -n '/^\[right\]/,/^\[/p' "$ini" | tr -d '\r')
left=$(sed -n '/^\[left\]/,/^\[/p' "$ini" | tr -d '\r')
printf '%s\n' "$right" | grep -qxF "full_scale_db_spl = 100" || fail "[right] not measured again: $(cat "$ini")"
printf '%s\n' "$right" | grep -qxF "signal = babble.wav" || fail "[right] does not name the masker: $(cat "$ini")"
printf '%s\n' "$right" | grep -qxF "by = A. Lab" || fail "[right] does not name who measured: $(cat "$ini")"
printf '%s\n' "$left" | grep -qxF "full_scale_db_spl = 100.5" || fail "[left] was not kept: $(cat "$ini")"
echo "PASS"
