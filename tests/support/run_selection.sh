#!/bin/sh
# Runs the GoogleTest cases of PROGRAM that the patterns select, and fails
# when a pattern selects none: GoogleTest itself passes a filter that
# matches nothing, so a renamed suite would quietly turn the run into none.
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
exec "$program" "--gtest_filter=${filter%:}"
