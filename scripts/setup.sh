#!/usr/bin/env bash
# Installs every Debian package the build, the program and the tests need.
# Idempotent: only missing packages are installed. Waits for the package lock.
set -euo pipefail

packages=(
  # build
  cmake g++ ninja-build pkg-config xxd ccache
  dpkg-dev xz-utils  # unpack the toolkit's source package
  python3  # generates the interface text catalogue from qv-launcher/i18n
  libsdl2-dev libstb-dev libfreetype-dev libgl-dev libegl-dev libcairo2-dev libicu-dev
  fonts-inter fonts-noto-cjk fonts-noto-cjk-extra fonts-hack fonts-symbola
  libssl-dev openssl ca-certificates libcurl4-openssl-dev libboost-dev
  libngtcp2-dev libngtcp2-crypto-gnutls-dev libgnutls28-dev nlohmann-json3-dev libacl1-dev libidn2-dev
  libsystemd-dev  # sd-bus, for the status item
  libgtest-dev libgmock-dev libbenchmark-dev librapidcheck-dev
  # tests and the windowless start
  xvfb xdotool imagemagick x11-apps xauth x11-utils libx11-dev
  libgl1-mesa-dri libglx-mesa0 libegl-mesa0 acl procps
  dbus-daemon  # a private session bus for the status item's tests
  gpg gpg-agent  # sign the archives the toolkit fetch's test serves
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get -o DPkg::Lock::Timeout=600 update -q
  $sudo apt-get install -y -q --no-install-recommends -o DPkg::Lock::Timeout=600 "${missing[@]}"
fi

# The interface toolkit, from Debian's own source package of the version Debian ships,
# unpacked into .deps/ (CMake compiles it with 32-bit glyph codes).
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/fetch_toolkit_source.sh" "$root/.deps"
