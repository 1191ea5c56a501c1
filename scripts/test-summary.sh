#!/usr/bin/env bash
# Prints the one line that ends `make test`: every suite's tests together,
# from the JUnit files CTest wrote, and the suites that never ran because
# something before them failed. Exits 1 unless every suite ran and passed
# and no test was skipped or disabled, except skipped tests whose names
# match --may-skip: those this machine cannot run (the caller knows which).
# With --log, the line ends naming the file that has the suites' output.
#   test-summary.sh RESULTS_DIR [--may-skip REGEX] [--log FILE] SUITE...
set -euo pipefail
results=$1
shift
may_skip= log=
while [ $# -gt 0 ]; do
  case "$1" in
  --may-skip) may_skip=$2 ;;
  --log) log=$2 ;;
  *) break ;;
  esac
  shift 2
done
attribute() { sed -n "s/^[[:space:]]*$1=\"\\([0-9]*\\)\".*/\\1/p" "$2" | head -n 1; }
# The names of the tests CTest skipped.
skipped_names() { sed -n 's/^[[:space:]]*<testcase name="\([^"]*\)".*status="notrun".*/\1/p' "$1"; }
total=0 failed=0 not_run=0 allowed=0 parts=() never_ran=() skipped_here=()
for suite in "$@"; do
  file="$results/$suite.xml"
  if [ ! -s "$file" ]; then
    never_ran+=("$suite")
    continue
  fi
  tests=$(attribute tests "$file")
  failures=$(attribute failures "$file")
  suite_allowed=0
  while IFS= read -r name; do
    if [ -n "$may_skip" ] && [[ "$name" =~ $may_skip ]]; then
      suite_allowed=$((suite_allowed + 1))
    else
      skipped_here+=("$suite:$name")
    fi
  done < <(skipped_names "$file")
  skips=$(( $(attribute skipped "$file") + $(attribute disabled "$file") - suite_allowed ))
  total=$((total + tests)) failed=$((failed + failures))
  not_run=$((not_run + skips)) allowed=$((allowed + suite_allowed))
  part="$suite $tests"
  [ "$failures" -eq 0 ] || part+=" ($failures failed)"
  parts+=("$part")
done
summary=$(IFS=,; echo "${parts[*]:-}" | sed 's/,/, /g')
line="$((total - failed - not_run - allowed)) of $total tests passed, $failed failed"
[ "$not_run" -eq 0 ] || line+=", $not_run not run"
[ "$allowed" -eq 0 ] || line+=", $allowed skipped as this machine cannot run them"
line+=" (${summary:-no suite ran})"
[ ${#skipped_here[@]} -eq 0 ] || line+="; skipped: ${skipped_here[*]}"
[ ${#never_ran[@]} -eq 0 ] || line+="; never ran: ${never_ran[*]}"
[ -z "$log" ] || line+="; the whole output is in $log"
if [ "$failed" -eq 0 ] && [ "$not_run" -eq 0 ] && [ ${#never_ran[@]} -eq 0 ]; then
  echo "make test: passed: $line"
else
  echo "make test: FAILED: $line"
  exit 1
fi
