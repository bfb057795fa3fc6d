#!/bin/sh
# Installs the Debian 12 packages that building, testing, benchmarking and
# regenerating the example need. Runs apt-get only when something is missing,
# so a second run on a ready machine does nothing.
set -eu

PACKAGES="
build-essential cmake ninja-build pkg-config git
clang libclang-rt-14-dev
qt6-base-dev qt6-l10n-tools
libsndfile1-dev libsoxr-dev portaudio19-dev libasound2-dev libjack-jackd2-dev libstb-dev
libgsl-dev
libturbojpeg0-dev libjpeg62-turbo-dev
libgtest-dev libgmock-dev libbenchmark-dev
fonts-wqy-zenhei
xvfb xdotool x11-apps imagemagick
chromium
x11-utils
libxtst-dev libfreetype-dev
espeak-ng sox opus-tools lame
pulseaudio pulseaudio-utils libpulse-dev libasound2-plugins jackd2
g++-mingw-w64-x86-64-posix wine64 locales googletest
dpkg-dev nasm zip unzip
python3 python3-pandas r-base-core
"

. "$(dirname "$0")/install-missing.sh"
# shellcheck disable=SC2086
install_missing install-deps $PACKAGES
