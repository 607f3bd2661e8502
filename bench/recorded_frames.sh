# Sourced by the window benchmarks: reading the frames the recording program prints.
# The recorder's lines of the last frame printed so far.
last_frame() { awk '/^FRAME$/ { f = ""; next } /^END$/ { last = f; next } { f = f $0 "\n" } END { printf "%s", last }' "$1"; }
label() { awk '{ for (i = 0; i < 6; i++) sub(/^[^ ]* /, ""); print }'; }
# "x y" of the middle of the navigation button `tab` in the last frame.
tab_at() {
  last_frame "$1" | awk -v want="$2" '$1 == "C" && $2 < 236 {
    x = ($2 + $4) / 2; y = ($3 + $5) / 2
    for (i = 0; i < 6; i++) sub(/^[^ ]* /, "")
    if ($0 == want) { printf "%d %d\n", x, y; exit } }'
}
# Waits up to `limit` seconds until the last frame holds an item of `kind` labelled `text`
# (a page title: right of the navigation column).
wait_item() {
  local out="$1" kind="$2" text="$3" limit="$4"
  for _ in $(seq $((limit * 10))); do
    last_frame "$out" | awk -v k="$kind" '$1 == k && ($1 != "T" || $2 >= 236)' | label | grep -qxF -- "$text" && return 0
    sleep 0.1
  done
  return 1
}
