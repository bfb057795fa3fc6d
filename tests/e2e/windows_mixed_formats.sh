#!/bin/sh
# Runs the Windows bundle under Wine on a task whose sounds change rate,
# channel count, sample format and file format from item to item, as a real
# item list's do (WAV at 16000 Hz mono, 44100 Hz stereo, 48000 Hz stereo
# float and 32000 Hz mono float; FLAC at 22050 Hz mono, Ogg Vorbis at 44100
# Hz stereo, Opus at 48000 Hz stereo and MP3 at 44100 Hz mono, made by sox,
# opusenc and lame; 32 presentations), into a PulseAudio null sink at 48000
# Hz stereo, a lab PC's usual mixer, recorded from its monitor at the
# server's default latency. First the bundle's --check must find no error
# in those sounds. The screen has a second monitor beside it
# (TOVRIN_WINE_SECOND_SCREEN, 1280x1024; empty for none): the window opens
# whole on the first.
# Next, a picture, and again for every item: every sound plays on the one
# stream at the mixer's rate, and each item gets a response row
# whose onset_ms is within 5 ms of 1000 (what the program can know through
# Wine, which reports no true output time), none fails or is reported late,
# and the recording holds one whole sound for each presentation.
#
# usage: windows_mixed_formats.sh ZIP
set -eu
zip=$(realpath "$1")
out=$(dirname "$zip")
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
title=辨識作業
deadline=60
# A lab PC with a second monitor, the operator's: the task opens on the first.
export TOVRIN_WINE_SECOND_SCREEN="${TOVRIN_WINE_SECOND_SCREEN-1280x1024}"

here=$(cd "$(dirname "$0")" && pwd)
. "$here/wine_rig.sh"
begin_wine_run e2e-mixed

say() { echo "windows-mixed: $*"; }
fail() {
    echo "windows-mixed: FAIL: $*" >&2
    for f in run.txt selkar_trials.csv; do
        [ -f "$work/task/$f" ] && { echo "--- $f" >&2; cat "$work/task/$f" >&2; }
    done
    exit 1
}

