#!/usr/bin/env bash
# Start-up to first frame and peak resident memory of a window with the interface
# fonts: Latin faces only against the production plan with the CJK faces, alternating
# in fresh processes, medians of N runs (default 9). Usage: fonts_startup.sh [BUILD_DIR] [N]
set -euo pipefail
build="${1:-build}"
runs="${2:-9}"
prog="$build/bench/launcher_fonts_window"
[ -x "$prog" ] || { echo "build $prog first"; exit 1; }

xvfb_pid=""
cleanup() { [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true; }
trap cleanup EXIT
if [ -z "${DISPLAY:-}" ]; then
  for n in $(seq 140 180); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
      Xvfb ":$n" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
      xvfb_pid=$!
      export DISPLAY=":$n"
      for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
      break
    fi
  done
fi

declare -A ms kb rss atlas
for i in $(seq "$runs"); do
  for mode in latin cjk; do
    start=$(date +%s%N)
    out=$("$prog" "$mode")
    end=$(sed -n 's/.*first_frame_ns=\([0-9]*\).*/\1/p' <<<"$out")
    ms[$mode]+="$(( (end - start) / 1000000 )) "
    kb[$mode]+="$(sed -n 's/.*hwm_kb=\([0-9]*\).*/\1/p' <<<"$out") "
    rss[$mode]+="$(sed -n 's/.*rss_kb=\([0-9]*\).*/\1/p' <<<"$out") "
    atlas[$mode]="$(sed -n 's/.*\(atlas=[0-9x]* glyphs=[0-9]*\).*/\1/p' <<<"$out")"
  done
done

median() { tr ' ' '\n' <<<"$1" | sed '/^$/d' | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
for mode in latin cjk; do
  printf '%-6s first frame %4s ms  peak RSS %6s KiB  RSS after %6s KiB  %s\n' "$mode" \
    "$(median "${ms[$mode]}")" "$(median "${kb[$mode]}")" "$(median "${rss[$mode]}")" "${atlas[$mode]}"
done
l=$(median "${ms[latin]}"); c=$(median "${ms[cjk]}")
lk=$(median "${kb[latin]}"); ck=$(median "${kb[cjk]}")
lr=$(median "${rss[latin]}"); cr=$(median "${rss[cjk]}")
awk -v l="$l" -v c="$c" -v lk="$lk" -v ck="$ck" -v lr="$lr" -v cr="$cr" \
  'BEGIN { printf "cjk/latin start-up %.2fx, peak RSS +%.1f MiB, RSS after +%.1f MiB\n", c / l, (ck - lk) / 1024, (cr - lr) / 1024 }'
