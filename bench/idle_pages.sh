#!/usr/bin/env bash
# Idle cost of the real program: CPU per 10 s with no input on every page it shows in
# each state (first run; consented and signed out; signed in with the live personal
# directory and Team streams; hosting, with the fake host program running), next to a
# bare SDL2 + OpenGL 3 + ImGui window that draws only when an event comes, with the
# program's thread count and resident memory at the end of each measurement. CPU is
# utime + stime of /proc/PID/stat, all threads, before and after. "frames" counts the
# frames the program drew that differed from the one before (the recorder prints no
# others), a hint of what kept it busy.
# The program is the recording test build (qv-launcher-recorded): only it routes the
# hosted origins to the loopback stand-ins (idle_pages_standins), and its frames say
# where each tab is. Everything runs under a private Xvfb and on loopback; whatever the
# script started is stopped when it ends. Takes about four minutes.
# Needs a tree optimised as scripts/start.sh builds the program, with the window tests'
# programs:
#   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" \
#     "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG" -DQV_BUILD_GUI=ON -DQV_BUILD_BENCH=ON -DQV_TESTS=window \
#     -DQV_SHARED_LIBS=OFF
#   ninja -C build-bench qv-launcher-recorded qv-host idle_pages_standins launcher_fonts_window
# Usage: idle_pages.sh [BUILD_DIR] [SECONDS]
#   BUILD_DIR  default build-bench
#   SECONDS    measured per page, default 10 (figures are always per 10 s)
#   STATES     environment: the states to run, default "first-run signed-out signed-in hosting"
#   KEEP_TMP   environment: when set, keeps each state's profile, frames and logs and says where
set -euo pipefail
build="${1:-build-bench}"
secs="${2:-10}"
states="${STATES:-first-run signed-out signed-in hosting}"
settle=3  # seconds after a click before measuring: the page's own first frames
bin="$build/testbin"
standins="$build/bench/idle_pages_standins"
bare="$build/bench/launcher_fonts_window"
for p in "$bin/qv-launcher-recorded" "$bin/qv-host" "$standins" "$bare"; do
  [ -x "$p" ] || { echo "build $p first (see the top of $0)" >&2; exit 1; }
done
for t in Xvfb xdotool; do command -v "$t" >/dev/null || { echo "needs $t" >&2; exit 1; }; done

. "$(dirname "${BASH_SOURCE[0]}")/children.sh"

# A private X server on a display number it picks itself; -noreset, since a server that
# resets as its last client leaves drops a program that connects meanwhile.
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -noreset 3>"$tmp/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -s "$tmp/display" ] && break; sleep 0.1; done
[ -s "$tmp/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$tmp/display")"

hz=$(getconf CLK_TCK)
ticks() { sed 's/.*) //' "/proc/$1/stat" | awk '{ print $12 + $13 }'; }
status_of() { awk -v k="$2:" '$1 == k { print $2 }' "/proc/$1/status"; }
frames_in() { grep -c '^FRAME$' "$1" 2>/dev/null || true; }

# Prints "cpu_ms_per_10s threads rss_kb frames" for `pid` over `secs` seconds;
# frames are counted in the file `out` (none for the bare window).
measure() {
  local pid="$1" out="${2:-/dev/null}" t0 t1 f0 f1
  f0=$(frames_in "$out"); t0=$(ticks "$pid")
  sleep "$secs"
  t1=$(ticks "$pid"); f1=$(frames_in "$out")
  echo "$(awk -v d=$((t1 - t0)) -v hz="$hz" -v s="$secs" 'BEGIN { printf "%d", d * 1000 / hz * 10 / s }') \
$(status_of "$pid" Threads) $(status_of "$pid" VmRSS) $((f1 - f0))"
}

bare_ms=0
row() {  # state page cpu threads rss_kb frames
  local verdict
  verdict=$(awk -v c="$3" -v b="$bare_ms" 'BEGIN { print (c < 50 || (b > 0 && c <= 1.5 * b)) ? "ok" : "OVER" }')
  awk -v s="$1" -v p="$2" -v c="$3" -v b="$bare_ms" -v t="$4" -v r="$5" -v f="$6" -v v="$verdict" \
    'BEGIN { printf "%-11s %-18s %7d  %7s  %7d  %7.0f  %6s  %s\n", s, p, c, (b > 0 ? sprintf("%.1fx", c / b) : "-"), t, r / 1024, f, v }'
}

