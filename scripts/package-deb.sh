#!/bin/sh
# Builds the Debian package of the app for one site and prints its path:
#   scripts/package-deb.sh [build folder] [-DVORDA_SITE_ORIGIN=... -DVORDA_APP_ID=... ...]
# The folder defaults to build-deb; the settings are those of any build (README, "Building for a
# site"). The build type defaults to Release.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build-deb"}
[ $# -gt 0 ] && shift
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
      -DVORDA_BUILD_TESTS=OFF -DVORDA_BUILD_BENCH=OFF "$@" >&2
cmake --build "$build" -j"$(nproc)" --target package >&2
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
ls "$build"/vorda-desktop_"$version"_*.deb
