#!/usr/bin/env bash
# scripts/test-failures.sh over a JUnit file and a LastTest.log as CTest
# writes them: a failed test's whole output, verbatim, and nothing of a test
# that passed, even one whose name begins the same; a skipped test's output
# unless the caller says this machine cannot run it.
set -euo pipefail
failures=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/suite.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<testsuite name="(empty)"
	tests="4"
	failures="1"
	disabled="0"
	skipped="1"
	hostname=""
	>
	<testcase name="Reads/1&lt;x&gt;/2" classname="Reads/1&lt;x&gt;/2" time="0.1" status="run"/>
	<testcase name="Reads/1&lt;x&gt;" classname="Reads/1&lt;x&gt;" time="0.1" status="fail">
		<system-out>cut short</system-out>
	</testcase>
	<testcase name="Opens" classname="Opens" time="0.1" status="notrun">
		<skipped message="SKIP_REGULAR_EXPRESSION_MATCHED"/>
	</testcase>
	<testcase name="Reads" classname="Reads" time="0.1" status="run"/>
</testsuite>
XML
# A test's block as CTest logs it: NUMBER NAME RESULT OUTPUT-LINE...
block() {
  local number=$1 name=$2 result=$3
  shift 3
  cat <<LOG
$number/4 Testing: $name
$number/4 Test: $name
Command: "/bin/$name"
Directory: /build/tests
"$name" start time: Jan 04 06:35 UTC
Output:
----------------------------------------------------------
$(printf '%s\n' "$@")
<end of output>
Test time =   0.31 sec
----------------------------------------------------------
$result
"$name" end time: Jan 04 06:35 UTC
"$name" time elapsed: 00:00:00
----------------------------------------------------------

LOG
}
{
  echo "Start testing: Jan 04 06:35 UTC"
  echo "----------------------------------------------------------"
  block 1 "Reads/1<x>/2" "Test Passed." "passed output"
  block 2 "Reads/1<x>" "Test Failed." "Expected: 4096" "----------" '"quoted" line' "  Actual: 0"
  block 3 "Opens" "Test Skipped." "needs root"
  block 4 "Reads" "Test Passed." "passed output"
} >"$work/LastTest.log"

check() {
  local want=$1
  shift
  local printed
  printed=$("$failures" default "$work/suite.xml" "$work/LastTest.log" "$@")
  [ "$printed" = "$want" ] || { printf 'FAILED: printed:\n%s\nwanted:\n%s\n' "$printed" "$want"; exit 1; }
}
failed='---- default: Reads/1<x> failed ----
Command: "/bin/Reads/1<x>"
Expected: 4096
----------
"quoted" line
  Actual: 0
Test time =   0.31 sec
Test Failed.'
check "$failed
---- default: Opens skipped ----
Command: \"/bin/Opens\"
needs root
Test time =   0.31 sec
Test Skipped."
check "$failed" --may-skip '^Opens$'

# A suite that passed whole prints nothing; a test CTest has no output of
# is named all the same.
sed -i -e 's/status="fail"/status="run"/' -e 's/status="notrun"/status="run"/' "$work/suite.xml"
check ""
sed -i 's/name="Reads" classname="Reads" time="0.1" status="run"/name="Lost" classname="Lost" time="0.1" status="fail"/' \
  "$work/suite.xml"
check "---- default: Lost failed ----
(CTest kept no output of it)"
echo "the failures are shown in full"
