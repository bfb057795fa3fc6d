#!/bin/sh
# Cross-compiles the libraries that need neither Qt nor sound (support,
# taskfiles, task) and their tests for 64-bit Windows with MinGW-w64, then
# runs the tests under Wine twice: with the ANSI code page 950 (Traditional
# Chinese, Big5) and with 1252 (Western). Installs what is missing first.
# TOVRIN_WERROR=ON turns warnings into errors (CI sets it).
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
build="$root/build-windows"
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver

. scripts/install-missing.sh
install_missing test-windows g++-mingw-w64-x86-64-posix wine64 locales googletest cmake ninja-build

launcher=""
if command -v ccache >/dev/null; then
    launcher="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache"
fi
# shellcheck disable=SC2086
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_CROSSCOMPILING_EMULATOR="$wine" \
    -DTOVRIN_CORE_ONLY=ON -DTOVRIN_GTEST_SOURCE_DIR=/usr/src/googletest \
    -DTOVRIN_WERROR="${TOVRIN_WERROR:-OFF}" $launcher

# Wine takes the ANSI code page from the locale: zh_TW.UTF-8 gives 950,
# C.UTF-8 gives 1252. The Chinese locale is made here when the system lacks
# it, into the build folder, so that nothing outside it changes.
chinese=zh_TW.UTF-8
chinese_path=""
if ! locale -a 2>/dev/null | grep -qix 'zh_TW.utf-\{0,1\}8'; then
    chinese_path="$build/locales"
    if [ ! -d "$chinese_path/$chinese" ]; then
        mkdir -p "$chinese_path"
        localedef -i zh_TW -f UTF-8 "$chinese_path/$chinese" || true
    fi
    if [ ! -f "$chinese_path/$chinese/LC_CTYPE" ]; then
        echo "test-windows: cannot make the locale $chinese" >&2
        exit 1
    fi
fi

# A prefix of its own, made once; its server stays up between the many short
# test programs and is stopped at the end.
export WINEPREFIX="$build/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
"$wineserver" -p 2>/dev/null || true  # fails only when one already runs
trap '"$wineserver" -k 2>/dev/null || true' EXIT
"$wine" wineboot --init >/dev/null 2>&1 || true

cmake --build "$build"

echo "test-windows: code page 950 ($chinese)"
if [ -n "$chinese_path" ]; then
    LOCPATH="$chinese_path" LC_ALL="$chinese" TOVRIN_EXPECTED_CODE_PAGE=950 \
        ctest --test-dir "$build" --output-on-failure
else
    LC_ALL="$chinese" TOVRIN_EXPECTED_CODE_PAGE=950 ctest --test-dir "$build" --output-on-failure
fi
echo "test-windows: code page 1252 (C.UTF-8)"
LC_ALL=C.UTF-8 TOVRIN_EXPECTED_CODE_PAGE=1252 ctest --test-dir "$build" --output-on-failure
