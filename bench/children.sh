# Sourced by the window benchmarks: a scratch folder in $tmp, and the children they
# start (add each pid to `pids`) stopped, last first, however the script ends.
tmp=$(mktemp -d)
pids=()
# Stops a child of this script (SIGTERM, then SIGKILL after 5 s) and forgets it.
stop_pid() {
  local pid="$1" p rest=()
  for p in "${pids[@]}"; do [ "$p" = "$pid" ] || rest+=("$p"); done
  pids=("${rest[@]}")
  kill -TERM "$pid" 2>/dev/null || return 0
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
cleanup() {
  while [ ${#pids[@]} -gt 0 ]; do stop_pid "${pids[-1]}"; done
  [ -n "${KEEP_TMP:-}" ] && echo "kept $tmp" >&2 || rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP
