#!/usr/bin/env bash
# Installs what building, testing and the demo need, from Debian's packages.
set -euo pipefail

packages=(
    build-essential cmake pkg-config clang libclang-rt-dev ccache lld
    libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev libglib2.0-dev libglib2.0-bin
    nlohmann-json3-dev libicu-dev libbrotli-dev libgdk-pixbuf-2.0-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    xvfb xauth openbox xdotool x11-utils x11-apps imagemagick dunst
    dbus dbus-daemon xdg-utils desktop-file-utils openssl ca-certificates
    procps curl
    # Spell checking in text fields: the engine's checker and the system's dictionaries.
    libenchant-2-2 hunspell-en-us
    # The Debian package: dpkg-shlibdeps and file for CPack, its checks, and the fresh root the
    # installed-package test makes.
    dpkg-dev file lintian appstream debootstrap
    # The web content sandbox: the engine starts its web process through these; weston is the
    # headless Wayland compositor of the end-to-end tests.
    bubblewrap xdg-dbus-proxy weston
    # Each end-to-end case in a network namespace of its own (unshare comes with util-linux).
    iproute2 util-linux
    # The app's translations (msgfmt, xgettext), and the German locale the tests start it in.
    gettext locales
    # A sound server with a null output, so that the media end-to-end case plays without a sound card.
    pulseaudio
    # Real desktop components beside the fakes: a notification server and a panel with a status
    # tray, and the accessibility bus (with its library, for the tests' reader of the tree).
    xfce4-notifyd xfce4-panel at-spi2-core libatspi2.0-dev
)

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo_cmd=()
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get update -q
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The tests start the app in German; a fresh system has no locale but C.
if ! locale -a 2>/dev/null | grep -ix 'de_DE.utf8' >/dev/null; then
    sudo_cmd=()
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    "${sudo_cmd[@]}" localedef -i de_DE -c -f UTF-8 de_DE.UTF-8
fi
