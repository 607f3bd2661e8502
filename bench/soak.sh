#!/usr/bin/env bash
# Memory of the real program over a long run: signed in, on the Computers page in the
# company space, while both events streams say "changed" every second and drop every 20 s
# (soak_standins), so the launcher fetches its lists, redraws and reconnects over and
# over. The figure is the resident memory's growth after the warm-up (the lowest RSS of
# the last minute less the lowest of the minute up to the warm-up's end, so that a block
# held for a moment counts in neither): what a launcher that stays up for days would
# keep adding. Several programs (the recording build of two trees, say) run side by side in
# one run, each against its own stand-ins and profile, so they share the machine's load;
# one row each.
# The program is the recording test build (qv-launcher-recorded): only it routes the
# hosted origins to the loopback stand-ins. Everything runs on loopback, under the X
# server of DISPLAY or else a private Xvfb; whatever the script started is stopped when
# it ends.
# Needs a tree optimised as idle_pages.sh's (see its top), with:
#   ninja -C build-bench qv-launcher-recorded soak_standins
# Usage: soak.sh [BUILD_DIR] [SECONDS] [PROGRAM...]
#   BUILD_DIR  default build-bench
#   SECONDS    the whole run from the page's first rows, default 600
#   PROGRAM    recorded launchers to run side by side; default BUILD_DIR's own
#   WARMUP     environment: seconds of warm-up, default 90
#   WRAP       environment: a command each program runs under, such as
#              "heaptrack -o DIR/soak.%p" (its RSS then includes the tool's own)
#   KEEP_TMP   environment: when set, keeps each program's profile, frames and logs
set -euo pipefail
build="${1:-build-bench}"
secs="${2:-600}"
shift $(($# < 2 ? $# : 2))
programs=("$@")
[ ${#programs[@]} -gt 0 ] || programs=("$build/testbin/qv-launcher-recorded")
warmup="${WARMUP:-90}"
sample=5   # seconds between two readings of RSS
window=60  # seconds whose lowest reading counts
standins="$build/bench/soak_standins"
for p in "${programs[@]}" "$standins"; do
  [ -x "$p" ] || { echo "build $p first (see the top of $0)" >&2; exit 1; }
done
for t in Xvfb xdotool; do command -v "$t" >/dev/null || { echo "needs $t" >&2; exit 1; }; done
[ "$warmup" -lt "$secs" ] || { echo "the warm-up ($warmup s) must end before the run ($secs s)" >&2; exit 1; }

. "$(dirname "${BASH_SOURCE[0]}")/children.sh"

# The X server of DISPLAY when set, else a private one on a display number it picks itself
# (-noreset: a server that resets as its last client leaves drops a program that connects
# meanwhile).
if [ -z "${DISPLAY:-}" ]; then
  Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -noreset 3>"$tmp/display" 2>/dev/null &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$tmp/display" ] && break; sleep 0.1; done
  [ -s "$tmp/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$(head -n1 "$tmp/display")"
fi

rss_of() { awk '$1 == "VmRSS:" { print $2 }' "/proc/$1/status" 2>/dev/null || echo 0; }
threads_of() { awk '$1 == "Threads:" { print $2 }' "/proc/$1/status" 2>/dev/null || echo 0; }
. "$(dirname "${BASH_SOURCE[0]}")/recorded_frames.sh"
# "x y" of the middle of the last control labelled `text` in the last frame (a list
# that opened over its field comes after it).
control_at() {
  last_frame "$1" | awk -v want="$2" '$1 == "C" {
    x = ($2 + $4) / 2; y = ($3 + $5) / 2
    for (i = 0; i < 6; i++) sub(/^[^ ]* /, "")
    if ($0 == want) at = sprintf("%d %d", x, y) } END { if (at != "") print at }'
}
# Clicks at x y of window `win`, raised first: the programs' windows overlap.
click_at() { xdotool windowraise "$1" mousemove --window "$1" "$2" "$3" click 1; }
# The process that shows the window of the launcher started with profile `dir`: the
# program itself, or under WRAP the one the tool started.
window_pid() {
  local dir="$1" win pid
  for win in $(xdotool search --all --onlyvisible --name '^Quorvel' 2>/dev/null); do
    pid=$(xdotool getwindowpid "$win" 2>/dev/null) || continue
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "QUORVEL_PROFILE_DIR=$dir/profile" &&
      { echo "$pid $win"; return 0; }
  done
  return 1
}

echo "soak: ${secs} s, warm-up ${warmup} s; display $DISPLAY, $(nproc) cores"
declare -a launcher_pid standin_pid started_pid
for i in "${!programs[@]}"; do
  dir="$tmp/$i"
  mkdir -p "$dir"
  "$standins" "$dir" >"$dir/standins.out" 2>"$dir/standins.err" &
  standin_pid[$i]=$!
  pids+=($!)
done
for i in "${!programs[@]}"; do
  dir="$tmp/$i"
  for _ in $(seq 200); do grep -qx ready "$dir/standins.out" && break; sleep 0.1; done
  grep -qx ready "$dir/standins.out" || { echo "the stand-ins did not start" >&2; cat "$dir/standins.err" >&2; exit 1; }
  mapfile -t vars < <(sed -n '/^ready$/q; p' "$dir/standins.out")
  # shellcheck disable=SC2086
  env -i PATH="$PATH" DISPLAY="$DISPLAY" LANG=en_US.UTF-8 LC_ALL=en_US.UTF-8 SDL_AUDIODRIVER=dummy "${vars[@]}" \
    ${WRAP:-} "${programs[$i]}" >"$dir/frames" 2>"$dir/stderr" &
  started_pid[$i]=$!
  pids+=($!)
done
for i in "${!programs[@]}"; do
  dir="$tmp/$i"
  found=""
  for _ in $(seq 600); do
    found=$(window_pid "$dir" || true)
    [ -n "$found" ] && grep -q '^END$' "$dir/frames" && break
    sleep 0.1
  done
  [ -n "$found" ] || { echo "${programs[$i]}: no window" >&2; tail -5 "$dir/stderr" >&2; exit 1; }
  read -r pid win <<<"$found"
  launcher_pid[$i]=$pid
  wait_item "$dir/frames" C "Security" 60 || { echo "${programs[$i]}: no tab bar" >&2; exit 1; }
  read -r x y <<<"$(tab_at "$dir/frames" Computers)"
  [ -n "${x:-}" ] || { echo "${programs[$i]}: no Computers button" >&2; exit 1; }
  click_at "$win" "$x" "$y"
  wait_item "$dir/frames" T Computers 30 || { echo "${programs[$i]}: the Computers page did not show" >&2; exit 1; }
  # The start-up shows the company's space: its stream's changes fetch the workspaces and
  # the selected one's computers, beside the personal list and the profile the personal
  # stream's changes fetch. A run anywhere else would measure something else: none.
  wait_item "$dir/frames" C "Company · Design" 30 ||
    { echo "${programs[$i]}: the Computers page does not show the company's space" >&2; exit 1; }
  wait_item "$dir/frames" C "render-2" 30 ||
    { echo "${programs[$i]}: the company's computers are not listed" >&2; exit 1; }
  echo "${programs[$i]}: on the Computers page in the company's space (Company · Design), its computers listed"
  # Away from every control, so no hover is drawn.
  xdotool mousemove 1599 999
done

# RSS in kB of each program, every `sample` seconds from here on.
declare -A rss
start=$SECONDS
for ((t = 0; t <= secs; t += sample)); do
  while [ $((SECONDS - start)) -lt "$t" ]; do sleep 0.2; done
  for i in "${!programs[@]}"; do
    if ! kill -0 "${launcher_pid[$i]}" 2>/dev/null; then
      echo "${programs[$i]} ended early" >&2
      tail -5 "$tmp/$i/stderr" >&2
      exit 1
    fi
    rss[$i,$t]=$(rss_of "${launcher_pid[$i]}")
  done
  if ((t % 30 == 0)); then
    line=$(printf "%5d s" "$t")
    for i in "${!programs[@]}"; do line+=$(printf "  %9d kB" "${rss[$i,$t]}"); done
    echo "$line"
  fi
done
# The lowest reading of `window` seconds up to `t`: what stays resident, without a block
# that a fetch or a frame holds for a moment.
floor_at() {
  local i="$1" t="$2" low="" u
  for ((u = t - window; u <= t; u += sample)); do
    ((u >= 0)) || continue
    [ -z "$low" ] || [ "${rss[$i,$u]}" -lt "$low" ] && low=${rss[$i,$u]}
  done
  echo "$low"
}
warm=$((warmup / sample * sample))
end=$((secs / sample * sample))

echo
echo "growth after warm-up: the lowest RSS of the last ${window} s less the lowest of the ${window} s up to ${warm} s"
printf "%-44s %10s %10s %10s %13s %8s %7s\n" program "RSS 0 s" "low ${warm} s" "low ${end} s" "after warm-up" threads \
  frames
for i in "${!programs[@]}"; do
  pid=${launcher_pid[$i]}
  frames=$(grep -c '^FRAME$' "$tmp/$i/frames" || true)
  name=${programs[$i]}
  ((${#name} <= 44)) || name="...${name: -41}"
  w=$(floor_at "$i" "$warm")
  e=$(floor_at "$i" "$end")
  printf "%-44s %7d kB %7d kB %7d kB %+10d kB %8d %7d\n" "$name" "${rss[$i,0]}" "$w" "$e" $((e - w)) \
    "$(threads_of "$pid")" "$frames"
done
for i in "${!programs[@]}"; do
  if [ "${launcher_pid[$i]}" = "${started_pid[$i]}" ]; then
    stop_pid "${launcher_pid[$i]}"
  else
    # A wrapping tool writes its profile after the program ends: ended, not stopped.
    kill -TERM "${launcher_pid[$i]}" 2>/dev/null || true
    wait "${started_pid[$i]}" 2>/dev/null || true
    stop_pid "${started_pid[$i]}"
  fi
  stop_pid "${standin_pid[$i]}"
  served=$(sed -n 's/^served //p' "$tmp/$i/standins.out" | paste -sd, - | sed 's/,/, /g')
  echo "  ($i served: $served; $(sed -n 's/^status items //p' "$tmp/$i/standins.out") status item)"
done
