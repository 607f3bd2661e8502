#!/usr/bin/env bash
# Configures and builds into build/ (or $QV_BUILD_DIR). Extra arguments go to cmake.
# $QV_BUILD_TARGETS (space-separated) builds only those targets and what they need.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QV_BUILD_DIR:-$root/build}"
cmake -S "$root" -B "$build" -G Ninja "$@" >/dev/null
targets=()
if [ -n "${QV_BUILD_TARGETS:-}" ]; then
  read -r -a names <<<"$QV_BUILD_TARGETS"
  targets=(--target "${names[@]}")
fi
cmake --build "$build" --parallel "$(nproc)" "${targets[@]}"
