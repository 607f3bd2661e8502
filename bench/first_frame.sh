#!/usr/bin/env bash
# Start-up to first frame of the real program, as a new user starts it, against a bare
# SDL2 + OpenGL 3 + ImGui window with Latin fonts only. Both report the time from
# process start themselves (the program with QV_BENCH_FIRST_FRAME=1); CPU time and
# peak memory are read from /proc when the line arrives. Runs alternate in fresh
# processes (bare, then each language, then each language of each other program given);
# medians of N runs (default 9).
# Needs an optimised tree with the benchmarks:
#   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" \
#     "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG" -DQV_BUILD_GUI=ON -DQV_BUILD_BENCH=ON -DQV_TESTS=none \
#     -DQV_SHARED_LIBS=OFF
#   ninja -C build-bench qv-launcher launcher_fonts_window
# Measured on 8 CPUs shared with other builds (load 4 to 7), N=21, against the build
# before the welcome page's headline had a semibold 26-point bake of its own:
#   en  437 ms (1.30x)   before 432 ms (1.28x)
#   ko  430 ms (1.28x)   before 406 ms (1.20x)
#   ja  428 ms (1.27x)   before 418 ms (1.24x)
#   CPU 10-20 ms more, peak RSS 1 MiB more. A bake rasterising the whole Korean and
#   Japanese texts at that size cost 37-52 ms more and 4 MiB (N=15, load 6).
# Usage: first_frame.sh [BUILD_DIR] [N] [LANGUAGES] [OTHER_PROGRAM...]
#   LANGUAGES      default "en ko ja"
#   OTHER_PROGRAM  another build of qv-launcher (an earlier commit's), started in turn with
#                  this one so both see the same load; its lines are marked "other N"
set -euo pipefail
build="${1:-build}"
runs="${2:-9}"
langs="${3:-en ko ja}"
prog="$build/qv-launcher/qv-launcher"
bare="$build/bench/launcher_fonts_window"
progs=("$prog" "${@:4}")
for p in "${progs[@]}" "$bare"; do [ -x "$p" ] || { echo "build $p first"; exit 1; }; done

if [ -z "${DISPLAY:-}" ]; then
  # -noreset: the server would reset between two runs and drop a program connecting then.
  exec xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp -noreset" "$0" "$build" "$runs" "$langs" "${@:4}"
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
hz=$(getconf CLK_TCK)

# One start of program $2 in a new profile; prints "ms cpu_ms hwm_kb".
launcher() {
  local lang="$1" exe="$2" dir out pid line="" stat
  dir=$(mktemp -d "$tmp/run.XXXX")
  mkdir -m 700 "$dir/runtime"
  out="$dir/out"
  : >"$out"  # the loop below may read it before the started program has opened it
  case "$lang" in ko) loc=ko_KR.UTF-8 ;; ja) loc=ja_JP.UTF-8 ;; *) loc=en_US.UTF-8 ;; esac
  QV_BENCH_FIRST_FRAME=1 QUORVEL_PROFILE_DIR="$dir/profile" XDG_RUNTIME_DIR="$dir/runtime" \
    LC_ALL="$loc" LANG="$loc" "$exe" >"$out" 2>/dev/null &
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
  [ -n "$line" ] || { echo "no first-frame line from $exe" >&2; exit 1; }
  echo "$line $cpu $hwm"
}

bare_run() {
  local out
  out=$("$bare" latin)
  echo "$(sed -n 's/.*first_frame_ms=\([0-9]*\).*/\1/p' <<<"$out") $(sed -n 's/.*cpu_ms=\([0-9]*\).*/\1/p' <<<"$out") $(sed -n 's/.*hwm_kb=\([0-9]*\).*/\1/p' <<<"$out")"
}

# A mode is "bare", or a language and the index of the program ("en:0", "en:1"...).
modes="bare"
for p in "${!progs[@]}"; do
  for lang in $langs; do modes+=" $lang:$p"; done
done
declare -A ms cpu kb
for i in $(seq "$runs"); do
  for mode in $modes; do
    if [ "$mode" = bare ]; then r=$(bare_run); else r=$(launcher "${mode%:*}" "${progs[${mode#*:}]}"); fi
    read -r m c k <<<"$r"
    ms[$mode]+="$m "; cpu[$mode]+="$c "; kb[$mode]+="$k "
  done
done

median() { tr ' ' '\n' <<<"$1" | sed '/^$/d' | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
bm=$(median "${ms[bare]}"); bc=$(median "${cpu[bare]}"); bk=$(median "${kb[bare]}")
for mode in $modes; do
  m=$(median "${ms[$mode]}"); c=$(median "${cpu[$mode]}"); k=$(median "${kb[$mode]}")
  name="${mode%:*}"
  [ "${mode#*:}" != "$mode" ] && [ "${mode#*:}" != 0 ] && name+=" other ${mode#*:}"
  awk -v mode="$name" -v m="$m" -v c="$c" -v k="$k" -v bm="$bm" -v bc="$bc" -v bk="$bk" \
    'BEGIN { printf "%-11s first frame %5d ms (%.2fx)  CPU %5d ms (%.2fx)  peak RSS %4.0f MiB (%+.1f)\n",
             mode, m, m / bm, c, c / bc, k / 1024, (k - bk) / 1024 }'
done
