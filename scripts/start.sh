#!/usr/bin/env bash
# Sets up, builds and starts the launcher. Without a display it runs under Xvfb,
# saves a screenshot of the window and says where.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"
build="${QV_BUILD_DIR:-$root/build}"
# Only the program, optimised and without debug information: no tests, no benchmarks.
QV_BUILD_DIR="$build" QV_BUILD_TARGETS=qv-launcher "$root/scripts/build.sh" -DCMAKE_BUILD_TYPE=Release \
  "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG" \
  -DQV_BUILD_GUI=ON -DQV_TESTS=none -DQV_BUILD_BENCH=OFF -DQV_SHARED_LIBS=OFF
exe="$build/qv-launcher/qv-launcher"

if [ -n "${DISPLAY:-}" ]; then
  exec "$exe" "$@"
fi

shot="$build/qv-launcher-screenshot.png"
# -noreset: the server would reset whenever its last client leaves (between two of
# xdotool's looks) and drop a program connecting meanwhile.
xvfb-run -a -s "-screen 0 1600x1000x24 -noreset" bash -c '
  "$1" & pid=$!
  for _ in $(seq 100); do
    win=$(xdotool search --name "Quorvel" 2>/dev/null | head -n1 || true)
    [ -n "$win" ] && break
    kill -0 $pid 2>/dev/null || break
    sleep 0.1
  done
  sleep 1
  if [ -n "${win:-}" ]; then import -window "$win" "$2"; fi
  kill $pid 2>/dev/null || true
  wait $pid 2>/dev/null || true
' _ "$exe" "$shot"
if [ -f "$shot" ]; then
  echo "No display: the launcher ran under Xvfb; screenshot saved to $shot"
else
  echo "No display: the launcher ran under Xvfb but showed no window" >&2
  exit 1
fi
