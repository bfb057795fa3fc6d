#!/bin/sh
# Cross-compiles the libraries that need neither Qt nor sound (support,
# taskfiles, task) and their tests for 64-bit Windows with MinGW-w64, then
# runs the tests under Wine twice: with the ANSI code page 950 (Traditional
# Chinese, Big5) and with 1252 (Western); then those of the response log
# with 1251 (Cyrillic). Installs what is missing first.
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
# ru_RU.UTF-8 1251, C.UTF-8 1252. A locale that the system lacks is made
# here, into the build folder, so that nothing outside it changes.
locales="$build/locales"
# Prints what LOCPATH must be for locale $1 (empty: the system has it).
locale_path() {
    if locale -a 2>/dev/null | grep -qix "$(echo "$1" | sed 's/UTF-8$/utf-\\{0,1\\}8/')"; then
        return
    fi
    if [ ! -d "$locales/$1" ]; then
        mkdir -p "$locales"
        localedef -i "${1%%.*}" -f UTF-8 "$locales/$1" >&2 || true
    fi
    if [ ! -f "$locales/$1/LC_CTYPE" ]; then
        echo "test-windows: cannot make the locale $1" >&2
        exit 1
    fi
    echo "$locales"
}
chinese=zh_TW.UTF-8
chinese_path=$(locale_path "$chinese")
cyrillic=ru_RU.UTF-8
cyrillic_path=$(locale_path "$cyrillic")

# A prefix of its own, made once; its server stays up between the many short
# test programs and is stopped at the end.
export WINEPREFIX="$build/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
"$wineserver" -p 2>/dev/null || true  # fails only when one already runs
trap '"$wineserver" -k 2>/dev/null || true' EXIT
"$wine" wineboot --init >/dev/null 2>&1 || true

cmake --build "$build"

# ctest under locale $1 with its LOCPATH $2 (may be empty), expecting code
# page $3; the rest goes to ctest.
run_at() {
    locale=$1 path=$2 code_page=$3
    shift 3
    echo "test-windows: code page $code_page ($locale)"
    if [ -n "$path" ]; then
        LOCPATH="$path" LC_ALL="$locale" TOVRIN_EXPECTED_CODE_PAGE="$code_page" \
            ctest --test-dir "$build" --output-on-failure "$@"
    else
        LC_ALL="$locale" TOVRIN_EXPECTED_CODE_PAGE="$code_page" ctest --test-dir "$build" --output-on-failure "$@"
    fi
}
run_at "$chinese" "$chinese_path" 950
run_at C.UTF-8 "" 1252
# Any other code page is the PC's own as well: the log's tests at a third.
run_at "$cyrillic" "$cyrillic_path" 1251 -R '^(windows_tests|taskfiles_tests)$'
