#!/usr/bin/env bash
# Installs what is needed, builds the app for the demo site, serves the site over HTTPS on
# loopback and opens the app on it. With a display the real window opens (close it to end);
# without one the demo runs on a virtual display, drives the main flows and saves a screenshot.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VORDA_BUILD_DIR:-$root/build}"

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j "$(nproc)" --target vorda-demo vorda-test-site vorda-demo-driver
exec "$build/tools/demo/vorda-demo-driver" --build "$build" --site-root "$root/tools/demo-site" "$@"
