#!/bin/sh
# Installs the Debian packages Tolchat needs to build, test and run, but only
# those that are missing, so a second run costs a few dpkg queries.
# With the argument `fuzz` it installs what the fuzz build needs instead.
set -eu

PACKAGES="cmake ninja-build g++ make pkg-config clang-format
qt6-base-dev qt6-base-dev-tools qt6-svg-dev libqt6svg6 qt6-qpa-plugins
libgl-dev libxcb1-dev fonts-liberation2 fonts-dejavu-core xdg-utils xvfb"
# `install-deps.sh fuzz`: the compiler and runtime that only `make fuzz` needs.
if [ "${1:-}" = fuzz ]; then
    PACKAGES="clang libclang-rt-dev"
fi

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
