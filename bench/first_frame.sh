#!/usr/bin/env bash
# Start-up to first frame of the real program, as a new user starts it, against a bare
# SDL2 + OpenGL 3 + ImGui window with Latin fonts only. Both report the time from
# process start themselves (the program with QV_BENCH_FIRST_FRAME=1); CPU time and
# peak memory are read from /proc when the line arrives. Runs alternate in fresh
# processes (bare, then each language); medians of N runs (default 9).
# Usage: first_frame.sh [BUILD_DIR] [N] [LANGUAGES]   (LANGUAGES default "en ko ja")
set -euo pipefail
build="${1:-build}"
runs="${2:-9}"
langs="${3:-en ko ja}"
prog="$build/qv-launcher/qv-launcher"
bare="$build/bench/launcher_fonts_window"
for p in "$prog" "$bare"; do [ -x "$p" ] || { echo "build $p first"; exit 1; }; done

if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" "$0" "$build" "$runs" "$langs"
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
hz=$(getconf CLK_TCK)

# One start of the program in a new profile; prints "ms cpu_ms hwm_kb".
launcher() {
  local lang="$1" dir out pid line="" stat
  dir=$(mktemp -d "$tmp/run.XXXX")
  mkdir -m 700 "$dir/runtime"
  out="$dir/out"
  case "$lang" in ko) loc=ko_KR.UTF-8 ;; ja) loc=ja_JP.UTF-8 ;; *) loc=en_US.UTF-8 ;; esac
  QV_BENCH_FIRST_FRAME=1 QUORVEL_PROFILE_DIR="$dir/profile" XDG_RUNTIME_DIR="$dir/runtime" \
    LC_ALL="$loc" LANG="$loc" "$prog" >"$out" 2>/dev/null &
  pid=$!
  for _ in $(seq 600); do
    line=$(sed -n 's/^first-frame-ms \([0-9]*\)$/\1/p' "$out")
    [ -n "$line" ] && break
    sleep 0.05
  done
  stat=$(sed 's/.*) //' "/proc/$pid/stat")
  local cpu=$(awk -v hz="$hz" '{ print int(($12 + $13) * 1000 / hz) }' <<<"$stat")
  local hwm=$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status")
  kill "$pid"; wait "$pid" 2>/dev/null || true
  [ -n "$line" ] || { echo "no first-frame line from $prog" >&2; exit 1; }
  echo "$line $cpu $hwm"
}

bare_run() {
  local out
  out=$("$bare" latin)
  echo "$(sed -n 's/.*first_frame_ms=\([0-9]*\).*/\1/p' <<<"$out") $(sed -n 's/.*cpu_ms=\([0-9]*\).*/\1/p' <<<"$out") $(sed -n 's/.*hwm_kb=\([0-9]*\).*/\1/p' <<<"$out")"
}

declare -A ms cpu kb
for i in $(seq "$runs"); do
  for mode in bare $langs; do
    if [ "$mode" = bare ]; then r=$(bare_run); else r=$(launcher "$mode"); fi
    read -r m c k <<<"$r"
    ms[$mode]+="$m "; cpu[$mode]+="$c "; kb[$mode]+="$k "
  done
done

median() { tr ' ' '\n' <<<"$1" | sed '/^$/d' | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
bm=$(median "${ms[bare]}"); bc=$(median "${cpu[bare]}"); bk=$(median "${kb[bare]}")
for mode in bare $langs; do
  m=$(median "${ms[$mode]}"); c=$(median "${cpu[$mode]}"); k=$(median "${kb[$mode]}")
  awk -v mode="$mode" -v m="$m" -v c="$c" -v k="$k" -v bm="$bm" -v bc="$bc" -v bk="$bk" \
    'BEGIN { printf "%-5s first frame %5d ms (%.2fx)  CPU %5d ms (%.2fx)  peak RSS %4.0f MiB (%+.1f)\n",
             mode, m, m / bm, c, c / bc, k / 1024, (k - bk) / 1024 }'
done
