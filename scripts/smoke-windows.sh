#!/bin/sh
# Tries the zip that scripts/build-windows.sh made, as a lab would get it,
# under Wine: unpacked into an empty folder beside a copy of example/,
#   1. every DLL that the bundle leaves to Windows is one that Wine has,
#      tovrin.exe carries the English texts (the .qm that the build made,
#      byte for byte, among its resources), and it carries a resource
#      section with its manifest and version, read back out of the file
#      (scripts/check_windows_resources.py) and through Windows' own calls
#      under Wine (tests/e2e/wine_version_probe.c: GetFileVersionInfoW, and
#      CreateActCtxW, which refuses a manifest that Windows would refuse to
#      start the program with);
#   2. tovrin.exe --check example exits with status 0, and so does the check
#      of a copy whose first item shows a JPEG (Qt's JPEG reader must be in
#      the bundle, or the check calls every JPEG "not a picture");
#   3. tovrin.exe started in example/ in Xvfb shows its window, titled
#      辨識作業, which is photographed into build-mingw/smoke/window.png
#      (look at it: the Chinese text must draw).
# Runs in build-mingw/smoke with a Wine prefix of its own there.
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
build="$root/build-mingw"
smoke="$build/smoke"
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
title=辨識作業

say() { echo "smoke-windows: $*"; }
fail() { echo "smoke-windows: $*" >&2; exit 1; }

zip=$(ls "$build"/tovrin-*-windows-x86_64.zip 2>/dev/null | head -n 1)
[ -n "$zip" ] || fail "no zip in $build: run scripts/build-windows.sh first"

