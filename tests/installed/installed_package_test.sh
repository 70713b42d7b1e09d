#!/usr/bin/env bash
# The Debian package as a user gets it: built by the README's package command for the test site,
# installed with apt into a fresh root of the Debian release this machine runs (Debian 12 or 13:
# the package names the library packages of the release it was built on; a chroot made with
# debootstrap, it shares this machine's network, so the test site on loopback is reachable),
# started from its launcher entry with `gio launch` on a virtual display and a session bus of its
# own, then removed with --purge.
#
#   installed_package_test.sh PROJECT_ROOT BUILD_DIR TEST_SITE CERT KEY PORT
#
# Needs root and debootstrap; without them it skips (exit 77) saying why, except with CI=true,
# where it fails. The minimal base root and the root with the test's own tools (virtual display,
# bus, X tools, gio) are made once per key of their inputs and kept in ~/.cache/vorda-installed-root;
# each run starts from a copy. Downloaded packages are kept there too.
set -euo pipefail
project=$1 build=$2 test_site=$3 cert=$4 key=$5 port=$6
app_id=example.vorda.Installed
executable=/usr/bin/vorda

# Each line with the seconds since the test began, to show where its time goes.
say() { echo "installed-package [+${SECONDS} s]: $*" >&2; }
skip() {
    if [ "${CI:-}" = true ]; then say "cannot run: $1 (CI must run this test)"; exit 1; fi
    say "skipped: $1"
    exit 77
}
fail() { say "FAILED: $*"; exit 1; }

[ "$(id -u)" = 0 ] || skip "making a root and chrooting into it needs root"
command -v debootstrap >/dev/null || skip "debootstrap is not installed"
command -v chroot >/dev/null || skip "chroot is not installed"

# ---- The roots ------------------------------------------------------------------------------
cache="${XDG_CACHE_HOME:-$HOME/.cache}/vorda-installed-root"
mkdir -p "$cache/archives/partial"
mirror="$(awk '/^URIs:/ { print $2; exit }' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)"
[ -n "$mirror" ] || mirror="$(awk '/^deb / { print $2; exit }' /etc/apt/sources.list 2>/dev/null || true)"
[ -n "$mirror" ] || skip "this machine names no Debian mirror in its apt sources"

run="$(mktemp -d "$cache/run.XXXXXX")"
root=""
site_pid=""
net_pid=""
package_pid=""
# Processes whose root is `root` (everything started in it), so that none outlives the test.
stop_root_processes() {
    [ -n "$root" ] || return 0
    local p
    for p in /proc/[0-9]*; do
        [ "$(readlink "$p/root" 2>/dev/null)" = "$root" ] && kill -KILL "${p#/proc/}" 2>/dev/null
    done
    return 0
}
unmount_root() {
    [ -n "$root" ] || return 0
    local m
    for m in var/cache/apt/archives dev proc sys; do
        mountpoint -q "$root/$m" 2>/dev/null && umount -l "$root/$m"
    done
    return 0
}
cleanup() {
    # The background package build, with the compilers it started (it leads a process group).
    [ -n "$package_pid" ] && kill -- "-$package_pid" 2>/dev/null
    stop_root_processes
    unmount_root
    [ -n "$site_pid" ] && kill "$site_pid" 2>/dev/null
    [ -n "$net_pid" ] && kill "$net_pid" 2>/dev/null
    # Never delete through a mount that is still there.
    if grep -q " $run/" /proc/mounts; then
        say "mounts are left under $run; not removing it"
    else
        rm -rf "$run"
    fi
    return 0
}
trap cleanup EXIT

# ---- The package, for the test site -------------------------------------------------------
# Built in the background while the roots are made, at the lowest priority: the end-to-end cases
# that run beside this test drive a real window manager and should not wait for the compiler.
# The package's build folder sits beside the test build's, with its build type and warnings, so
# that through the compiler cache only what differs (the site, the app id) is compiled again.
cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt" 2>/dev/null; }
build_type=$(cache_value CMAKE_BUILD_TYPE)
use_ccache=$(cache_value VORDA_CCACHE)
package_build="$(dirname "$build")/$(basename "$build")-installed-package"
mkdir -p "$package_build"
package_log="$package_build/package.log"
say "building the package in $package_build (log: $package_log)"
setsid nice -n 19 "$project/scripts/package-deb.sh" "$package_build" -DCMAKE_BUILD_TYPE="${build_type:-RelWithDebInfo}" \
    -DVORDA_WERROR="$(cache_value VORDA_WERROR)" -DVORDA_CCACHE="${use_ccache:-ON}" \
    -DVORDA_SITE_ORIGIN="https://localhost:$port" -DVORDA_APP_ID="$app_id" -DVORDA_DEV_TRUSTED_CERT="$cert" \
    >"$package_log" 2>&1 &
