#!/bin/sh
# Builds the libraries that the Windows program needs, for 64-bit Windows
# with MinGW-w64, from Debian 12's own source packages:
#   qt       Qt 6.4.2 Core, Gui and Widgets as DLLs, with the windows
#            platform plugin and the windowsvista style (its zlib, PCRE2,
#            HarfBuzz, FreeType and libpng the ones bundled with Qt)
#   portaudio  PortAudio 19.6 with WASAPI, WDM-KS and MME, patched so that
#            WASAPI's shared mode plays every rate, its callbacks tell when
#            the speakers play their first frame and when their samples were
#            taken, by the device's clock, one faulty endpoint does not fail
#            the whole host API, and a stream tells whether its thread got
#            MMCSS and its raw mode was set (scripts/patches/)
#   ogg vorbis flac opus mpg123
#            libogg 1.3, libvorbis 1.3, libFLAC 1.4, libopus 1.3 and
#            libmpg123 1.31 as DLLs: the codecs libsndfile reads FLAC, Ogg
#            Vorbis, Opus and MP3 with, as Debian's libsndfile does
#   sndfile  libsndfile 1.2 linked against those, patched so that it reads
#            MP3 with mpg123 alone, without LAME (scripts/patches/)
#   jpeg     libjpeg-turbo 2.1 with its TurboJPEG API
#   soxr     libsoxr 0.1.3 as a DLL, with its SSE and AVX engines (it picks
#            one by the CPU at run time) and without OpenMP
#   gsl      GSL 2.7 as a static library (the report's psychometric fit),
#            built with its autotools as Debian builds it
# into one prefix in a cache folder outside the work tree, which later runs
# and CMake (the mingw presets) reuse. Each library is built once: a stamp
# file records that it is complete, the options it was configured with and
# how long its build took; a run that finds every stamp with today's options
# does nothing but say so. A library whose options changed is configured
# again in its kept build folder, so only what the change touches is built.
#
#   scripts/build-windows-deps.sh [qt|portaudio|ogg|vorbis|flac|opus|mpg123|sndfile|jpeg|soxr|gsl ...]
#
# A cache folder without stamps starts from the seed, when there is one: an
# archive of a cache that this script made (its prefix, stamps, toolchain
# copy and licence files), checked against its SHA-256 and unpacked, with
# the absolute paths that the libraries wrote into their CMake and
# pkg-config files pointed at this cache folder. Its stamps then decide as
# always: a library built with today's options is kept, any other is built.
#
# TOVRIN_MINGW_CACHE  the cache folder (default /var/cache/tovrin-mingw)
# TOVRIN_MINGW_SEED   the folder of the seed (default ../shared/windows-libs
#                     beside the project's root); none there, no seed
# TOVRIN_MINGW_JOBS   parallel compile jobs (default 2); the build runs at
#                     the lowest priority, as it takes long and the machine
#                     may be shared
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
cache=${TOVRIN_MINGW_CACHE:-/var/cache/tovrin-mingw}
jobs=${TOVRIN_MINGW_JOBS:-2}
prefix="$cache/prefix"
seed=${TOVRIN_MINGW_SEED:-$root/../shared/windows-libs}
portaudio_patches="portaudio19-wasapi-autoconvert portaudio19-wasapi-adc-time portaudio19-wasapi-device-time portaudio19-wasapi-device-skip portaudio19-wasapi-stream-grants"
# The callbacks' times, shared with the media tests: copied in, its hash stamped.
wasapi_clock="$root/src/media/wasapi_clock.h"
seed_archive=tovrin-mingw-cache.tar.xz
# The cache folder the seed was made in, as its files name it.
seed_cache=/var/cache/tovrin-mingw
toolchain="$root/cmake/mingw-w64-x86_64.cmake"
# libsndfile's codecs, in the order they need each other (Vorbis and FLAC
# need Ogg), built before it.
codecs="ogg vorbis flac opus mpg123"
sndfile_patches="libsndfile-mpeg-decode-only"
all="qt portaudio $codecs sndfile jpeg soxr gsl"
wanted=${*:-$all}

