#!/usr/bin/env bash
# Start-up to first frame and resident memory of a window with the interface fonts:
# Latin faces only against the production plan in English, Korean and Japanese;
# the modes alternate in fresh processes; medians of N runs (default 9), each against
# the Latin-only window.
# Usage: fonts_startup.sh [BUILD_DIR] [N]
set -euo pipefail
build="${1:-build}"
runs="${2:-9}"
prog="$build/bench/launcher_fonts_window"
[ -x "$prog" ] || { echo "build $prog first"; exit 1; }

# Without a display, run under a private Xvfb; -noreset, or it would reset between two runs
# and drop a program connecting then.
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp -noreset" "$0" "$build" "$runs"
fi

modes="latin en ko ja"
declare -A ms cpu kb rss atlas
for i in $(seq "$runs"); do
  for mode in $modes; do
    start=$(date +%s%N)
    out=$("$prog" "$mode")
    end=$(sed -n 's/.*first_frame_ns=\([0-9]*\).*/\1/p' <<<"$out")
    ms[$mode]+="$(( (end - start) / 1000000 )) "
    cpu[$mode]+="$(sed -n 's/.*cpu_ms=\([0-9]*\).*/\1/p' <<<"$out") "
    kb[$mode]+="$(sed -n 's/.*hwm_kb=\([0-9]*\).*/\1/p' <<<"$out") "
    rss[$mode]+="$(sed -n 's/.*rss_kb=\([0-9]*\).*/\1/p' <<<"$out") "
    atlas[$mode]="$(sed -n 's/.*\(atlas=[0-9x]* glyphs=[0-9]*\).*/\1/p' <<<"$out")"
  done
done

median() { tr ' ' '\n' <<<"$1" | sed '/^$/d' | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
l=$(median "${ms[latin]}"); lc=$(median "${cpu[latin]}"); lk=$(median "${kb[latin]}"); lr=$(median "${rss[latin]}")
for mode in $modes; do
  m=$(median "${ms[$mode]}"); c=$(median "${cpu[$mode]}"); k=$(median "${kb[$mode]}"); r=$(median "${rss[$mode]}")
  awk -v mode="$mode" -v m="$m" -v c="$c" -v lc="$lc" -v k="$k" -v r="$r" -v l="$l" -v lk="$lk" -v lr="$lr" -v a="${atlas[$mode]}" \
    'BEGIN { printf "%-5s first frame %5d ms (%.2fx)  CPU %5d ms (%.2fx)  peak RSS %4.0f MiB (%+.1f)  RSS after %4.0f MiB (%+.1f)  %s\n",
             mode, m, m / l, c, c / lc, k / 1024, (k - lk) / 1024, r / 1024, (r - lr) / 1024, a }'
done
