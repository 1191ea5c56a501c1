#!/usr/bin/env bash
# Runs every suite of `make test` in turn: the default build's, the adapter
# under Clang's thread-safety analysis (a build only), the sanitizers' and
# the Windows one under Wine. The terminal gets one line a suite as it runs;
# the log gets everything. A suite that fails ends the run. Then, in full,
# the output of each test that failed or was skipped, or, when a build or
# CTest itself failed, what it said (the compiler's error); then the one
# summary line, which names the log. Exits 1 unless every suite passed.
#   run-tests.sh RESULTS_DIR LOG [--may-skip REGEX]
set -uo pipefail
results=$1 log=$2
shift 2
may_skip=()
if [ "${1:-}" = "--may-skip" ]; then
  may_skip=(--may-skip "$2")
fi
scripts=$(dirname "$0")
make=${MAKE:-make}
# What a failed build shows on the terminal at most; the log has the rest.
shown_lines=200

rm -rf "$results"
mkdir -p "$results" "$(dirname "$log")"
: >"$log"
output=$(mktemp)
failures=$(mktemp)
trap 'rm -f "$output" "$failures"' EXIT
echo "make test: each suite's whole output goes to $log"

# One command of a suite: its output into the log as it comes, and kept for
# the terminal should it fail.
run() {
  printf '\n==== %s\n' "$*" >>"$log"
  "$@" 2>&1 | tee -a "$log" >"$output"
}

# What a failed command said, without the lines that only tell progress
# (Ninja's "[n/N] ..." and CMake's "-- ...").
show_failed_command() {
  echo "---- $1: this failed: $2 ----"
  local said
  said=$(grep -vE '^\[[0-9]+/[0-9]+\] |^-- ' "$output")
  head -n "$shown_lines" <<<"$said"
  local more=$(($(wc -l <<<"$said") - shown_lines))
  [ "$more" -le 0 ] || echo "(and $more more lines, in $log)"
}

# CTest over one build, its results, every failed test's whole output in
# them, where the summary reads them.
run_ctest() {
  local suite=$1 junit="$PWD/$results/$1.xml"
  if ! run ctest --preset "$suite" --output-junit "$junit" --test-output-size-failed 1000000000; then
    # With failed tests, their output says it; without, CTest itself failed.
    [ -s "$junit" ] && "$scripts/test-failures.py" "$suite" "$junit" "${may_skip[@]}" >>"$failures"
    [ -s "$failures" ] || show_failed_command "$suite" "ctest --preset $suite" >>"$failures"
    return 1
  fi
  # CTest passes a run in which tests were skipped; the summary fails it.
  "$scripts/test-failures.py" "$suite" "$junit" "${may_skip[@]}" >>"$failures"
}

# Each command of a suite in turn, up to the first that fails.
step() {
  local suite=$1
  shift
  run "$@" && return 0
  show_failed_command "$suite" "$*" >>"$failures"
  return 1
}

suite_default() {
  step default cmake --preset default && step default cmake --build --preset default &&
    run_ctest default
}
suite_thread_safety() {
  step thread-safety cmake --preset thread-safety && step thread-safety cmake --build --preset thread-safety
}
suite_sanitize() {
  step sanitize cmake --preset sanitize && step sanitize cmake --build --preset sanitize &&
    run_ctest sanitize
}
suite_windows() {
  step windows "$make" --no-print-directory windows && run_ctest windows
}

attribute() { sed -n "s/^[[:space:]]*$1=\"\\([0-9]*\\)\".*/\\1/p" "$2" | head -n 1; }

# The suite's line: its tests' counts where it ran any, and how long it took.
suite_line() {
  local suite=$1 passed=$2 seconds=$3 file="$results/$1.xml"
  if [ -s "$file" ]; then
    local tests failed skipped
    tests=$(attribute tests "$file") failed=$(attribute failures "$file")
    skipped=$(($(attribute skipped "$file") + $(attribute disabled "$file")))
    local line="$tests tests, $((tests - failed - skipped)) passed"
    [ "$failed" -eq 0 ] || line+=", $failed failed"
    [ "$skipped" -eq 0 ] || line+=", $skipped skipped"
    echo "$line ($seconds s)"
  elif [ "$passed" = yes ]; then
    echo "built ($seconds s)"
  else
    echo "FAILED ($seconds s)"
  fi
}

status=0
for suite in default thread-safety sanitize windows; do
  printf '%-14s ' "$suite:"
  started=$SECONDS
  if "suite_${suite//-/_}"; then passed=yes; else passed=no; fi
  suite_line "$suite" "$passed" $((SECONDS - started))
  if [ "$passed" = no ]; then
    status=1
    break
  fi
done
cat "$failures"
"$scripts/test-summary.sh" "$results" "${may_skip[@]}" --log "$log" default sanitize windows || status=1
exit "$status"