for lib in $wanted; do
    case " $all " in
        *" $lib "*) ;;
        *) echo "build-windows-deps: no library named '$lib' (one of: $all)" >&2; exit 2 ;;
    esac
done
# libsndfile is configured against its codecs: asked for alone, it brings
# those still missing.
case " $wanted " in
    *" sndfile "*)
        first=""
        for lib in $codecs; do
            case " $wanted " in *" $lib "*) ;; *) first="$first $lib" ;; esac
        done
        wanted="${first# } $wanted"
        ;;
esac

say() { echo "build-windows-deps: $*"; }

# The configure options of each library: what its stamp must record.
options() {
    case $1 in
    qt)
        # Debian's source lacks the tablet header (src/3rdparty/wintab), so
        # no tablet events; with OpenGL off, qwindowswindow.cpp still uses
        # it under dynamicgl, so that goes too. Without Direct2D, Qt 6.4.2's
        # Gui leaves out the DirectWrite font database that the windows
        # plugin still asks for under directwrite3, so DirectWrite goes too
        # (the plugin then uses its GDI font database). The host Qt
        # supplies moc, rcc and uic. Qt Test is built for the widget tests
        # that run under Wine; the program does not ship it. Qt's JPEG reader
        # (its bundled libjpeg, inside qjpeg.dll) reads pictures' headers and
        # EXIF orientation for the check, and decodes what libjpeg-turbo
        # leaves to it, as Debian's Qt does on Linux.
        echo -DBUILD_SHARED_LIBS=ON \
            -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
            -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF \
            -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_dbus=OFF \
            -DFEATURE_opengl=OFF -DINPUT_opengl=no \
            -DFEATURE_concurrent=OFF -DFEATURE_printsupport=OFF -DFEATURE_xml=OFF \
            -DFEATURE_testlib=ON \
            -DFEATURE_tabletevent=OFF -DFEATURE_dynamicgl=OFF \
            -DFEATURE_zstd=OFF -DFEATURE_direct2d=OFF -DFEATURE_jpeg=ON \
            -DFEATURE_directwrite=OFF -DFEATURE_directwrite3=OFF \
            -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF \
            -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_png=OFF \
            -DFEATURE_system_freetype=OFF -DFEATURE_system_jpeg=OFF \
            -DFEATURE_system_doubleconversion=OFF -DFEATURE_system_libb2=OFF
        ;;
    portaudio)
        # DirectSound does not link with MinGW and is not needed; ASIO's
        # SDK is not free to ship. The patch's name and the extra header
        # installed are recorded with the options (CMake ignores them), so
        # that a cache built without them is built again.
        echo -DPA_USE_WASAPI=ON -DPA_USE_WDMKS=ON -DPA_USE_WMME=ON \
            -DPA_USE_DS=OFF -DPA_USE_ASIO=OFF -DTOVRIN_PATCH="$(echo $portaudio_patches | tr ' ' ,)" \
            -DTOVRIN_HEADERS=pa_win_waveformat -DTOVRIN_CLOCK="$(sha256sum "$wasapi_clock" | cut -c1-16)"
        ;;
    ogg)
        # The export list edited (below) is recorded as a patch's name.
        echo -DBUILD_SHARED_LIBS=ON -DBUILD_TESTING=OFF -DINSTALL_DOCS=OFF \
            -DTOVRIN_PATCH=unnamed-def
        ;;
    vorbis)
        echo -DBUILD_SHARED_LIBS=ON -DBUILD_TESTING=OFF
        ;;
    flac)
        # libFLAC alone: no C++ library, programs, examples or documents.
        # Its stack protection links MinGW's libssp statically.
        echo -DBUILD_SHARED_LIBS=ON -DBUILD_CXXLIBS=OFF -DBUILD_PROGRAMS=OFF \
            -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF -DBUILD_DOCS=OFF \
            -DINSTALL_MANPAGES=OFF -DWITH_OGG=ON
        ;;
    opus)
        # -fstack-protector-strong would bring MinGW's libssp-0.dll.
        echo -DBUILD_SHARED_LIBS=ON -DBUILD_TESTING=OFF -DOPUS_BUILD_PROGRAMS=OFF \
            -DOPUS_STACK_PROTECTOR=OFF
        ;;
    mpg123)
        # libmpg123 (and the small libsyn123 its CMake builds with it); no
        # output library: the program plays through PortAudio. With large
        # file support its DLL exports only the _64 names, which a caller
        # with Windows' 32-bit off_t (libsndfile) does not ask for; so it
        # is built as for MSVC, whose off_t is 32 bits too: one set of
        # names, with that off_t (ample for a stimulus).
        echo -DBUILD_SHARED_LIBS=ON -DBUILD_LIBOUT123=OFF -DBUILD_PROGRAMS=OFF \
            -DMPG123_LARGE_FILE_SUPPORT=OFF -DLFS_INSENSITIVE=ON
        ;;
    sndfile)
        # Each codec required, so that one not found fails the build
        # instead of leaving its format out unsaid; LAME, which only
        # writes MP3, is not looked for. The patch's name is recorded with
        # the options, so that a cache built without it is built again.
        echo -DBUILD_SHARED_LIBS=ON -DENABLE_EXTERNAL_LIBS=ON -DENABLE_MPEG=ON \
            -DCMAKE_REQUIRE_FIND_PACKAGE_Ogg=ON -DCMAKE_REQUIRE_FIND_PACKAGE_Vorbis=ON \
            -DCMAKE_REQUIRE_FIND_PACKAGE_FLAC=ON -DCMAKE_REQUIRE_FIND_PACKAGE_Opus=ON \
            -DCMAKE_REQUIRE_FIND_PACKAGE_Mpg123=ON -DCMAKE_DISABLE_FIND_PACKAGE_mp3lame=ON \
            -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF \
            -DENABLE_CPACK=OFF -DINSTALL_MANPAGES=OFF \
            -DTOVRIN_PATCH="$(echo $sndfile_patches | tr ' ' ,)"
        ;;
    jpeg)
        echo -DENABLE_SHARED=ON -DENABLE_STATIC=OFF -DWITH_TURBOJPEG=ON -DWITH_JAVA=OFF
        ;;
    soxr)
        # OpenMP would bring libgomp's DLL into the bundle; the
        # libsamplerate-like interface is not used. GCC's hidden visibility
        # means nothing to a DLL, whose linker exports every global when
        # none is marked, so SOXR_DLL marks soxr.h's API instead, as its
        # MSVC build does: the DLL then exports what Debian's libsoxr.so does.
        echo -DBUILD_SHARED_LIBS=ON -DBUILD_TESTS=OFF -DBUILD_EXAMPLES=OFF \
            -DWITH_OPENMP=OFF -DWITH_LSR_BINDINGS=OFF -DWITH_AVFFT=OFF \
            -DCMAKE_C_FLAGS=-DSOXR_DLL
        ;;
    gsl)
        # Static, so that no DLL of it ships; its own CBLAS (libgslcblas)
        # serves, as the fit needs no fast BLAS.
        echo --host=x86_64-w64-mingw32 --disable-shared --enable-static
        ;;
    esac
}

