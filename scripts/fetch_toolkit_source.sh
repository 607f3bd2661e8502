#!/usr/bin/env bash
# Fetches Debian's own source package of the interface toolkit (the version Debian 12
# ships) and unpacks it into DEST/imgui-VERSION, from the archives this machine's apt is
# configured with: their addresses (a mirror or a proxy among them), suites, components
# and keys, as source entries. apt checks the package against the archive's signed
# index. The lists and the cache are our own, so the machine's apt state and
# configuration stay as they are, and the machine's update hooks do not run.
#   scripts/fetch_toolkit_source.sh DEST
# Ends with one sentence of ours when the package cannot be had.
set -euo pipefail
package="imgui"
version="1.86+ds-1"
dest="${1:?usage: fetch_toolkit_source.sh DEST}"
out="$dest/$package-$version"
[ -f "$out/imgui.cpp" ] && exit 0

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/src" "$work/sources.list.d"

fail() {
  # apt's own errors first, for whoever wants the detail; ours is the last line.
  if [ -s "$work/apt.log" ]; then grep -E '^(E|W|Err):' "$work/apt.log" | head -n 8 | sed 's/^/  apt: /' >&2 || true; fi
  echo "Could not fetch Debian's source package $package $version, which the build needs: $1." >&2
  exit 1
}

# Where this machine's apt reads its sources (APT_CONFIG, when set, says otherwise).
eval "$(apt-config shell sourcelist Dir::Etc::sourcelist/f sourceparts Dir::Etc::sourceparts/d)"
sourcelist="${sourcelist:-/etc/apt/sources.list}"
sourceparts="${sourceparts:-/etc/apt/sources.list.d/}"

# Each binary entry becomes the source entry of the same archive. One-line files keep
# their options ([signed-by=...] among them); deb822 files keep every field, a key
# written inline too, and only their Types change.
one_line_to_source() {
  awk '
    /^[ \t]*deb-src[ \t]/ { print; next }
    /^[ \t]*deb[ \t]/ { sub(/deb/, "deb-src"); print; next }
  ' "$1"
}
deb822_to_source() {
  awk '
    tolower($0) ~ /^types:/ {
      n = split(substr($0, 7), types, /[ \t]+/)
      wanted = 0
      for (i = 1; i <= n; i++) if (types[i] == "deb" || types[i] == "deb-src") wanted = 1
      print (wanted ? "Types: deb-src" : $0)
      next
    }
    { print }
  ' "$1"
}
entries=0
if [ -f "$sourcelist" ]; then
  one_line_to_source "$sourcelist" >"$work/sources.list"
  entries=$((entries + $(grep -c . "$work/sources.list" || true)))
fi
if [ -d "$sourceparts" ]; then
  for f in "$sourceparts"/*; do
    # apt reads only these two kinds of file there, and so do we.
    case "$f" in
      *.list)
        one_line_to_source "$f" >"$work/sources.list.d/$(basename "$f")"
        entries=$((entries + $(grep -c . "$work/sources.list.d/$(basename "$f")" || true))) ;;
      *.sources)
        deb822_to_source "$f" >"$work/sources.list.d/$(basename "$f")"
        entries=$((entries + $(grep -c -i '^types: deb-src' "$work/sources.list.d/$(basename "$f")" || true))) ;;
    esac
  done
fi
[ "$entries" -gt 0 ] ||
  fail "this machine's apt sources ($sourcelist, $sourceparts) name no archive to take it from"

# The machine's update hooks (a desktop's package service among them, run as whoever
# updates) are for updates of its own lists. -o can only add to a list; a configuration
# file read after the machine's empties it.
printf '#clear APT::Update::%s;\n' Pre-Invoke Post-Invoke Post-Invoke-Success Post-Invoke-Stats >"$work/no-hooks.conf"
apt_own=(-q -c "$work/no-hooks.conf" -o Dir::Etc::sourcelist="$work/sources.list"
  -o Dir::Etc::sourceparts="$work/sources.list.d" -o Dir::State::Lists="$work/lists" -o Dir::Cache="$work/cache"
  -o APT::Sandbox::User="$(id -un)")
echo "Fetching the toolkit's source package ($package $version)"
# An archive of the machine's that serves no sources (a third party's) fails its own
# index and nothing else: what counts is whether some archive gave a source index.
apt-get "${apt_own[@]}" update >"$work/apt.log" 2>&1 || true
# apt keeps no index of an archive whose Release it cannot verify: unsigned, or signed
# with a key it does not trust. Such an archive answered; the network is not the cause.
signature_refused() { grep -q -E "^E: The repository '[^']*' is (not|no longer) signed" "$work/apt.log"; }
# Some request failed for a reason other than a signature (no connection, no file).
other_failures() {
  awk '/^Err:/ { err = 1; next }
    err && /^  / { if ($0 !~ /signature|NO_PUBKEY|BADSIG|EXPKEYSIG|REVKEYSIG|not signed/) other = 1; err = 0; next }
    { err = 0 }
    END { exit !other }' "$work/apt.log"
}
if ! compgen -G "$work/lists/*_Sources*" >/dev/null; then
  unverified="could not be verified (unsigned, or signed with a key this machine's apt does not trust)"
  if signature_refused && other_failures; then
    fail "some archives named in this machine's apt sources could not be reached (check the network, or the mirror or proxy those sources name), and the indexes of the others $unverified"
  elif signature_refused; then
    fail "the indexes of the archives named in this machine's apt sources $unverified"
  fi
  fail "the archives named in this machine's apt sources could not be reached (check the network, or the mirror or proxy those sources name)"
fi
if ! (cd "$work/src" && apt-get "${apt_own[@]}" source --download-only "$package=$version") >>"$work/apt.log" 2>&1; then
  if grep -q -E "Can not find version|Unable to find a source package" "$work/apt.log"; then
    fail "the archives named in this machine's apt sources do not serve that version"
  fi
  fail "the download from the archives named in this machine's apt sources failed (check the network, or the mirror or proxy those sources name)"
fi
mkdir -p "$dest"
rm -rf "$out.tmp"
dpkg-source -x "$work/src/${package}_$version.dsc" "$out.tmp" >/dev/null 2>&1 ||
  fail "the package that was downloaded could not be unpacked"
mv "$out.tmp" "$out"
# dpkg-source leaves the upstream tarball beside what it unpacked.
rm -f "$dest/"*.tar.*
