#!/bin/sh
# Builds the Windows program and the zip that a lab unpacks and runs:
#   1. the libraries, once, into their cache (scripts/build-windows-deps.sh);
#   2. tovrin.exe with MinGW-w64 (CMake preset mingw, into build-mingw/);
#   3. build-mingw/tovrin-<version>-windows-x86_64.zip: the program, every
#      DLL it needs (found by walking the imports of the program and its
#      plugins, and theirs in turn), Qt's windows platform plugin and
#      windowsvista style, a CJK font and README.txt, every program and
#      DLL in it signed when a certificate is given (TOVRIN_SIGN_PKCS12, or
#      TOVRIN_SIGN_CERT and TOVRIN_SIGN_KEY; see scripts/sign-windows.sh).
# Needs root on its first run (packages and Debian's source packages).
# TOVRIN_MINGW_CACHE names the libraries' cache folder, as for the
# dependencies' script; TOVRIN_WERROR=ON turns warnings into errors.
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
export TOVRIN_MINGW_CACHE="${TOVRIN_MINGW_CACHE:-/var/cache/tovrin-mingw}"
prefix="$TOVRIN_MINGW_CACHE/prefix"
build="$root/build-mingw"
objdump=x86_64-w64-mingw32-objdump
font=/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc

say() { echo "build-windows: $*"; }

scripts/build-windows-deps.sh

. scripts/install-missing.sh
install_missing build-windows fonts-wqy-zenhei zip binutils-mingw-w64-x86-64 libstb-dev googletest qt6-l10n-tools

start=$(date +%s)
cmake --preset mingw -DTOVRIN_WERROR="${TOVRIN_WERROR:-OFF}" >/dev/null
cmake --build --preset mingw --target tovrin
say "tovrin.exe built in $(( $(date +%s) - start )) s"

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
name="tovrin-$version-windows-x86_64"
stage="$build/package/$name"
zip="$build/$name.zip"
# Gone before anything can fail: a build that stops (a signature refused)
# must not leave the last zip behind to be taken for this one.
rm -rf "$build/package" "$zip"
mkdir -p "$stage/platforms" "$stage/styles" "$stage/imageformats" "$stage/fonts"
cp "$build/src/tovrin.exe" "$stage/"
cp "$prefix/plugins/platforms/qwindows.dll" "$stage/platforms/"
cp "$prefix/plugins/styles/qwindowsvistastyle.dll" "$stage/styles/"
# Qt's JPEG reader: the check reads JPEG headers (size, EXIF orientation)
# with it, and the program decodes with it what libjpeg-turbo leaves.
cp "$prefix/plugins/imageformats/qjpeg.dll" "$stage/imageformats/"
cp "$font" "$stage/fonts/"

# Where a DLL that the bundle needs may be: the libraries' prefix and
# MinGW-w64's runtime (libstdc++, libgcc, winpthread). A DLL found in none
# of them is Windows' own (KERNEL32.dll and the like) and stays out.
gcc_dir=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)")
search="$prefix/bin $prefix/lib $gcc_dir /usr/x86_64-w64-mingw32/lib"
find_dll() {
    for dir in $search; do
        found=$(find "$dir" -maxdepth 1 -iname "$1" -print -quit 2>/dev/null)
        if [ -n "$found" ]; then
            echo "$found"
            return
        fi
    done
}

queue="$stage/tovrin.exe $stage/platforms/qwindows.dll $stage/styles/qwindowsvistastyle.dll $stage/imageformats/qjpeg.dll"
from_windows=""
while [ -n "$queue" ]; do
    set -- $queue
    file=$1
    shift
    queue="$*"
    for dll in $("$objdump" -p "$file" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr -d '\r'); do
        lower=$(echo "$dll" | tr 'A-Z' 'a-z')
        if [ -e "$stage/$lower" ] || [ -e "$stage/$dll" ]; then
            continue
        fi
        case " $from_windows " in *" $lower "*) continue ;; esac
        found=$(find_dll "$dll")
        if [ -n "$found" ]; then
            cp "$found" "$stage/"
            queue="$queue $stage/$(basename "$found")"
        else
            from_windows="$from_windows $lower"
        fi
    done
done
say "bundled: $(cd "$stage" && ls ./*.dll | sed 's|^\./||' | tr '\n' ' ')"
say "left to Windows:$from_windows"
# For the smoke run, which checks these against a Wine prefix.
echo "$from_windows" | tr ' ' '\n' | sed '/^$/d' >"$build/package/system-dlls.txt"

