#!/usr/bin/env bash
# Sets up, builds and runs every test through CTest, each test built once:
#   build-sanitize/  the program and every test (the libraries', the launcher's, the
#                    fuzz replays, the real program's window under Xvfb) with the
#                    product code under AddressSanitizer and UndefinedBehaviorSanitizer,
#                    and the benchmarks (built so they keep compiling, not run);
#   build-tsan/      the job runner and channel tests under ThreadSanitizer.
# The output ends with CTest's summary of the sanitized suite (or, when a gating test
# failed, with the summary of those failures); the exit code fails when any gating
# test fails.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"
# The test builds live apart from start.sh's build so neither rebuilds the other.
asan_build="${QV_SANITIZE_BUILD_DIR:-$root/build-sanitize}"
tsan_build="${QV_TSAN_BUILD_DIR:-$root/build-tsan}"
# Paths relative to the checkout, and the build directory kept out of the hash (with
# debug information ccache would otherwise hash it), let clones reuse each other's objects.
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
# Shared libraries keep one copy of each library per tree rather than one per test
# program: a static test tree with debug information fills gigabytes. Line tables
# are all a failing test's backtrace needs, and a quarter cheaper to compile.
# No precompiled header: loading its 110-150 MB costs each translation unit more than
# parsing what it needs, and a header built per tree would keep ccache from sharing.
# The sanitized trees at -O1: instrumented code takes about twice as long to compile at -O2.
o1=(-DQV_SHARED_LIBS=ON -DQV_PCH=OFF "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG")
# One tree for the program and every test: a second, optimised tree for the window
# tests compiled every library again, a third of a cold run's compiling.
QV_BUILD_DIR="$asan_build" "$root/scripts/build.sh" -DQV_SANITIZE=ON -DQV_BUILD_GUI=ON -DQV_BUILD_BENCH=ON \
  -DQV_TESTS=all "${o1[@]}"
QV_BUILD_DIR="$tsan_build" QV_BUILD_TARGETS=qv_thread_tests "$root/scripts/build.sh" -DQV_TSAN=ON -DQV_BUILD_GUI=OFF \
  -DQV_BUILD_BENCH=OFF -DQV_TESTS=threads "${o1[@]}"

# The window tests need an X server: start a private Xvfb unless one is given. It must
# not reset when its last client leaves: a program that connects while it resets is
# dropped, and finds no display.
xvfb_pid=""
bus_pid=""
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null
  rm -f "${window_failed:-}"
  true
}
trap cleanup EXIT
if [ -z "${DISPLAY:-}" ]; then
  for n in $(seq 90 120); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
      Xvfb ":$n" -screen 0 1600x1000x24 -nolisten tcp -noreset >/dev/null 2>&1 &
      xvfb_pid=$!
      export DISPLAY=":$n"
      for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
      break
    fi
  done
fi
# And a session bus, as a desktop has: where none is named, libdbus (which SDL asks as
# its video starts) would launch one of its own, by a fork from a test program that
# may have threads. The launcher under test is given its bus explicitly.
bus="$(dbus-daemon --session --fork --print-address=1 --print-pid=1)"
window_bus_address="$(sed -n 1p <<<"$bus")"
bus_pid="$(sed -n 2p <<<"$bus")"

export SDL_AUDIODRIVER=dummy
jobs="$(nproc)"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"

echo "== tests of the real program and its window"
window_ok=1
# These drive a real X server with the desktop's tools, one test at a time; a test that
# fails is run once more (both runs stay in the log), so one slow start on a loaded
# machine does not fail the run, while a real fault fails twice.
# The program's GL driver leaves allocations LeakSanitizer cannot name once the driver
# is unloaded; leaks are checked in the headless tests, which run the same code.
window_failed="$(mktemp)"
if ! DBUS_SESSION_BUS_ADDRESS="$window_bus_address" ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:strict_string_checks=1" \
  ctest --test-dir "$asan_build" -L '^window$' \
  --output-on-failure --parallel "$jobs" --timeout 300 --repeat until-pass:2; then
  window_ok=0
  # The same tree's later runs replace CTest's list of failed tests.
  cp "$asan_build/Testing/Temporary/LastTestsFailed.log" "$window_failed" 2>/dev/null || true
fi

echo "== job runner and channel tests under ThreadSanitizer"
tsan_ok=1
ctest --test-dir "$tsan_build" --output-on-failure --parallel "$jobs" --timeout 300 || tsan_ok=0

# Suites whose whole run has passed under the sanitizers gate the run. A newer suite's
# tests run too, but their findings are reported, not yet gating, until their first
# clean run under the sanitizers is recorded (then add its label here).
gating_labels='^(base|platform|net|signal|stream|launcher|fuzz|scripts)$'
echo "== newer tests under the sanitizers (reported, not gating)"
if ! ctest --test-dir "$asan_build" -LE "$gating_labels|^window$" --output-on-failure --parallel "$jobs" --timeout 300; then
  echo "WARNING: sanitizer findings in the newer tests (listed above)"
fi

echo "== all other tests, under AddressSanitizer and UndefinedBehaviorSanitizer"
sanitize_ok=1
ctest --test-dir "$asan_build" -L "$gating_labels" --output-on-failure --parallel "$jobs" --timeout 300 || sanitize_ok=0

if [ "$window_ok" = 0 ]; then
  echo "== window tests that failed"
  names="$(cut -d: -f2- "$window_failed" | sed 's/[][\.*^$+?(){}|]/\\&/g' | paste -sd'|')"
  [ -n "$names" ] && DBUS_SESSION_BUS_ADDRESS="$window_bus_address" \
    ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:strict_string_checks=1" \
    ctest --test-dir "$asan_build" -R "^($names)\$" --output-on-failure --timeout 300 || true
fi
if [ "$tsan_ok" = 0 ]; then
  echo "== ThreadSanitizer tests that failed"
  ctest --test-dir "$tsan_build" --rerun-failed --output-on-failure --timeout 300 || true
fi
if [ "$sanitize_ok" = 0 ]; then
  echo "== sanitized tests that failed"
  ctest --test-dir "$asan_build" -L "$gating_labels" --rerun-failed --output-on-failure --timeout 300 || true
fi
[ "$sanitize_ok" = 1 ] && [ "$window_ok" = 1 ] && [ "$tsan_ok" = 1 ]