. "$(dirname "${BASH_SOURCE[0]}")/recorded_frames.sh"

echo "idle CPU per 10 s, ${secs} s per page; Xvfb $DISPLAY, $(nproc) cores"
printf "%-11s %-18s %7s  %7s  %7s  %7s  %6s\n" state page "CPU ms" "x bare" threads "RSS MiB" frames

"$bare" latin idle >"$tmp/bare.out" &
pid=$!
pids+=("$pid")
for _ in $(seq 100); do grep -q first_frame_ms "$tmp/bare.out" && break; sleep 0.1; done
sleep "$settle"
read -r cpu threads rss _ <<<"$(measure "$pid")"
bare_ms=$cpu
row "bare" "window" "$cpu" "$threads" "$rss" "-"
stop_pid "$pid"

for state in $states; do
  dir="$tmp/$state"
  mkdir -p "$dir"
  QV_TEST_BIN_DIR="$bin" "$standins" "$state" "$dir" >"$dir/standins.out" 2>"$dir/standins.err" &
  standin=$!
  pids+=("$standin")
  for _ in $(seq 200); do grep -qx ready "$dir/standins.out" && break; sleep 0.1; done
  grep -qx ready "$dir/standins.out" || { echo "$state: the stand-ins did not start" >&2; cat "$dir/standins.err" >&2; exit 1; }
  program=$(sed -n 's/^PROGRAM=//p' "$dir/standins.out")
  mapfile -t vars < <(sed -n '/^ready$/q; /^PROGRAM=/d; p' "$dir/standins.out")

  out="$dir/frames"
  env -i PATH="$PATH" DISPLAY="$DISPLAY" LANG=en_US.UTF-8 LC_ALL=en_US.UTF-8 SDL_AUDIODRIVER=dummy "${vars[@]}" \
    "$program" >"$out" 2>"$dir/stderr" &
  launcher=$!
  pids+=("$launcher")
  win=""
  for _ in $(seq 300); do
    win=$(xdotool search --all --onlyvisible --pid "$launcher" --name '^Quorvel' 2>/dev/null | head -n1 || true)
    [ -n "$win" ] && grep -q '^END$' "$out" && break
    kill -0 "$launcher" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$win" ] || { echo "$state: no window" >&2; tail -5 "$dir/stderr" >&2; exit 1; }
  # Away from every control, so no hover is drawn.
  eval "$(xdotool getwindowgeometry --shell "$win")"
  away() { xdotool mousemove $((X + WIDTH + 20 < 1600 ? X + WIDTH + 20 : 0)) 0; }

  case "$state" in
    signed-in)
      wait_item "$out" C "bench@example.com" 30 || echo "$state: the account strip never showed the account" >&2 ;;
    hosting)
      for _ in $(seq 300); do [ -e "$dir/app/qv-host.args" ] && break; sleep 0.1; done
      [ -e "$dir/app/qv-host.args" ] || echo "$state: the host program did not start" >&2 ;;
  esac

  if [ "$state" = first-run ]; then
    wait_item "$out" C "Agree and get started" 30 || echo "$state: no welcome page" >&2
    away
    sleep "$settle"
    read -r cpu threads rss frames <<<"$(measure "$launcher" "$out")"
    row "$state" "first-run page" "$cpu" "$threads" "$rss" "$frames"
  else
    wait_item "$out" C "Security" 30 || { echo "$state: no tab bar" >&2; exit 1; }
    for tab in "Remote connection" Computers Account Security Settings; do
      read -r x y <<<"$(tab_at "$out" "$tab")"
      [ -n "${x:-}" ] || { echo "$state: no \"$tab\" button" >&2; exit 1; }
      xdotool mousemove --window "$win" "$x" "$y" click 1
      wait_item "$out" T "$tab" 10 || echo "$state: the $tab page did not show its title" >&2
      away
      if [ "$state" = signed-in ] && [ "$tab" = Computers ]; then
        wait_item "$out" C "host dev-2" 15 || echo "$state: the account's computers are not listed" >&2
      fi
      sleep "$settle"
      read -r cpu threads rss frames <<<"$(measure "$launcher" "$out")"
      row "$state" "$tab" "$cpu" "$threads" "$rss" "$frames"
    done
  fi
  stop_pid "$launcher"
  stop_pid "$standin"
  served=$(sed -n 's/^served //p' "$dir/standins.out" | paste -sd, - | sed 's/,/, /g')
  [ -z "$served" ] || echo "            (stand-ins served: $served)"
done
