#!/usr/bin/env bash
# Prints the one line that ends `make test`: every suite's tests together,
# from the JUnit files CTest wrote, and the suites that never ran because
# something before them failed. Exits 1 unless every suite ran and passed.
#   test-summary.sh RESULTS_DIR SUITE...
set -euo pipefail
results=$1
shift
attribute() { sed -n "s/^[[:space:]]*$1=\"\\([0-9]*\\)\".*/\\1/p" "$2" | head -n 1; }
total=0 failed=0 skipped=0 parts=() not_run=()
for suite in "$@"; do
  file="$results/$suite.xml"
  if [ ! -s "$file" ]; then
    not_run+=("$suite")
    continue
  fi
  tests=$(attribute tests "$file")
  failures=$(attribute failures "$file")
  skips=$(( $(attribute skipped "$file") + $(attribute disabled "$file") ))
  total=$((total + tests)) failed=$((failed + failures)) skipped=$((skipped + skips))
  part="$suite $tests"
  [ "$failures" -eq 0 ] || part+=" ($failures failed)"
  parts+=("$part")
done
summary=$(IFS=,; echo "${parts[*]:-}" | sed 's/,/, /g')
line="$((total - failed)) of $total tests passed, $failed failed"
[ "$skipped" -eq 0 ] || line+=", $skipped not run"
line+=" (${summary:-no suite ran})"
[ ${#not_run[@]} -eq 0 ] || line+="; never ran: ${not_run[*]}"
if [ "$failed" -eq 0 ] && [ "$skipped" -eq 0 ] && [ ${#not_run[@]} -eq 0 ]; then
  echo "make test: passed: $line"
else
  echo "make test: FAILED: $line"
  exit 1
fi
