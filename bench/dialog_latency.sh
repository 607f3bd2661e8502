#!/usr/bin/env bash
# Return in the Remote page's direct connect card (and a click on its Connect) to the
# certificate dialog on the window's pixels, on the program as installed: each run starts
# a QUIC stand-in on loopback with a new certificate, so the program asks to approve its
# fingerprint. The time runs from starting xdotool (a few ms of it included) to the first
# reading of the window, as X shows it, that holds the dialog's title, address and
# fingerprint as they stay. Both ways alternate, N runs each (default 9), on a private
# Xvfb; the median and the range are printed. The dialog's place is learnt from the
# recording build's frames (bench/dialog_latency.cpp).
# Needs a tree optimised as scripts/start.sh builds the program, with the window tests'
# programs:
#   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" \
#     "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG" -DQV_BUILD_GUI=ON -DQV_BUILD_BENCH=ON -DQV_TESTS=window \
#     -DQV_SHARED_LIBS=OFF
#   ninja -C build-bench qv-launcher qv-launcher-recorded dialog_latency
# Measured on 8 CPUs shared with other builds (load 5 to 11), N=9 each, against the build
# before the window drew a frame's Action first, repainted after input only what changed
# and skipped frames the toolkit was still laying out:
#   key    median  63-67 ms (range 35-105)   before 169-173 ms (range 71-372)
#   click  median  70-86 ms (range 42-217)   before 179-220 ms (range 94-421)
#   CPU in the second after the dialog settled: 0 ms, before 1000 ms (it drew without end)
# Under load 18-25 the same: key 127 ms (81-183), click 132 ms (85-164); before 361 and 391.
# Usage: dialog_latency.sh [BUILD_DIR] [N] [OTHER_PROGRAM...]
#   OTHER_PROGRAM  another build of qv-launcher (an earlier commit's) measured in turn with
#                  this one, so both see the same load
set -euo pipefail
build="${1:-build-bench}"
runs="${2:-9}"
prog="$build/qv-launcher/qv-launcher"
recorded="$build/testbin/qv-launcher-recorded"
helper="$build/bench/dialog_latency"
for p in "$prog" "$recorded" "$helper"; do [ -x "$p" ] || { echo "build $p first (see the top of $0)" >&2; exit 1; }; done
for t in Xvfb xdotool; do command -v "$t" >/dev/null || { echo "needs $t" >&2; exit 1; }; done

tmp=$(mktemp -d)
xvfb=""
cleanup() {
  [ -n "$xvfb" ] && { kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; }
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

# A private X server on a display number it picks itself; -noreset, since a server that
# resets as its last client leaves drops a program that connects meanwhile.
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -noreset 3>"$tmp/display" 2>/dev/null &
xvfb=$!
for _ in $(seq 100); do [ -s "$tmp/display" ] && break; sleep 0.1; done
[ -s "$tmp/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(cat "$tmp/display")"

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) CPUs"
"$helper" "$recorded" "$runs" "$prog" "${@:3}"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
