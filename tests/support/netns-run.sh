#!/bin/sh
# Runs one end-to-end test binary in a network namespace of its own. Each namespace has its own
# loopback, so the site port built into the test app builds is free in every one and test cases
# run side by side. A default route over the loopback makes the desktop's network monitor (and
# with it the page's navigator.onLine) report a network, as on a user's machine; traffic to any
# address but the loopback's has nowhere to go. (Test displays take numbers that no other test
# process holds, so their socket files in /tmp, which every namespace shares, never collide.)
# Needs root (or unprivileged user namespaces for unshare) and ip(8); the build checks both once
# and falls back to one case at a time.
set -e
exec unshare --net -- /bin/sh -c 'ip link set lo up && ip route add default dev lo && exec "$@"' vorda-netns "$@"
