#!/usr/bin/env bash
# The toolkit's source package is fetched from the archives the machine's apt sources
# name, whatever form those sources take, with lists of its own; and when it cannot be
# had, the last line says why in one sentence. The machine here is a relocated apt
# configuration (APT_CONFIG) whose archives are folders on this disk or a closed port on
# loopback, so nothing leaves the machine.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
fetch="$root/scripts/fetch_toolkit_source.sh"
tmp="$(mktemp -d)"
# gpg starts an agent for the archive's signing key; it goes with the folder.
trap 'gpgconf --homedir "$tmp/gnupg" --kill gpg-agent 2>/dev/null || true; rm -rf "$tmp"' EXIT
failures=0

# An archive in the layout apt reads (dists/<suite>/<component>/source), serving one
# source package of the toolkit at the given version.
make_archive() {
  local dir="$1" version="$2" upstream="${2%-*}"
  local pkg="$tmp/build-$version/imgui-$upstream"
  mkdir -p "$pkg/debian/source" "$dir/pool" "$dir/dists/stable/main/source"
  echo "// toolkit $version" >"$pkg/imgui.cpp"
  echo "3.0 (quilt)" >"$pkg/debian/source/format"
  printf 'Source: imgui\nMaintainer: Test <test@localhost>\nStandards-Version: 4.6.2\n\nPackage: libimgui-dev\nArchitecture: any\nDescription: test\n test\n' \
    >"$pkg/debian/control"
  printf 'imgui (%s) unstable; urgency=low\n\n  * Test.\n\n -- Test <test@localhost>  Mon, 01 Jan 2024 00:00:00 +0000\n' "$version" \
    >"$pkg/debian/changelog"
  tar -C "$tmp/build-$version" --exclude=debian -cJf "$tmp/build-$version/imgui_$upstream.orig.tar.xz" "imgui-$upstream"
  (cd "$tmp/build-$version" && dpkg-source -b "imgui-$upstream" >/dev/null 2>&1)
  cp "$tmp/build-$version"/imgui_* "$dir/pool/"
  (cd "$dir" && dpkg-scansources pool >dists/stable/main/source/Sources 2>/dev/null)
  local sources="$dir/dists/stable/main/source/Sources"
  {
    printf 'Origin: Test\nSuite: stable\nCodename: stable\nComponents: main\nArchitectures: amd64 source\n'
    printf 'Date: %s\nSHA256:\n' "$(date -u -R)"
    printf ' %s %s main/source/Sources\n' "$(sha256sum "$sources" | cut -d' ' -f1)" "$(stat -c %s "$sources")"
  } >"$dir/dists/stable/Release"
}
make_archive "$tmp/archive" "1.86+ds-1"
make_archive "$tmp/old-archive" "1.85+ds-1"

# The same archive signed, as Debian's are (InRelease), with a key of its own; another
# key, which signed nothing here, is what a machine that does not trust it names.
gpg_own=(--homedir "$tmp/gnupg" --batch --quiet --passphrase '')
mkdir -m 0700 "$tmp/gnupg"
for who in archive other; do
  gpg "${gpg_own[@]}" --quick-gen-key "Test $who <$who@localhost>" ed25519 sign never
  gpg "${gpg_own[@]}" --export "$who@localhost" >"$tmp/$who.gpg"
done
cp -a "$tmp/archive" "$tmp/signed-archive"
gpg "${gpg_own[@]}" --local-user archive@localhost --clearsign \
  -o "$tmp/signed-archive/dists/stable/InRelease" "$tmp/signed-archive/dists/stable/Release"

# A mirror that carries an archive's binary indexes only: its Release still names the
# source index it does not hold, which apt then fails to fetch.
make_binary_mirror() {
  local dir="$1"
  local packages="$dir/dists/stable/main/binary-amd64/Packages"
  mkdir -p "$(dirname "$packages")"
  printf 'Package: libimgui-dev\nVersion: 1.86+ds-1\nArchitecture: amd64\nFilename: pool/libimgui-dev.deb\nSize: 1\nDescription: test\n\n' \
    >"$packages"
  {
    printf 'Origin: Test\nSuite: stable\nCodename: stable\nComponents: main\nArchitectures: amd64 source\n'
    printf 'Date: %s\nSHA256:\n' "$(date -u -R)"
    printf ' %s %s main/binary-amd64/Packages\n' "$(sha256sum "$packages" | cut -d' ' -f1)" "$(stat -c %s "$packages")"
    printf ' %s %s main/source/Sources\n' "$(sha256sum "$packages" | cut -d' ' -f1)" "$(stat -c %s "$packages")"
  } >"$dir/dists/stable/Release"
}
make_binary_mirror "$tmp/binary-mirror"

