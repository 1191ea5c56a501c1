#!/usr/bin/env bash
# scripts/test-summary.sh over JUnit files as CTest writes them: the totals
# of every suite in one line, a failed suite, a suite that never ran and a
# skipped test each failing the summary, unless the test is one the caller
# says this machine cannot run.
set -euo pipefail
summary=$1
results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT
junit() {
  cat > "$results/$1.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<testsuite name="(empty)"
	tests="$2"
	failures="$3"
	disabled="0"
	skipped="0"
	hostname=""
	>
	<testcase name="a" classname="a" time="0.1" status="run"/>
</testsuite>
XML
}
# A suite of which one test, NAME, was skipped.
junit_with_skip() {
  cat > "$results/$1.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<testsuite name="(empty)"
	tests="$2"
	failures="0"
	disabled="0"
	skipped="1"
	hostname=""
	>
	<testcase name="a" classname="a" time="0.1" status="run"/>
	<testcase name="$3" classname="$3" time="0.1" status="notrun">
		<skipped message="SKIP_REGULAR_EXPRESSION_MATCHED"/>
	</testcase>
</testsuite>
XML
}
check() {
  local want_status=$1 want_line=$2
  shift 2
  set +e
  line=$("$summary" "$results" "$@")
  status=$?
  set -e
  [ "$line" = "$want_line" ] || { echo "FAILED: printed: $line"; echo "wanted:  $want_line"; exit 1; }
  [ "$status" -eq "$want_status" ] || { echo "FAILED: exited $status for: $line"; exit 1; }
  echo "$line"
}
junit default 340 0
junit sanitize 330 0
junit windows 6 0
check 0 "make test: passed: 676 of 676 tests passed, 0 failed (default 340, sanitize 330, windows 6)" \
  default sanitize windows
junit sanitize 330 2
check 1 "make test: FAILED: 674 of 676 tests passed, 2 failed (default 340, sanitize 330 (2 failed), windows 6)" \
  default sanitize windows
rm "$results/sanitize.xml" "$results/windows.xml"
check 1 "make test: FAILED: 340 of 340 tests passed, 0 failed (default 340); never ran: sanitize windows" \
  default sanitize windows
junit default 340 0
junit_with_skip sanitize 330 EmulatedChipTest.AccessRefusedNamesTheUdevRule
check 1 "make test: FAILED: 669 of 670 tests passed, 0 failed, 1 not run (default 340, sanitize 330); skipped: sanitize:EmulatedChipTest.AccessRefusedNamesTheUdevRule" \
  default sanitize
check 0 "make test: passed: 669 of 670 tests passed, 0 failed, 1 skipped as this machine cannot run them (default 340, sanitize 330)" \
  --may-skip '^EmulatedChipTest\.AccessRefused' default sanitize
junit_with_skip sanitize 330 EmulatedChipTest.FullRunSendsTheSettingsToTheChip
check 1 "make test: FAILED: 669 of 670 tests passed, 0 failed, 1 not run (default 340, sanitize 330); skipped: sanitize:EmulatedChipTest.FullRunSendsTheSettingsToTheChip" \
  --may-skip '^EmulatedChipTest\.AccessRefused' default sanitize
echo "the summary counts every suite"