# The licences of what the bundle holds: Debian's copyright file of each
# source package (Qt's lists its bundled libraries too), Qt's LGPL and the
# GPL it builds on, the LGPL 2.1 of libsoxr and libmpg123 (their copyright
# files only name it), GSL's (linked into tovrin.exe) with its GPL 3, and
# those of the font and MinGW-w64's runtime.
mkdir -p "$stage/licenses"
for package in qt6-base portaudio19 libsndfile libogg libvorbis flac opus mpg123 libjpeg-turbo libsoxr gsl; do
    cp "$TOVRIN_MINGW_CACHE/src/$package/debian/copyright" "$stage/licenses/$package.txt"
done
cp "$TOVRIN_MINGW_CACHE/src/qt6-base/LICENSES/LGPL-3.0-only.txt" \
    "$TOVRIN_MINGW_CACHE/src/qt6-base/LICENSES/GPL-3.0-only.txt" "$stage/licenses/"
cp "$TOVRIN_MINGW_CACHE/src/libsoxr/COPYING.LGPL" "$stage/licenses/LGPL-2.1.txt"
cp "$TOVRIN_MINGW_CACHE/src/gsl/COPYING" "$stage/licenses/gsl-GPL-3.0.txt"
cp /usr/share/doc/fonts-wqy-zenhei/copyright "$stage/licenses/fonts-wqy-zenhei.txt"
cp /usr/share/doc/gcc-mingw-w64-x86-64-posix-runtime/copyright "$stage/licenses/gcc-runtime.txt"
cp /usr/share/doc/mingw-w64-x86-64-dev/copyright "$stage/licenses/mingw-w64.txt"

cat >"$stage/README.txt" <<EOF
tovrin $version for 64-bit Windows

Starting a task
  tovrin.exe works in the folder it is started in: that folder holds the
  task's item list (tovrin.csv), its sounds and pictures, and receives the
  response log (selkar.txt) and the trial data (selkar_trials.csv).
  Keep the program's folder (this one) whole, as tovrin.exe needs the DLLs
  and the platforms, styles and fonts folders beside it, and start it from
  the task folder:
    - in a Command Prompt opened in the task folder, type the full path of
      tovrin.exe, e.g.  C:\\tovrin\\tovrin.exe
    - or make a shortcut to tovrin.exe whose "Start in" is the task folder.
  The console window beside the task window shows the program's messages;
  keep it open.

If Windows will not start tovrin.exe
  SmartScreen ("Windows protected your PC"): click More info, then Run
  anyway; or unblock the folder once, in PowerShell:
    Get-ChildItem -Recurse C:\\tovrin | Unblock-File
  Smart App Control (Windows 11) blocks programs that are not signed by a
  certificate it trusts: ask your IT for a build signed with one.

Checking a task folder first
    C:\\tovrin\\tovrin.exe --check C:\\path\\to\\task-folder
  prints one line per problem found and a summary; exit status 0 means no
  errors. tovrin.exe --help lists the options.

What is in this folder
  tovrin.exe, Qt 6 (Qt6Core, Qt6Gui, Qt6Widgets and the platforms and styles
  plugins), PortAudio, libsndfile with the codecs it reads FLAC, Ogg Vorbis,
  Opus and MP3 with (libFLAC, libogg, libvorbis, libopus, libmpg123),
  libjpeg-turbo (TurboJPEG), libsoxr and the GCC runtime DLLs, and the
  WenQuanYi Zen Hei font (fonts\\), with which the program draws Chinese
  text where Windows has no Chinese font. Their licences are in licenses\\.
  Qt is licensed under the LGPL 3: its DLLs may be replaced by a compatible
  Qt 6.4 build; libsoxr and libmpg123 under the LGPL 2.1: libsoxr.dll and
  libmpg123.dll may be replaced by a compatible libsoxr 0.1 or libmpg123 1.31
  build. tovrin.exe has the GNU Scientific Library (GSL 2.7, GPL 3 or
  later) linked in, for the report's psychometric fit.
EOF
sed -i 's/$/\r/' "$stage/README.txt"

# Last before packing: a signature covers the file's bytes as they ship.
scripts/sign-windows.sh "$stage"

(cd "$build/package" && zip -qr "$zip" "$name")
say "$zip ($(du -h "$zip" | cut -f1)) made in $(( $(date +%s) - start )) s in all"
