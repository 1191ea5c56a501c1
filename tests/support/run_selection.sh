#!/bin/sh
# Runs the GoogleTest cases of PROGRAM that the patterns select, and fails
# when a pattern selects none: GoogleTest itself passes a filter that
# matches nothing, so a renamed suite would quietly turn the run into none.
# A selected case that skipped fails the run too: it exits 0, and the run
# is one CTest test, which would count it as passed.
# usage: run_selection.sh PROGRAM PATTERN...
program=$1
shift
for pattern in "$@"; do
    if ! "$program" --gtest_list_tests "--gtest_filter=$pattern" | grep -q '^  '; then
        echo "the selection '$pattern' matches no test of $program"
        exit 1
    fi
done
filter=$(printf '%s:' "$@")
output=$(mktemp)
trap 'rm -f "$output"' EXIT
"$program" "--gtest_filter=${filter%:}" >"$output" 2>&1
status=$?
cat "$output"
if grep -q '^\[  SKIPPED \] [^0-9]' "$output"; then
    echo "a selected case of $program skipped"
    exit 1
fi
exit $status
