#!/bin/sh
# Builds the Windows program's tests with MinGW-w64 (preset mingw, into
# build-mingw/ beside the program) against the libraries' cache, and runs
# them under Wine at code page 950, as on a Traditional Chinese lab PC: the
# widgets on Qt's offscreen platform, the sound through Wine's WASAPI into a
# PulseAudio null sink of the run's own, whose monitor parec records for the
# tests to read back (TOVRIN_TEST_MONITOR). (The Qt-free tests are
# scripts/test-windows.sh's.) Installs what is missing first;
# TOVRIN_WERROR=ON turns warnings into errors (CI sets it); arguments go to
# ctest (-R WasapiPlayback runs those tests alone).
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
build="$root/build-mingw"
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
export TOVRIN_MINGW_CACHE="${TOVRIN_MINGW_CACHE:-/var/cache/tovrin-mingw}"
prefix="$TOVRIN_MINGW_CACHE/prefix"

say() { echo "test-windows-gui: $*"; }

scripts/build-windows-deps.sh

. scripts/install-missing.sh
install_missing test-windows-gui g++-mingw-w64-x86-64-posix wine64 locales googletest cmake ninja-build \
    pulseaudio pulseaudio-utils libstb-dev fonts-wqy-zenhei qt6-l10n-tools

# Windows' name for a folder of this machine (Wine's drive Z: is /).
windows_path() { printf 'Z:%s' "$1" | tr / '\\'; }

mkdir -p "$build"
work="$build/gui-tests"
rm -rf "$work"
mkdir -p "$work/pulse" "$work/runtime"
chmod 700 "$work/runtime"

# A prefix of its own, made once; its server stays up between the many short
# test programs and is stopped at the end, with the sound server and parec.
export WINEPREFIX="$build/gui-tests-wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
pulse_pid=
parec_pid=
cleanup() {
    "$wineserver" -k 2>/dev/null || true
    for pid in $parec_pid $pulse_pid; do
        kill "$pid" 2>/dev/null || true
    done
}
trap cleanup EXIT

# The DLLs the tests load: the libraries' and MinGW's runtime; Qt's plugins.
gcc_dir=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)")
WINEPATH="$(windows_path "$prefix/bin");$(windows_path "$gcc_dir");$(windows_path /usr/x86_64-w64-mingw32/lib)"
export WINEPATH
QT_PLUGIN_PATH=$(windows_path "$prefix/plugins")
export QT_PLUGIN_PATH
export QT_QPA_PLATFORM=offscreen

# Wine takes the ANSI code page from the locale: zh_TW.UTF-8 gives 950. The
# locale is made into the build folder when the system lacks it.
export LC_ALL=zh_TW.UTF-8
if ! locale -a 2>/dev/null | grep -qix 'zh_TW.utf-\{0,1\}8'; then
    export LOCPATH="$build/locales"
    if [ ! -f "$LOCPATH/$LC_ALL/LC_CTYPE" ]; then
        mkdir -p "$LOCPATH"
        localedef -i zh_TW -f UTF-8 "$LOCPATH/$LC_ALL" || true
    fi
    if [ ! -f "$LOCPATH/$LC_ALL/LC_CTYPE" ]; then
        say "cannot make the locale $LC_ALL" >&2
        exit 1
    fi
fi

# The sound server: a stereo 16-bit null sink at 44100 Hz, which plays in
# real time as a sound card does; without rewinds it keeps that pace after
# a client ran dry.
rate=44100
channels=2
cat > "$work/pulse/sink.pa" <<PA
load-module module-null-sink sink_name=nullsink rate=$rate channels=$channels format=s16le norewinds=1
load-module module-native-protocol-unix auth-anonymous=1 socket=$work/pulse/native
PA
printf 'autospawn = no\n' > "$work/pulse/client.conf"
export PULSE_SERVER="unix:$work/pulse/native"
export PULSE_CLIENTCONFIG="$work/pulse/client.conf"
HOME="$work/pulse" XDG_RUNTIME_DIR="$work/runtime" PULSE_RUNTIME_PATH="$work/pulse" \
    PULSE_STATE_PATH="$work/pulse" pulseaudio -n --file="$work/pulse/sink.pa" --daemonize=no \
    --system=no --exit-idle-time=-1 --use-pid-file=no --log-target=file:"$work/pulse/log" &
pulse_pid=$!
tries=0
until [ -S "$work/pulse/native" ]; do
    tries=$((tries + 1))
    if [ "$tries" -gt 200 ] || ! kill -0 "$pulse_pid" 2>/dev/null; then
        say "pulseaudio did not start:" >&2
        cat "$work/pulse/log" >&2 || true
        exit 1
    fi
    sleep 0.1
done
parec -d nullsink.monitor --latency-msec=5 --format=s16le --rate=$rate --channels=$channels --raw \
    "$work/monitor.raw" 2>"$work/parec.log" &
parec_pid=$!
TOVRIN_TEST_MONITOR="$(windows_path "$work/monitor.raw");$rate;$channels"
export TOVRIN_TEST_MONITOR

"$wineserver" -p 2>/dev/null || true  # fails only when one already runs
"$wine" wineboot --init >/dev/null 2>&1 || true

# Configured as scripts/build-windows.sh configures it, so that what that
# built for the zip is not built again.
cmake --preset mingw -DTOVRIN_WERROR="${TOVRIN_WERROR:-OFF}" >/dev/null
# Listing the tests runs them under Wine, with the environment above.
cmake --build --preset mingw

say "code page 950 ($LC_ALL), sound to $PULSE_SERVER"
ctest --test-dir "$build" --output-on-failure "$@"
