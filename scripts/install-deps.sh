#!/bin/sh
# Installs the Debian packages Tolchat needs to build, test and run, but only
# those that are missing, so a second run costs a few dpkg queries.
# `install-deps.sh screenshots` adds what scripts/screenshots.sh drives the windows with,
# `install-deps.sh package` what `make package` packs and checks with.
# `install-deps.sh fuzz` adds the compiler and runtime that only `make fuzz` needs.
set -eu

PACKAGES="cmake ninja-build g++ make pkg-config clang-format
qt6-base-dev qt6-base-dev-tools qt6-svg-dev libqt6svg6 qt6-qpa-plugins qt6-translations-l10n
libxxhash-dev libgl-dev libxcb1-dev fonts-liberation2 fonts-dejavu-core xdg-utils xvfb dbus-daemon"
# The tests that run two copies under a real window manager, and read its window states.
PACKAGES="$PACKAGES openbox x11-utils"
# Arguments name the Makefile targets that need more than building and testing.
for target in "$@"; do
    case "$target" in
    screenshots) PACKAGES="$PACKAGES xdotool imagemagick iproute2" ;;
    # The .deb and the checks of the desktop files that go into it.
    package) PACKAGES="$PACKAGES dpkg-dev file appstream desktop-file-utils man-db" ;;
    fuzz) PACKAGES="$PACKAGES clang libclang-rt-dev" ;;
    *) echo "install-deps.sh: no packages listed for '$target'" >&2; exit 2 ;;
    esac
done

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing="$missing $p"
    fi
done
[ -z "$missing" ] && exit 0

echo "Installing missing packages:$missing"
if [ "$(id -u)" -eq 0 ]; then
    SUDO=""
else
    SUDO="sudo"
fi
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get update
# shellcheck disable=SC2086
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $missing
