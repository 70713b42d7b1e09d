#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test (unit, harness self-tests, end-to-end).
# The end-to-end tests start their own virtual display, window manager, session bus and test site.
# At the end: the ten slowest tests, the tries that failed and the wall time of the whole command.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VORDA_BUILD_DIR:-$root/build}"
started=$(date +%s)

"$root/scripts/install-deps.sh"
# An empty /.flatpak-info on the host makes GLib take every program for a sandboxed one: it asks
# the desktop portal for proxies, the network state and launches, and the test desktop's pages do
# not load. A sandbox helper run as root can leave such a file behind (a real sandbox's has
# content); it is removed, and said so.
if [ -f /.flatpak-info ] && [ ! -s /.flatpak-info ] && [ -z "${FLATPAK_ID:-}" ]; then
    echo "Removing an empty /.flatpak-info left on this machine: GLib would take every program for a sandboxed one"
    rm -f /.flatpak-info || echo "cannot remove /.flatpak-info: the end-to-end tests will not load their pages" >&2
fi
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo ${VORDA_CMAKE_ARGS:-}
cmake --build "$build" -j "$(nproc)"
cd "$build"
times="$build/test-times.txt"
: > "$times"
# Arguments are passed to both runs (for example -R to pick tests); a selection that leaves one
# of the two runs empty is not an error.
status=0
# Unit tests and the harness self-tests run once: a flaky one is a defect to fix, not to retry.
jobs="$(nproc)"
ctest --output-on-failure --timeout 600 --no-tests=ignore -j "$jobs" -LE '^e2e$' "$@" 2>&1 | tee -a "$times" ||
    status=$?
# End-to-end tests drive a real window manager and web engine; one retry absorbs a lost race
# with the virtual display, while a real fault still fails twice. They run as many at once as the
# machine has cores where each case gets a network namespace of its own (configuring says when not).
ctest --output-on-failure --timeout 600 --no-tests=ignore -j "$jobs" -L '^e2e$' --repeat until-pass:2 "$@" 2>&1 |
    tee -a "$times" || status=$?

# Where the time goes: every finished try ("12/76 Test #236: Name ....   Passed    4.92 sec"; a
# retry's line has no count in front).
echo
echo "The ten slowest tests:"
sed -nE 's/^ *[0-9/]* *Test +#[0-9]+: +([^ ]+) [ .*]*([A-Za-z]+)[^0-9]*([0-9.]+) sec$/\3 \1 \2/p' "$times" |
    sort -rn | awk 'NR <= 10 { printf "  %7.1f s  %s%s\n", $1, $2, ($3 == "Passed" ? "" : "  (" $3 ")") }'
failed=$(grep -E '^ *[0-9/]* *Test +#[0-9]+: .*\*\*\*' "$times" | grep -vc '\*\*\*Skipped' || true)
echo "Tries that failed (an end-to-end one is retried once): $failed"
echo "Wall time of the test command: $(( $(date +%s) - started )) s"
exit "$status"
