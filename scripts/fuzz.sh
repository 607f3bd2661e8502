#!/usr/bin/env bash
# Builds the fuzz targets under fuzz/ with clang 16 (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, the libraries instrumented too) and runs each one in
# turn, niced and as a single job, for the given number of seconds, starting from its
# seed corpus.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]     default: 60 seconds, every target
#
# New inputs found go to build-fuzz/corpus/<target>/ (the checked-in seeds are only
# read); a crash leaves its input in build-fuzz/crashes/<target>/, which the end of
# the output lists. Replay one with build-fuzz/fuzz/fuzz_<target> <file>; once the
# fault is fixed, copy the input into fuzz/corpus/<target>/ so the ordinary tests
# keep checking it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-60}"
shift || true
case "$seconds" in
  ''|*[!0-9]*) echo "usage: $0 [SECONDS] [TARGET...]" >&2; exit 2 ;;
esac

"$root/scripts/setup.sh"
# clang 16 is the first clang that compiles libstdc++ 12's std::expected; its runtime
# package carries libFuzzer and the sanitizers.
fuzz_packages=(clang-16 libclang-rt-16-dev)
missing=()
for p in "${fuzz_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get -o DPkg::Lock::Timeout=600 update -q
  $sudo apt-get install -y -q --no-install-recommends -o DPkg::Lock::Timeout=600 "${missing[@]}"
fi

build="${QV_FUZZ_BUILD_DIR:-$root/build-fuzz}"
export CCACHE_BASEDIR="$root"
# fuzzer-no-link gives the libraries the coverage that guides libFuzzer; only the
# target programs link libFuzzer itself.
instrument="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
# libstdc++ 12 offers <expected> only at concepts level 202002. clang 16 implements what
# it needs (conditionally trivial special members) but still announces 201907.
instrument+=" -D__cpp_concepts=202002L -Wno-macro-redefined"
cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS=$instrument" "-DCMAKE_C_FLAGS=$instrument" \
  -DQV_FUZZ=ON -DQV_BUILD_GUI=OFF -DQV_BUILD_BENCH=OFF >/dev/null

if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for src in "$root"/fuzz/targets/*.cpp; do
    targets+=("$(basename "$src" .cpp)")
  done
fi
nice cmake --build "$build" --parallel "${QV_FUZZ_JOBS:-3}" --target "${targets[@]/#/fuzz_}"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
failed=()
for t in "${targets[@]}"; do
  corpus="$build/corpus/$t"
  crashes="$build/crashes/$t"
  mkdir -p "$corpus" "$crashes"
  echo "== $t: ${seconds} s"
  log="$build/fuzz-$t.log"
  # One process is one job: the machine is shared.
  if nice "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$crashes/" -print_final_stats=1 "$corpus" "$root/fuzz/corpus/$t" >"$log" 2>&1; then
    grep -E '^stat::number_of_executed_units|^Done' "$log" | tail -2 || true
  else
    echo "FAILED: $t (log $log)"
    grep -E 'ERROR|invariant broken|runtime error|Test unit written' "$log" | head -5 || true
    failed+=("$t")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "== targets that failed: ${failed[*]}"
  exit 1
fi
echo "== every target ran ${seconds} s clean"