package_pid=$!
# The package once it is built, checked by Debian's own package checks: no errors (the warnings
# kept are listed in the README).
package() {
    wait "$package_pid" || { tail -n 40 "$package_log" >&2; fail "building the package failed"; }
    package_pid=""
    deb=$(tail -n 1 "$package_log")
    [ -f "$deb" ] || fail "the package command printed no package ($deb)"
    say "Depends: $(dpkg-deb -f "$deb" Depends)"
    # The manual page names every option.
    manual="$run/manual.1.gz"
    dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/man/man1/vorda.1.gz >"$manual" 2>/dev/null ||
        fail "the package has no manual page usr/share/man/man1/vorda.1.gz"
    if command -v man >/dev/null; then
        page=$(MANWIDTH=100 man -l "$manual" 2>/dev/null)
    else
        page=$(gzip -dc "$manual")
    fi
    # Matched in the shell: a pipe into `grep -q` can end the writer early (SIGPIPE under pipefail).
    for option in --hidden --quit --help --profile --remove-profile; do
        case "$page" in
            *"$option"*) ;;
            *) fail "the manual page does not name $option" ;;
        esac
    done
    if command -v lintian >/dev/null; then
        lintian_log="$run/lintian.log"
        lintian --fail-on error "$deb" >"$lintian_log" 2>&1 || { cat "$lintian_log" >&2; fail "lintian reports errors in $deb"; }
        cat "$lintian_log" >&2
        ! grep -q "no-manual-page" "$lintian_log" || fail "lintian finds no manual page for the executable"
        for tag in copyright-without-copyright-notice extended-description-line-too-long; do
            ! grep -q "$tag" "$lintian_log" || fail "lintian reports $tag"
        done
    else
        [ "${CI:-}" = true ] && fail "lintian is not installed"
        say "lintian is not installed: the package's checks are left out"
    fi
}

# ---- Making and entering the roots ------------------------------------------------------------
mount_root() {
    root=$1
    cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
    rm -f "$root/etc/apt/sources.list"
    cp -a /etc/apt/sources.list.d/debian.sources "$root/etc/apt/sources.list.d/" 2>/dev/null ||
        cp /etc/apt/sources.list "$root/etc/apt/"
    # A /dev of its own (the few devices a desktop program opens, its own pseudo-terminals and a
    # shared-memory folder the user may write), so that nothing mounted in it reaches the host's.
    mount -t tmpfs -o mode=755 tmpfs "$root/dev"
    local node
    for node in null zero full random urandom tty; do
        touch "$root/dev/$node"
        mount --bind "/dev/$node" "$root/dev/$node"
    done
    mkdir -m 1777 "$root/dev/shm"
    mkdir "$root/dev/pts"
    mount -t devpts -o newinstance,ptmxmode=0666 devpts "$root/dev/pts"
    ln -s pts/ptmx "$root/dev/ptmx"
    mount -t proc proc "$root/proc"
    mount --bind /sys "$root/sys"
    mount --bind "$cache/archives" "$root/var/cache/apt/archives"
}
in_root() {
    chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"
}

# The roots are kept under a key of what makes them (the suite, the mirror, the tools, and how
# they are made): a change to any of these makes new ones, and the old ones are removed.
# The release this machine runs, whose library packages the package was built against.
suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
[ -n "$suite" ] || skip "this machine's /etc/os-release names no release"
# The test's own tools, none of which the package brings: a virtual display, a session bus, X
# window inspection and gio.
tools="xvfb dbus x11-utils libglib2.0-bin"
root_recipe=2  # raise when the way the roots are made below changes
root_key=$(printf '%s\n' "$suite" "$mirror" "$tools" "$root_recipe" | sha256sum | cut -c1-16)
for old in "$cache"/base-* "$cache"/tools-* "$cache/base" "$cache/tools"; do
    case "$old" in
    "$cache/base-$root_key" | "$cache/tools-$root_key") ;;
    *) [ -d "$old" ] && ! grep -q " $old/" /proc/mounts && { say "removing an outdated root: $old"; rm -rf "$old"; } ;;
    esac
done
base="$cache/base-$root_key"
tools_root="$cache/tools-$root_key"
if [ ! -x "$base/bin/bash" ]; then
    say "making the base root with debootstrap (once for key $root_key)"
    rm -rf "$base.tmp"
    debootstrap --variant=minbase "$suite" "$base.tmp" "$mirror" >"$cache/debootstrap.log" 2>&1 ||
        fail "debootstrap failed (see $cache/debootstrap.log)"
    mv "$base.tmp" "$base"
else
    say "reusing the base root of key $root_key"