# One case: a machine whose apt sources are the given files; the fetch's status and the
# last line it prints are compared with what is expected.
run_case() {
  local name="$1" want_status="$2" want_last="$3"
  shift 3
  local machine="$tmp/$name"
  mkdir -p "$machine/etc/sources.list.d" "$machine/etc/apt.conf.d" "$machine/lists/partial"
  while [ $# -gt 0 ]; do
    printf '%b' "$2" >"$machine/etc/$1"
    shift 2
  done
  printf 'Dir::Etc "%s/etc/";\nDir::State::Lists "%s/lists/";\n' "$machine" "$machine" >"$machine/apt.conf"
  local status=0
  APT_CONFIG="$machine/apt.conf" "$fetch" "$machine/deps" >"$machine/out" 2>&1 || status=$?
  local last
  last="$(tail -n 1 "$machine/out")"
  local ok=1
  if [ "$want_status" = 0 ]; then
    # The package of the archive the sources name, not one from anywhere else.
    [ "$status" = 0 ] && [ "$(cat "$machine/deps/imgui-1.86+ds-1/imgui.cpp" 2>/dev/null)" = "// toolkit 1.86+ds-1" ] || ok=0
    # Only the unpacked tree is left behind.
    [ "$(ls "$machine/deps")" = "imgui-1.86+ds-1" ] || ok=0
  else
    [ "$status" != 0 ] && [[ "$last" == *"$want_last"* ]] || ok=0
    [[ "$last" == "Could not fetch Debian's source package imgui 1.86+ds-1, which the build needs: "* ]] || ok=0
  fi
  # The machine's own lists are never written.
  [ -z "$(ls -A "$machine/lists/partial")" ] && [ "$(ls -A "$machine/lists")" = "partial" ] || ok=0
  # Nor are the machine's update hooks run (they note themselves in hooks-ran).
  [ ! -e "$machine/hooks-ran" ] || ok=0
  if [ "$ok" = 1 ]; then
    echo "ok   $name: ${last}"
  else
    echo "FAIL $name (status $status)"
    sed 's/^/     | /' "$machine/out"
    [ ! -e "$machine/hooks-ran" ] || sed 's/^/     | hook ran: /' "$machine/hooks-ran"
    failures=$((failures + 1))
  fi
}

good="file:$tmp/archive"
old="file:$tmp/old-archive"
binary_only="file:$tmp/binary-mirror"
closed="http://127.0.0.1:9/debian"  # the discard port: nothing listens on loopback
run_case one_line_with_options 0 "" \
  sources.list "# the machine's archive\ndeb [trusted=yes arch=amd64] $good stable main\n"
run_case deb822_with_a_dead_third_party 0 "" \
  sources.list.d/debian.sources "Types: deb\nURIs: $good\nSuites: stable\nComponents: main\nTrusted: yes\n\nTypes: deb\nURIs: $closed\nSuites: stable\nComponents: main\nTrusted: yes\n" \
  sources.list.d/disabled.sources.off "Types: deb\nURIs: $closed\nSuites: none\nComponents: main\n"
run_case binary_and_source_types 0 "" \
  sources.list.d/both.sources "Types: deb deb-src\nURIs: $good\nSuites: stable\nComponents: main\nTrusted: yes\n"
run_case a_third_party_without_sources 0 "" \
  sources.list "deb [trusted=yes] $good stable main\ndeb [trusted=yes] $binary_only stable main\n"
# The hooks a desktop's package service sets run as root after every update of the
# machine's own lists; the private update is not one.
hooks="APT::Cmd::Show-Update-Stats \"true\";\n"  # without it, no Post-Invoke-Stats
for hook in Pre-Invoke Post-Invoke Post-Invoke-Success Post-Invoke-Stats; do
  hooks+="APT::Update::$hook { \"echo $hook >>$tmp/machine_update_hooks/hooks-ran\"; };\n"
done
run_case machine_update_hooks 0 "" \
  sources.list "deb [trusted=yes] $good stable main\n" \
  apt.conf.d/20desktop "$hooks"
run_case no_archive_configured 1 "name no archive to take it from" \
  sources.list "# nothing here\n"
run_case archive_unreachable 1 "could not be reached (check the network" \
  sources.list "deb [trusted=yes] $closed stable main\n"
run_case only_a_third_party_without_sources 1 "could not be reached (check the network" \
  sources.list "deb [trusted=yes] $binary_only stable main\n"
run_case version_no_longer_served 1 "do not serve that version" \
  sources.list "deb [trusted=yes] $old stable main\n"
# apt verifies an index before it keeps it: the archive answered, and its index is what
# the sentence names.
signed="file:$tmp/signed-archive"
run_case signed_with_the_key_the_sources_name 0 "" \
  sources.list "deb [signed-by=$tmp/archive.gpg] $signed stable main\n"
run_case signed_with_a_key_not_trusted 1 "the indexes of the archives named in this machine's apt sources could not be verified" \
  sources.list "deb [signed-by=$tmp/other.gpg] $signed stable main\n"
run_case unsigned 1 "the indexes of the archives named in this machine's apt sources could not be verified" \
  sources.list "deb $good stable main\n"
run_case unsigned_and_one_unreachable 1 "could not be reached (check the network, or the mirror or proxy those sources name), and the indexes of the others could not be verified" \
  sources.list "deb $good stable main\ndeb $closed stable main\n"

[ "$failures" = 0 ]
