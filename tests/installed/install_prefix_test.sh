#!/usr/bin/env bash
# `cmake --install` of this build into a fresh prefix, that prefix's share folder first in
# XDG_DATA_DIRS: the icon names the app gives the desktop resolve in the icon theme at every
# size: the launcher entry's Icon, the executable's name (what notifications name as their
# icon) and the attention icon the panel item names (the entry's Icon with "-attention").
#
#   install_prefix_test.sh BUILD_DIR LOOKUP_TOOL
set -euo pipefail
build=$1 lookup=$2
prefix=$(mktemp -d /tmp/vorda-install.XXXXXX)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >"$prefix.log" 2>&1 || { cat "$prefix.log" >&2; rm -f "$prefix.log"; exit 1; }
rm -f "$prefix.log"
entry=$(ls "$prefix"/share/applications/*.desktop)
icon=$(sed -n 's/^Icon=//p' "$entry")
executable=$(basename "$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")")
[ -x "$prefix/bin/$executable" ] || { echo "the entry starts $executable, which is not installed" >&2; exit 1; }
echo "entry $(basename "$entry"): Icon=$icon, executable $executable"
# The scalable icons beside the sizes.
for name in "$icon" "$executable" "$icon-attention"; do
    [ -f "$prefix/share/icons/hicolor/scalable/apps/$name.svg" ] || { echo "no scalable icon $name" >&2; exit 1; }
done
XDG_DATA_DIRS="$prefix/share:${XDG_DATA_DIRS:-/usr/local/share:/usr/share}" \
    "$lookup" "$prefix/share/icons/hicolor" 16,32,48,64,128,256 "$icon" "$executable" "$icon-attention"
