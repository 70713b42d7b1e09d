#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test (unit, harness self-tests, end-to-end).
# The end-to-end tests start their own virtual display, window manager, session bus and test site.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VORDA_BUILD_DIR:-$root/build}"

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo ${VORDA_CMAKE_ARGS:-}
cmake --build "$build" -j "$(nproc)"
cd "$build"
# Arguments are passed to both runs (for example -R to pick tests); a selection that leaves one
# of the two runs empty is not an error.
status=0
# Unit tests and the harness self-tests run once: a flaky one is a defect to fix, not to retry.
ctest --output-on-failure --timeout 600 --no-tests=ignore -LE '^e2e$' "$@" || status=$?
# End-to-end tests drive a real window manager and web engine; one retry absorbs a lost race
# with the virtual display, while a real fault still fails twice.
ctest --output-on-failure --timeout 600 --no-tests=ignore -L '^e2e$' --repeat until-pass:2 "$@" || status=$?
exit "$status"