# A stamp counts only when it records the options the library needs today.
built() {
    grep -qxF "options=$(options "$1")" "$cache/stamps/$1" 2>/dev/null
}

missing_stamps() {
    m=""
    for lib in $wanted; do
        built "$lib" || m="$m $lib"
    done
    echo "$m"
}

report() {
    total=0
    for lib in $wanted; do
        s=$(sed -n 's/^seconds=//p' "$cache/stamps/$lib")
        total=$((total + s))
        say "  $lib: $(sed -n 's/^summary=//p' "$cache/stamps/$lib")"
    done
    say "their last builds took $((total / 60)) min $((total % 60)) s in all"
}

# Into an empty cache only: a cache with stamps knows better what it holds.
unpack_seed() {
    [ -f "$seed/$seed_archive" ] || return 0
    [ -z "$(ls -A "$cache/stamps" 2>/dev/null)" ] || return 0
    if ! (cd "$seed" && sha256sum --check --quiet --status SHA256SUMS); then
        say "the seed $seed/$seed_archive does not match its SHA256SUMS; building without it" >&2
        return 0
    fi
    say "unpacking the seed $seed/$seed_archive into $cache"
    tar -xJf "$seed/$seed_archive" -C "$cache" prefix stamps toolchain src
    if [ "$cache" != "$seed_cache" ]; then
        grep -rlIF "$seed_cache" "$cache/prefix" "$cache/toolchain" | while IFS= read -r file; do
            sed -i "s#$seed_cache#$cache#g" "$file"
        done
    fi
}

