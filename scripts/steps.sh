# shellcheck shell=bash
# Sourced by the scripts: one line per step as it begins, and a build that
# shows its progress per target instead of every compiler call.

# "== what (N s since start)"
steps_started=$SECONDS
step() { echo "== $1 ($((SECONDS - steps_started)) s since start)"; }

# cmake --build with the given arguments: each target is named as it is
# done ("  [ 45%] Built target velmark_core"); the whole output is shown only
# when the build fails.
build_with_progress() {
  local log
  log=$(mktemp)
  { cmake --build "$@" 2>&1; echo $? >"$log.status"; } | tee "$log" |
    { grep --line-buffered -E '^\[ *[0-9]+%\] Built target |^\[[0-9]+/[0-9]+\] Linking ' || true; } |
    sed -u 's/^/  /'
  local status
  status=$(cat "$log.status")
  if [ "$status" != 0 ]; then
    tail -n 100 "$log" >&2
    echo "FAILED: cmake --build $*" >&2
  fi
  rm -f "$log" "$log.status"
  return "$status"
}