fi
if [ ! -x "$tools_root/usr/bin/Xvfb" ]; then
    say "adding the test's tools to a copy of the base root (once for key $root_key)"
    rm -rf "$tools_root.tmp"
    cp -a "$base" "$tools_root.tmp"
    mount_root "$tools_root.tmp"
    in_root apt-get update -q >/dev/null
    # shellcheck disable=SC2086
    in_root apt-get install -y -q --no-install-recommends $tools >"$cache/tools.log" 2>&1 ||
        fail "installing the test tools failed (see $cache/tools.log)"
    in_root useradd -m -s /bin/sh tester
    stop_root_processes
    unmount_root
    root=""
    mv "$tools_root.tmp" "$tools_root"
fi

package
say "copying the root"
cp -a "$tools_root" "$run/root"
mount_root "$run/root"

# ---- Install ----------------------------------------------------------------------------------
cp "$deb" "$root/tmp/"
deb_name=$(basename "$deb")
say "installing $deb_name with apt"
in_root apt-get update -q >/dev/null
# Without the recommended packages: what the package depends on must be enough to run it.
in_root apt-get install -y -q --no-install-recommends "/tmp/$deb_name" >"$run/install.log" 2>&1 ||
    { cat "$run/install.log" >&2; fail "apt-get install ./$deb_name failed"; }
in_root dpkg -L vorda-desktop >"$run/files"

entry=/usr/share/applications/$app_id.desktop
for f in "$executable" "$entry" "/usr/share/metainfo/$app_id.metainfo.xml" \
         "/usr/share/icons/hicolor/scalable/apps/$app_id.svg" "/usr/share/icons/hicolor/48x48/apps/$app_id.png" \
         /usr/share/locale/de/LC_MESSAGES/vorda-desktop.mo /usr/lib/x86_64-linux-gnu/vorda-desktop/vorda-media-plugins; do
    [ -e "$root$f" ] || fail "$f is not installed"
done
# The icon under the app id, under the executable's name (what notifications name) and the
# attention icon the panel item names, at every size.
for name in "$app_id" "$(basename "$executable")" "$app_id-attention"; do
    for size in 16x16 32x32 48x48 64x64 128x128 256x256; do
        [ -e "$root/usr/share/icons/hicolor/$size/apps/$name.png" ] || fail "the icon $name is not installed at $size"
    done
    [ -e "$root/usr/share/icons/hicolor/scalable/apps/$name.svg" ] || fail "the icon $name is not installed scalable"
done
grep -qx "Exec=$executable %u" "$root$entry" || fail "the launcher entry does not start $executable: $(grep ^Exec= "$root$entry")"
# The desktop database (refreshed by desktop-file-utils' trigger) maps the scheme to the entry.
grep -q "x-scheme-handler/vorda=.*$app_id.desktop" "$root/usr/share/applications/mimeinfo.cache" ||
    fail "the desktop database does not know the entry as the vorda:// handler"

# ---- Start from the launcher entry --------------------------------------------------------------
site_root="$run/site"
mkdir -p "$site_root"
printf '%s\n' '<!doctype html><html><head><title>Installed</title></head><body>Installed</body></html>' \
    >"$site_root/app.html"
# The site and the app meet in a network namespace of their own with only loopback, held by a
# sleeper: the port is this test's even when another run on the machine (another build's test,
# another root's) holds the same port on the machine's own loopback, as happened with two runs
# side by side. Installing needed the machine's network; nothing from here on does.
command -v unshare >/dev/null && command -v nsenter >/dev/null && command -v ip >/dev/null ||
    fail "unshare, nsenter and ip are needed for the test's own network"
unshare --net /bin/bash -c 'ip link set lo up && : >"$1" && exec sleep 100000' net-holder "$run/net-ready" &
net_pid=$!
for _ in $(seq 100); do [ -e "$run/net-ready" ] && break; sleep 0.1; done
[ -e "$run/net-ready" ] || fail "the test's network namespace did not come up"
in_net() { nsenter --net="/proc/$net_pid/ns/net" "$@"; }
# Not through the function: started in the background, $! is then the site itself (nsenter
# enters the namespace and becomes the program).
nsenter --net="/proc/$net_pid/ns/net" "$test_site" --cert "$cert" --key "$key" --port "$port" --root "$site_root" --log "$run/site.log" >"$run/site.out" 2>&1 &
site_pid=$!
for _ in $(seq 100); do grep -q READY "$run/site.out" 2>/dev/null && break; sleep 0.1; done
grep -q READY "$run/site.out" || fail "the test site did not start: $(cat "$run/site.out")"