rm -rf "$smoke"
mkdir -p "$smoke/bundle"
cp -R "$root/example" "$smoke/example"
rm -f "$smoke/example/selkar.txt" "$smoke/example/selkar_trials.csv"
(cd "$smoke/bundle" && unzip -q "$zip")
exe=$(ls "$smoke"/bundle/*/tovrin.exe)

export WINEPREFIX="$build/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
xvfb_pid=""
cleanup() {
    "$wineserver" -k 2>/dev/null || true
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null || true
    fi
}
trap cleanup EXIT
# An X server of its own, on the first free display number, started before
# Wine's: the desktop process that wineboot starts keeps the display it
# found then, for every later window of the prefix.
exec 8>"$smoke/display"
Xvfb -displayfd 8 -screen 0 1024x768x24 -nolisten tcp >"$smoke/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do
    [ -s "$smoke/display" ] && break
    sleep 0.1
done
[ -s "$smoke/display" ] || fail "Xvfb did not start (see $smoke/xvfb.log)"
DISPLAY=":$(head -n 1 "$smoke/display")"
export DISPLAY
"$wineserver" -p 2>/dev/null || true  # fails only when one already runs
"$wine" wineboot --init >/dev/null 2>&1 || true

system32="$WINEPREFIX/drive_c/windows/system32"
while read -r dll; do
    [ -n "$dll" ] || continue
    # API sets (api-ms-win-*) are names that the loader maps onto real DLLs
    # (Wine and Windows 8 and later alike): there is no file to find. The
    # runs below show whether they resolve.
    case "$dll" in api-ms-win-*|ext-ms-win-*) continue ;; esac
    if [ -z "$(find "$system32" -maxdepth 1 -iname "$dll" -print -quit)" ]; then
        fail "the bundle leaves $dll to Windows, and Wine has no such DLL"
    fi
done <"$build/package/system-dlls.txt"
say "every DLL left to Windows is one that Wine has"

qm="$build/src/ui/i18n/tovrin_en.qm"
[ -s "$qm" ] || fail "no $qm: the build made no English texts"
python3 -c 'import sys; sys.exit(open(sys.argv[2], "rb").read().find(open(sys.argv[1], "rb").read()) < 0)' \
    "$qm" "$exe" || fail "tovrin.exe does not carry the English texts of $qm"
say "tovrin.exe carries the English texts ($(wc -c <"$qm") bytes)"

version=$(basename "$zip" | sed -n 's/^tovrin-\(.*\)-windows-x86_64\.zip$/\1/p')
x86_64-w64-mingw32-objdump -h "$exe" | grep -q '[[:space:]]\.rsrc[[:space:]]' ||
    fail "tovrin.exe has no .rsrc section: no manifest and no version resource"
python3 scripts/check_windows_resources.py "$exe" "$version" ||
    fail "tovrin.exe's manifest or version resource is not as built (lines above)"
x86_64-w64-mingw32-gcc-posix -municode -O2 -Wall -Wextra -Werror -o "$smoke/wine_version_probe.exe" \
    tests/e2e/wine_version_probe.c -lversion || fail "cannot build tests/e2e/wine_version_probe.c"
status=0
"$wine" "$smoke/wine_version_probe.exe" "$(printf 'Z:%s' "$exe" | tr / '\\')" \
    >"$smoke/version.raw" 2>&1 || status=$?
tr -d '\r' <"$smoke/version.raw" >"$smoke/version.txt"
cat "$smoke/version.txt"
[ "$status" -eq 0 ] || fail "Windows' calls do not read tovrin.exe's version and manifest (status $status)"
grep -qx "version $version.0" "$smoke/version.txt" && grep -qx "FileVersion $version" "$smoke/version.txt" ||
    fail "GetFileVersionInfoW does not give tovrin.exe version $version"
say "tovrin.exe carries its manifest and version $version (objdump, the file, GetFileVersionInfoW, CreateActCtxW)"

status=0
(cd "$smoke" && timeout 300 "$wine" "$exe" --check example) >"$smoke/check.txt" 2>&1 || status=$?
cat "$smoke/check.txt"
[ "$status" -eq 0 ] || fail "tovrin.exe --check example exited with status $status"
say "tovrin.exe --check example: exit status 0"

# The JPEG is made by the cache's own cjpeg.exe from a flat grey PPM.
prefix="${TOVRIN_MINGW_CACHE:-/var/cache/tovrin-mingw}/prefix"
windows_path() { printf 'Z:%s' "$1" | tr / '\\'; }
cp -R "$smoke/example" "$smoke/jpeg"
{
    printf 'P6\n800 600\n255\n'
    head -c $((800 * 600 * 3)) /dev/zero | tr '\0' '\200'
} >"$smoke/grey.ppm"
gcc_dir=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libgcc_s_seh-1.dll)")
WINEPATH="$(windows_path "$prefix/bin");$(windows_path "$gcc_dir");$(windows_path /usr/x86_64-w64-mingw32/lib)" \
    "$wine" "$prefix/bin/cjpeg.exe" -quality 90 \
    -outfile "$(windows_path "$smoke/jpeg/pic/grey.jpg")" "$(windows_path "$smoke/grey.ppm")" ||
    fail "cjpeg.exe could not make a JPEG"
awk -F, -v OFS=, 'NR == 2 { $3 = "grey.jpg" } { print }' "$smoke/example/tovrin.csv" >"$smoke/jpeg/tovrin.csv"
status=0
(cd "$smoke" && timeout 300 "$wine" "$exe" --check jpeg) >"$smoke/check-jpeg.txt" 2>&1 || status=$?
cat "$smoke/check-jpeg.txt"
[ "$status" -eq 0 ] || fail "tovrin.exe --check of a task with a JPEG exited with status $status"
# (A warning that the picture will be stretched is the check's business.)
if grep -q "grey.jpg: error" "$smoke/check-jpeg.txt"; then
    fail "tovrin.exe --check refused a plain JPEG"
fi
say "tovrin.exe --check of a task with a JPEG: exit status 0"


(cd "$smoke/example" && exec "$wine" "$exe") >"$smoke/run.txt" 2>&1 &
window=""
for _ in $(seq 120); do
    window=$(xdotool search --name "$title" 2>/dev/null | head -n 1 || true)
    [ -n "$window" ] && break
    sleep 0.5
done
if [ -z "$window" ]; then
    cat "$smoke/run.txt" >&2
    fail "no window titled $title appeared within 60 s"
fi
sleep 4  # let it paint
import -window root "$smoke/window.png"
say "window $title found (id $window); screenshot: $smoke/window.png"