if ! mkdir -p "$cache" 2>/dev/null; then
    say "cannot create the cache folder $cache; set TOVRIN_MINGW_CACHE to a folder of yours" >&2
    exit 1
fi
# One run at a time builds into the cache.
exec 9>"$cache/lock"
if ! flock -n 9; then
    say "another build is using $cache; waiting for it"
    flock 9
fi
unpack_seed

if [ -z "$(missing_stamps)" ]; then
    say "cache complete in $prefix"
    report
    exit 0
fi

# The sources come from Debian (deb-src) and the host Qt's tools (moc, rcc,
# uic) from qt6-base-dev; installing needs root, as for install-deps.sh.
packages="g++-mingw-w64-x86-64-posix cmake ninja-build dpkg-dev qt6-base-dev qt6-base-dev-tools nasm"
missing=""
for pkg in $packages; do
    case "$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)" in
        *"install ok installed"*) ;;
        *) missing="$missing $pkg" ;;
    esac
done
need_src=no
if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ &&
   ! grep -qs '^deb-src ' /etc/apt/sources.list; then
    need_src=yes
fi
if [ -n "$missing" ] || [ "$need_src" = yes ]; then
    if [ "$(id -u)" -ne 0 ]; then
        say "needs root to install${missing:- nothing} and to add Debian's source packages (deb-src)" >&2
        exit 1
    fi
    if [ "$need_src" = yes ]; then
        say "adding Debian 12's source packages to apt"
        cat > /etc/apt/sources.list.d/tovrin-bookworm-src.sources <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
    fi
    export DEBIAN_FRONTEND=noninteractive
    apt-get update
    if [ -n "$missing" ]; then
        say "installing$missing"
        # shellcheck disable=SC2086
        apt-get install -y --no-install-recommends $missing
    fi
fi

mkdir -p "$cache/src" "$cache/build" "$cache/logs" "$cache/stamps" "$cache/toolchain" "$prefix"
# The libraries are configured with a copy of the toolchain file that lives
# as long as their build folders do.
cache_toolchain="$cache/toolchain/mingw-w64-x86_64.cmake"
cmp -s "$toolchain" "$cache_toolchain" || cp "$toolchain" "$cache_toolchain"