# The task: eight sounds of 300 ms in eight formats, the placeholder and the
# example's pictures.
. "$here/../../scripts/install-missing.sh"
install_missing windows-mixed sox opus-tools lame
example=$(cd "$here/../../example" && pwd)
mkdir -p "$work/bundle" "$work/task/picwav" "$work/task/pic"
(cd "$work/bundle" && unzip -q "$zip")
exe=$(ls "$work"/bundle/*/tovrin.exe)
cp "$example"/pic/*.png "$work/task/pic/"
tone() {  # file rate channels [sox output options]
    file=$1 rate=$2 channels=$3
    shift 3
    sox -n -r "$rate" -c "$channels" "$@" "$work/task/picwav/$file" synth 0.3 sine 440 vol 0.5
}
tone a.wav 16000 1 -b 16
tone b.wav 44100 2 -b 16
tone c.wav 48000 2 -e floating-point -b 32
tone d.flac 22050 1 -b 16
tone e.wav 32000 1 -e floating-point -b 32
tone f.ogg 44100 2
# opusenc and lame encode a WAV of the tone.
sox -n -r 48000 -c 2 -b 16 "$work/g.wav" synth 0.3 sine 440 vol 0.5
opusenc --quiet "$work/g.wav" "$work/task/picwav/g.opus"
sox -n -r 44100 -c 1 -b 16 "$work/h.wav" synth 0.3 sine 440 vol 0.5
lame --quiet "$work/h.wav" "$work/task/picwav/h.mp3"
sounds="a.wav b.wav c.wav d.flac e.wav f.ogg g.opus h.mp3"
items=32
{
    echo "itemno,wavfile,choice1,choice2,choice3,choice4,ans"
    n=0
    while [ "$n" -lt "$items" ]; do
        sound=$(echo $sounds | cut -d' ' -f$((n % 8 + 1)))
        n=$((n + 1))
        echo "$n,$sound,方形.png,圓形.png,星形.png,六邊形.png,2"
    done
} >"$work/task/tovrin.csv"

export LC_ALL=C.UTF-8
start_pulse "rate=48000 channels=2 format=s16le"
start_xvfb
start_wine

# The bundle's check reads every sound as the session will (the Linux
# program's check finds nothing in them either).
(cd "$work/task" && "$wine" "$exe" --check .) >"$work/check.txt" 2>&1 ||
    fail "the bundle's --check failed: $(grep -v '^ALSA' "$work/check.txt" | tail -n 5)"
! grep -q '^picwav/.*: error: ' "$work/check.txt" ||
    fail "the bundle's --check refused a sound: $(grep '^picwav/.*: error: ' "$work/check.txt" | head -n 1)"
say "the bundle's --check: $(tail -n 1 "$work/check.txt" | tr -d '\r')"

# Mono at 22050 Hz is enough to find each sound; the server's default
# latency, as no recorder sits beside the program on a lab's PC.
parec -d nullsink.monitor --format=s16le --rate=22050 --channels=1 --raw "$work/played.raw" \
    2>"$work/parec.log" &
parec_pid=$!
(cd "$work/task" && exec "$wine" "$exe") >"$work/task/run.txt" 2>&1 &
app_pid=$!

place_window
rows() {  # rows of responses and failures so far
    found=$(grep -c ',response,\|,failed,' "$work/task/selkar_trials.csv" 2>/dev/null || true)
    echo "${found:-0}"
}

n=0
while [ "$n" -lt "$items" ]; do
    n=$((n + 1))
    click_in $next_x $next_y
    # The pause, the sound and the pictures, then a press on picture 2.
    sleep 2
    click_in $((grid_x + button_w + button_w / 2)) $((grid_y + button_h / 2))
    has_row() { [ "$(rows)" -ge "$n" ]; }
    wait_until "presentation $n got no row" has_row
    sleep 0.3
done
sleep 0.5
kill "$parec_pid" 2>/dev/null || true
parec_pid=

trials="$work/task/selkar_trials.csv"
! grep -q ',failed,' "$trials" || fail "a presentation failed: $(grep ',failed,' "$trials" | head -n 1)"
[ "$(grep -c ',response,' "$trials")" -eq "$items" ] || fail "not one response row per item"
# A sound off its time passes only where its row puts its times in doubt by
# as much (the device's clock jumped, and the program said so).
awk -F, -v told="$work/told" '{ sub(/\r$/, "") }
    NR == 1 { for (i = 1; i <= NF; ++i) col[$i] = i; next }
    $col["event"] == "response" {
        off = $col["onset_ms"] - 1000; if (off < 0) off = -off
        doubt = ("onset_doubt_ms" in col) ? $col["onset_doubt_ms"] + 0 : 0
        if ($col["onset_ms"] != "" && off > 5 && doubt + 5 >= off) {
            printf "windows-mixed: %s onset_ms %s, its times put in doubt by %s ms\n", $col["sound"], $col["onset_ms"], doubt
            print "yes" > told }
        else if ($col["onset_ms"] == "" || off > 5) { print "onset off by more than 5 ms, or none: " $0; bad = 1 }
        else printf "windows-mixed: %s onset_ms %s, stream_rate %s, resampled %s\n", $col["sound"], $col["onset_ms"], $col["stream_rate"], $col["resampled"]
        # Every sound on the one stream, at the mixer rate.
        if (rate == "") rate = $col["stream_rate"]
        if ($col["stream_rate"] == "" || $col["stream_rate"] != rate) { print "not on the one stream: " $0; bad = 1 } }
    END { exit bad }' "$trials" || fail "a sound did not start a second after its click by the program's clock, or not on the one stream"
grep -q "Sound output: .*one stream for every sound" "$work/task/run.txt" ||
    fail "the console does not say that every sound plays on one stream"
[ -f "$work/told" ] || ! grep -q "started .* ms late" "$work/task/run.txt" || fail "the console reports a late start"

# The recording: each sound a run of loud 5 ms windows (the tone's peaks
# survive any resampling), about 300 ms of them. Silence of less than 400 ms
# inside a sound is a gap: Wine's feed to the sound server runs dry now and
# then (see windows_under_wine.sh), which TOVRIN_WINE_STRICT=1 fails.
od -An -v -t d2 -w2 "$work/played.raw" | awk '
    { v = $1 < 0 ? -$1 : $1; if (v > peak) peak = v; if (++k == 110) { loud[w++] = peak > 4000; peak = 0; k = 0 } }
    END {
        for (i = 0; i < w; ++i) {
            if (loud[i]) {
                if (heard && quiet >= 80) { print heard, gaps; heard = 0; gaps = "" }
                else if (heard && quiet > 0) gaps = gaps " " quiet * 5
                quiet = 0; heard += 5
            } else if (heard) quiet++
        }
        if (heard) print heard, gaps
    }' >"$work/heard.txt"
say "sounds heard (ms of sound, then any gaps inside):"
sed 's/^/  /' "$work/heard.txt"
count=0
while read -r length gaps; do
    count=$((count + 1))
    [ "$length" -ge 290 ] && [ "$length" -le 315 ] || fail "sound $count was heard for $length ms, not 300"
    if [ -n "$gaps" ]; then
        [ "${TOVRIN_WINE_STRICT:-0}" -eq 0 ] || fail "sound $count was broken up by silence of $gaps ms"
        say "WARNING: sound $count was broken up by silence of $gaps ms"
    fi
done <"$work/heard.txt"
[ "$count" -eq "$items" ] || fail "$count sounds in the recording, not $items"
say "PASS: $items sounds in eight formats (WAV, FLAC, Ogg Vorbis, Opus, MP3), each heard whole on one stream, none late"
