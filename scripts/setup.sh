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
  libgtest-dev libgmock-dev libbenchmark-dev
  # tests and the windowless start
  xvfb xdotool imagemagick x11-apps xauth x11-utils libx11-dev
  libgl1-mesa-dri libglx-mesa0 libegl-mesa0 acl procps
  dbus-daemon  # a private session bus for the status item's tests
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
# unpacked into .deps/ (CMake compiles it with 32-bit glyph codes). apt checks the
# package against the archive's signed index; the lists and the source list are our own,
# so the machine's apt configuration stays as it is.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
imgui_version="1.86+ds-1"
imgui_dir="$root/.deps/imgui-$imgui_version"
if [ ! -f "$imgui_dir/imgui.cpp" ]; then
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
  mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/src"
  echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main" \
    >"$work/sources.list"
  apt_own=(-q -o Dir::Etc::sourcelist="$work/sources.list" -o Dir::Etc::sourceparts=- -o Dir::State::Lists="$work/lists"
    -o Dir::Cache="$work/cache" -o APT::Sandbox::User="$(id -un)")
  echo "Fetching the toolkit's source package (imgui $imgui_version)"
  apt-get "${apt_own[@]}" update >/dev/null
  (cd "$work/src" && apt-get "${apt_own[@]}" source --download-only "imgui=$imgui_version" >/dev/null)
  mkdir -p "$root/.deps"
  rm -rf "$imgui_dir.tmp"
  dpkg-source -x "$work/src/imgui_$imgui_version.dsc" "$imgui_dir.tmp" >/dev/null 2>&1
  mv "$imgui_dir.tmp" "$imgui_dir"
  rm -f "$root/.deps/"*.tar.*
fi