# Unpacks Debian's source package $1, its patches applied, into src/$1.
# A folder with only the package's licence files (from the seed) is not its
# source.
fetch() {
    if [ ! -f "$cache/src/$1/debian/rules" ]; then
        say "fetching the source package $1"
        rm -rf "$cache/src/$1.tmp" "$cache/src/$1"
        mkdir -p "$cache/src/$1.tmp"
        # apt checks the files against Debian's signed index; dpkg-source's
        # own warning that it has no key for the uploader's signature goes
        # to the log with the rest.
        if ! (cd "$cache/src/$1.tmp" && apt-get source --download-only "$1" &&
                dpkg-source -x ./*.dsc "$cache/src/$1") >"$cache/logs/$1-source.log" 2>&1 &&
           ! unpack_without_upstream_signature "$1" >>"$cache/logs/$1-source.log" 2>&1; then
            tail -n 20 "$cache/logs/$1-source.log" >&2
            say "fetching $1 failed; the whole log is $cache/logs/$1-source.log" >&2
            exit 1
        fi
        rm -rf "$cache/src/$1.tmp"
    fi
}

# A source package that patches of ours change: its folder names the
# patches applied to it, and one patched otherwise (by an older list, or the
# seed's, which names none) is fetched afresh, because a later patch may
# rewrite an earlier one's lines, so that no look at the text tells which
# are in. Its build folder goes too: a fresh file keeps the package's
# old time, which a kept build would take as older than its object. True
# when the source is fresh and wants its patches.
fetch_to_patch() {  # package patches build-name
    if [ "$(cat "$cache/src/$1/.tovrin-patches" 2>/dev/null)" = "$2" ]; then
        return 1
    fi
    rm -rf "$cache/src/$1" "$cache/build/$3"
    fetch "$1"
}

# Applies each of scripts/patches/<patch>.patch, in order, to the fresh
# source of package $1, then names them in its folder.
apply_patches() {  # package patches
    for patch_name in $2; do
        if ! patch -p1 -s -f -d "$cache/src/$1" <"$root/scripts/patches/$patch_name.patch"; then
            say "scripts/patches/$patch_name.patch does not apply to $1's source" >&2
            exit 1
        fi
    done
    printf '%s\n' "$2" >"$cache/src/$1/.tovrin-patches"
}

# Some mirrors lack the upstream author's signature (*.asc) that a .dsc
# lists beside the tarballs (mpg123's), so apt fetches the rest and
# dpkg-source refuses. The .dsc came through apt's signed index, so each
# file it names but the signature is checked against its SHA-256 here and
# the source unpacked without the signature.
unpack_without_upstream_signature() {
    # (Called where set -e does not hold: each step is checked.)
    (
        cd "$cache/src/$1.tmp" || exit 1
        dsc=$(ls ./*.dsc) || exit 1
        sed -n '/^Checksums-Sha256:/,/^[^ ]/s/^ \([0-9a-f]\{64\}\) [0-9]* \(.*\)$/\1  \2/p' "$dsc" >sums
        grep -q '\.asc$' sums || exit 1
        for file in $(sed -n 's/^[0-9a-f]*  //p' sums | grep '\.asc$'); do
            [ ! -e "$file" ] || exit 1
        done
        grep -v '\.asc$' sums | sha256sum --check --strict || exit 1
        grep -v '\.asc$' "$dsc" >unsigned.dsc || exit 1
        echo "unpacking $1 without its upstream signature, which the mirror lacks"
        rm -rf "$cache/src/$1"
        dpkg-source --no-check -x unsigned.dsc "$cache/src/$1"
    )
}

# Configures, builds and installs the source package $1 as $2 into the
# prefix; $targets, when set, names the only targets to build.
cmake_build() {
    package=$1
    name=$2
    shift 2
    log="$cache/logs/$name.log"
    dir="$cache/build/$name"
    # A kept build folder names the toolchain file it was configured with;
    # one from another checkout (CI's clone, a worktree) may be gone, so
    # every folder names the cache's own copy instead.
    if [ -f "$dir/CMakeCache.txt" ]; then
        find "$dir" -maxdepth 3 \( -name CMakeCache.txt -o -name CMakeSystem.cmake \) -exec \
            sed -i "s#[^\"=]*/mingw-w64-x86_64\.cmake#$cache_toolchain#g" {} +
    fi
    say "building $name (log: $log)"
    if ! {
        nice -n 19 cmake -S "$cache/src/$package" -B "$dir" -G Ninja \
            -DCMAKE_TOOLCHAIN_FILE="$cache_toolchain" -DCMAKE_BUILD_TYPE=Release \
            -DCMAKE_INSTALL_PREFIX="$prefix" "$@" &&
        # shellcheck disable=SC2086
        nice -n 19 cmake --build "$dir" --parallel "$jobs" ${targets:+--target $targets} &&
        cmake --install "$dir"
    } >"$log" 2>&1; then
        tail -n 30 "$log" >&2
        say "building $name failed; the whole log is $log" >&2
        exit 1
    fi
}

# Configures, builds and installs the autotools source package $1 as $2
# into the prefix, in a build folder of its own, with the cross compiler
# the toolchain file names; the folder $3 of the build (if not "") is
# skipped, by a Makefile that does nothing.
autotools_build() {
    package=$1
    name=$2
    skip=$3
    shift 3
    log="$cache/logs/$name.log"
    dir="$cache/build/$name"
    say "building $name (log: $log)"
    rm -rf "$dir"
    mkdir -p "$dir"
    if ! (
        cd "$dir" &&
        nice -n 19 "$cache/src/$package/configure" --prefix="$prefix" \
            CC=x86_64-w64-mingw32-gcc-posix CFLAGS=-O2 "$@" &&
        { [ -z "$skip" ] || printf 'all:\n\t@:\n.DEFAULT:\n\t@:\n' >"$skip/Makefile"; } &&
        nice -n 19 make -j"$jobs" &&
        make install
    ) >"$log" 2>&1; then
        tail -n 30 "$log" >&2
        say "building $name failed; the whole log is $log" >&2
        exit 1
    fi
}

# The codecs' and libsndfile's Find modules ask pkg-config first: they are
# to find the prefix's .pc files, not the host's (Debian's own codecs).
codec_build() {
    PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" PKG_CONFIG_PATH="" cmake_build "$@"
}

stamp() {
    seconds=$(( $(date +%s) - $2 ))
    load=$(cut -d' ' -f1-3 /proc/loadavg)
    {
        echo "seconds=$seconds"
        echo "summary=$((seconds / 60)) min $((seconds % 60)) s with $jobs jobs, finished $(date -u '+%Y-%m-%d %H:%M UTC') at load average $load${3:+ ($3)}"
        echo "options=$(options "$1")"
    } >"$cache/stamps/$1"
    say "$1 done in $((seconds / 60)) min $((seconds % 60)) s (load average $load)"
}

# A library linked against another built in this run is built again too,
# as it names that one's DLL and symbols.
rebuilt=""
needs() {
    case $1 in
    vorbis|flac) echo ogg ;;
    sndfile) echo "$codecs" ;;
    esac
}
stale_dependency() {
    for dep in $(needs "$1"); do
        case " $rebuilt " in *" $dep "*) echo "$dep"; return ;; esac
    done
}

