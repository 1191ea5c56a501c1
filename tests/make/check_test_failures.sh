#!/usr/bin/env bash
# scripts/test-failures.py over a JUnit file as CTest writes it: a failed
# test's whole output, verbatim, with why CTest failed it, and nothing of a
# test that passed; a skipped test's output unless the caller says this
# machine cannot run it.
set -euo pipefail
failures=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/suite.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<testsuite name="(empty)"
	tests="4"
	failures="2"
	disabled="0"
	skipped="1"
	hostname=""
	>
	<testcase name="Reads/1" classname="Reads/1" time="0.1" status="run">
		<system-out>passed output
</system-out>
	</testcase>
	<testcase name="Reads/1&lt;x&gt;" classname="Reads/1&lt;x&gt;" time="0.1" status="fail">
		<failure message=""/>
		<system-out>Expected: 4096
  Actual: &lt;0 &amp; "none"&gt;
</system-out>
	</testcase>
	<testcase name="Opens" classname="Opens" time="0.1" status="notrun">
		<skipped message="SKIP_REGULAR_EXPRESSION_MATCHED"/>
		<system-out>needs root
</system-out>
	</testcase>
	<testcase name="Lists" classname="Lists" time="0.1" status="fail">
		<failure message="Required regular expression not found. Regex=[listed
]"/>
		<system-out>listed nothing</system-out>
	</testcase>
</testsuite>
XML

check() {
  local want=$1
  shift
  local printed
  printed=$("$failures" default "$work/suite.xml" "$@")
  [ "$printed" = "$want" ] || { printf 'FAILED: printed:\n%s\nwanted:\n%s\n' "$printed" "$want"; exit 1; }
}
failed='---- default: Reads/1<x> failed ----
Expected: 4096
  Actual: <0 & "none">'
lists='---- default: Lists failed (Required regular expression not found. Regex=[listed ]) ----
listed nothing'
check "$failed
---- default: Opens skipped (SKIP_REGULAR_EXPRESSION_MATCHED) ----
needs root
$lists"
check "$failed
$lists" --may-skip '^Opens$'

# A suite that passed whole prints nothing.
sed -i -e 's/status="fail"/status="run"/' -e 's/status="notrun"/status="run"/' "$work/suite.xml"
check ""
echo "the failures are shown in full"