cat >"$root/tmp/session.sh" <<'SESSION'
#!/bin/sh
# Runs as the user: a virtual display, a session bus, and the app started from its entry.
set -eu
entry=$1
Xvfb :71 -nolisten tcp -screen 0 1600x1000x24 >/tmp/xvfb.log 2>&1 &
i=0
while [ ! -e /tmp/.X11-unix/X71 ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
export DISPLAY=:71
DBUS_SESSION_BUS_ADDRESS=$(dbus-daemon --session --fork --print-address=1)
export DBUS_SESSION_BUS_ADDRESS
export XDG_DATA_HOME="$HOME/.local/share" XDG_CONFIG_HOME="$HOME/.config"
gio launch "$entry"
# The window titled as the product, then its class.
i=0
window=""
while [ -z "$window" ] && [ $i -lt 300 ]; do
    window=$(xwininfo -root -tree | awk '/"VORDA"/ { print $1; exit }')
    [ -n "$window" ] || sleep 0.1
    i=$((i + 1))
done
[ -n "$window" ] || { echo "no window" >&2; exit 1; }
xprop -id "$window" WM_CLASS
SESSION
chmod 755 "$root/tmp/session.sh"
say "starting the app with gio launch"
in_net chroot "$root" /usr/bin/env -i PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 \
    /usr/sbin/runuser -u tester -- /usr/bin/env HOME=/home/tester /tmp/session.sh "$entry" >"$run/session.out" 2>&1 ||
    { cat "$run/session.out" >&2; fail "the app's window did not open"; }
wm_class=$(sed -n 's/^WM_CLASS(STRING) = //p' "$run/session.out")
startup_class=$(sed -n 's/^StartupWMClass=//p' "$root$entry")
case "$wm_class" in
*"\"$startup_class\""*) ;;
*) fail "the window's class ($wm_class) is not the entry's StartupWMClass ($startup_class)" ;;
esac

# The window loads the site's first page.
for _ in $(seq 300); do grep -q '"path":"/app"' "$run/site.log" 2>/dev/null && break; sleep 0.1; done
grep -q '"path":"/app"' "$run/site.log" || fail "the site never saw /app; site log: $(cat "$run/site.log" 2>/dev/null)"

# The deep-link handler entry the app writes at start names the installed executable.
handler="$root/home/tester/.local/share/applications/vorda-handler.desktop"
for _ in $(seq 300); do [ -f "$handler" ] && break; sleep 0.1; done
[ -f "$handler" ] || fail "the app wrote no handler entry"
exec_line=$(grep '^Exec=' "$handler")
case "$exec_line" in
"Exec=$executable "* | "Exec=\"$executable\" "*) ;;
*) fail "the handler entry does not start $executable: $exec_line" ;;
esac
say "window class $wm_class, handler $exec_line"
# The media framework's plugin list is made beside the installed module's helper, into the
# profile's own cache folder, a moment after the first page.
for _ in $(seq 300); do compgen -G "$root/home/tester/.cache/*/gstreamer-1.0/registry.*.bin" >/dev/null && break; sleep 0.1; done
compgen -G "$root/home/tester/.cache/*/gstreamer-1.0/registry.*.bin" >/dev/null ||
    fail "no media plugin list was made in the profile's cache folder: $(cd "$root/home/tester" && find .cache -maxdepth 3 2>/dev/null | tr '\n' ' ')"
stop_root_processes

# ---- Remove -----------------------------------------------------------------------------------
in_root apt-get remove --purge -y -q vorda-desktop >"$run/remove.log" 2>&1 ||
    { cat "$run/remove.log" >&2; fail "apt-get remove --purge failed"; }
left=""
while IFS= read -r f; do
    [ -z "$f" ] && continue
    # Folders the package shares with others stay; its own files and folders go.
    if [ -f "$root$f" ] || [ -L "$root$f" ]; then left+=" $f"; fi
done <"$run/files"
for d in /usr/lib/x86_64-linux-gnu/vorda-desktop /usr/share/doc/vorda-desktop; do
    [ -e "$root$d" ] && left+=" $d"
done
# Nothing named after the package or the app in the system folders, and no cache that still
# names the app (the desktop database, the icon cache).
left+=" $(cd "$root" && find usr etc opt var/lib -xdev \( -iname '*vorda*' -o -name "*$app_id*" \) -print 2>/dev/null | tr '\n' ' ')"
for cache_file in usr/share/applications/mimeinfo.cache usr/share/icons/hicolor/icon-theme.cache; do
    [ -f "$root/$cache_file" ] && grep -q "$app_id" "$root/$cache_file" && left+=" /$cache_file"
done
left=$(echo "$left" | xargs)
[ -z "$left" ] || fail "left behind after purge: $left"
# The user's own data stays in the user's folders.
[ -f "$handler" ] || fail "the user's handler entry went with the package"
say "installed, started from its entry, removed: nothing left in the system folders"