for lib in $wanted; do
    stale=$(stale_dependency "$lib")
    [ -z "$stale" ] && built "$lib" && continue
    # A stamp with other options means a kept build folder: say that this
    # build's time is a rebuild's, not a first build's.
    again=""
    # (A stamp from the seed comes without its build folder: a first build.)
    if [ -f "$cache/stamps/$lib" ] && [ -f "$cache/build/$lib/CMakeCache.txt" ]; then
        again="rebuilt after a change of its options"
        [ -z "$stale" ] || again="rebuilt after $stale was"
    fi
    start=$(date +%s)
    targets=""
    # shellcheck disable=SC2046
    case $lib in
    qt)
        fetch qt6-base
        cmake_build qt6-base qt $(options qt)
        ;;
    portaudio)
        if fetch_to_patch portaudio19 "$portaudio_patches" portaudio; then
            # 19.6 builds WASAPI only with Visual Studio: its CMake file turns
            # it off otherwise, and the source includes the WASAPI headers for
            # MSVC only, with their names in Windows' capitals, falling back to
            # its own old copies of them, which no longer compile. MinGW-w64
            # has these headers itself, in lower case, for Vista and later.
            sed -i -e 's/^ *SET(PA_USE_WASAPI OFF)$/    OPTION(PA_USE_WASAPI "Enable support for WASAPI" ON)/' \
                -e '/wasapi\/mingw-include/d' \
                -e 's/_WIN32_WINNT=0x0501 WINVER=0x0501/_WIN32_WINNT=0x0600 WINVER=0x0600/' \
                "$cache/src/portaudio19/CMakeLists.txt"
            sed -i -e 's/^#if defined(_MSC_VER) && (_MSC_VER >= 1400)$/#if (defined(_MSC_VER) \&\& (_MSC_VER >= 1400)) || defined(__MINGW32__)/' \
                -e 's/<Avrt.h>/<avrt.h>/' -e 's/<Audioclient.h>/<audioclient.h>/' \
                -e 's/<functiondiscoverykeys.h>/<functiondiscoverykeys_devpkey.h>/' \
                "$cache/src/portaudio19/src/hostapi/wasapi/pa_win_wasapi.c"
            apply_patches portaudio19 "$portaudio_patches"
        fi
        cp "$wasapi_clock" "$cache/src/portaudio19/src/hostapi/wasapi/"
        # Only the DLL is installed.
        targets=portaudio
        cmake_build portaudio19 portaudio $(options portaudio)
        # Its install rule puts the DLL beside the import library.
        mkdir -p "$prefix/bin"
        mv -f "$prefix/lib/libportaudio.dll" "$prefix/bin/"
        # pa_win_wasapi.h, which it installs, includes this one, which it
        # does not: the program sets WASAPI's exclusive mode through it.
        cp "$cache/src/portaudio19/include/pa_win_waveformat.h" "$prefix/include/"
        ;;
    ogg)
        fetch libogg
        # Its export list names the DLL ogg.dll, which its CMake file names
        # libogg.dll: programs linked against it would ask Windows for a
        # DLL that is not there. The name is left to CMake.
        sed -i '/^LIBRARY/d' "$cache/src/libogg/win32/ogg.def"
        codec_build libogg ogg $(options ogg)
        ;;
    vorbis)
        fetch libvorbis
        # Its export lists open with a bare LIBRARY line, which MSVC's
        # linker takes and GNU ld refuses; the DLL's name comes from CMake.
        sed -i '/^LIBRARY/d' "$cache/src/libvorbis/win32/"*.def
        codec_build libvorbis vorbis $(options vorbis)
        ;;
    flac)
        fetch flac
        codec_build flac flac $(options flac)
        ;;
    opus)
        fetch opus
        # 1.3.1's release lacks the file that its CMakeLists includes to
        # default the build type, which the build sets anyway.
        [ -f "$cache/src/opus/opus_buildtype.cmake" ] ||
            echo '# The build type is given on the command line.' >"$cache/src/opus/opus_buildtype.cmake"
        codec_build opus opus $(options opus)
        ;;
    mpg123)
        fetch mpg123
        # Its CMake project lives apart from the autotools one.
        codec_build mpg123/ports/cmake mpg123 $(options mpg123)
        ;;
    sndfile)
        if fetch_to_patch libsndfile "$sndfile_patches" sndfile; then
            apply_patches libsndfile "$sndfile_patches"
        fi
        codec_build libsndfile sndfile $(options sndfile)
        ;;
    jpeg)
        fetch libjpeg-turbo
        cmake_build libjpeg-turbo jpeg $(options jpeg)
        ;;
    soxr)
        fetch libsoxr
        # Its CMake file writes soxr.pc everywhere but on Windows; MinGW's
        # build reads it through pkg-config as Linux does.
        sed -i 's/^elseif (NOT WIN32)$/else ()/' "$cache/src/libsoxr/src/CMakeLists.txt"
        cmake_build libsoxr soxr $(options soxr)
        ;;
    gsl)
        fetch gsl
        # Debian's source leaves out the manual's sources, so its doc
        # folder cannot build; the library is all that is wanted.
        autotools_build gsl gsl doc $(options gsl)
        ;;
    esac
    stamp "$lib" "$start" "$again"
    rebuilt="$rebuilt $lib"
done

say "cache complete in $prefix"
report
