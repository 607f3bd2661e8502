#!/usr/bin/env bash
# Sets up, builds and runs every test through CTest: the full build, then the
# library tests again under AddressSanitizer and UndefinedBehaviorSanitizer in a
# second build directory. The output ends with CTest's summary of the full suite
# (or, when a sanitized test failed, with the summary of those failures).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"
# The test build lives apart from start.sh's build so neither rebuilds the other.
build="${QV_TEST_BUILD_DIR:-$root/build-test}"
asan_build="${QV_SANITIZE_BUILD_DIR:-$root/build-sanitize}"
# Paths relative to the checkout let ccache reuse objects across clones.
export CCACHE_BASEDIR="$root"
# Shared libraries keep one copy of each library per tree rather than one per test
# program: a static test tree with debug information fills gigabytes. Line tables
# are all a failing test's backtrace needs, and a quarter cheaper to compile.
flags=(-DQV_SHARED_LIBS=ON "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")
QV_BUILD_DIR="$build" "$root/scripts/build.sh" -DQV_BUILD_GUI=ON "${flags[@]}"
QV_BUILD_DIR="$asan_build" "$root/scripts/build.sh" -DQV_SANITIZE=ON -DQV_BUILD_GUI=OFF -DQV_BUILD_BENCH=OFF "${flags[@]}"

# The window tests need an X server: start a private Xvfb unless one is given.
xvfb_pid=""
cleanup() { [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true; }
trap cleanup EXIT
if [ -z "${DISPLAY:-}" ]; then
  for n in $(seq 90 120); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
      Xvfb ":$n" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
      xvfb_pid=$!
      export DISPLAY=":$n"
      for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
      break
    fi
  done
fi

export SDL_AUDIODRIVER=dummy
jobs="$(nproc)"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

# Libraries whose whole suite has passed under the sanitizers gate the run. A newer
# library's tests run too, but their findings are reported, not yet gating, until
# their first clean run under the sanitizers is recorded (then add its label here).
gating_labels='^(base|platform|net|signal|stream)$'
echo "== library tests under AddressSanitizer and UndefinedBehaviorSanitizer"
sanitize_ok=1
ctest --test-dir "$asan_build" -L "$gating_labels" --output-on-failure --parallel "$jobs" --timeout 300 || sanitize_ok=0
echo "== newer library tests under the sanitizers (reported, not gating)"
if ! ctest --test-dir "$asan_build" -LE "$gating_labels" --output-on-failure --parallel "$jobs" --timeout 300; then
  echo "WARNING: sanitizer findings in the newer library tests (listed above)"
fi

echo "== all tests"
full_ok=1
ctest --test-dir "$build" --output-on-failure --parallel "$jobs" --timeout 300 || full_ok=0

if [ "$sanitize_ok" = 0 ]; then
  echo "== sanitized tests that failed"
  ctest --test-dir "$asan_build" -L "$gating_labels" --rerun-failed --output-on-failure --timeout 300 || true
fi
[ "$sanitize_ok" = 1 ] && [ "$full_ok" = 1 ]
