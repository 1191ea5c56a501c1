#!/bin/sh
# A tool's manual page names the options its --help names, each with the
# same value, in the same order: both are made from the tool's one table,
# and a page that is not would drift from it.
# Usage: check_man_matches_help.sh TOOL PAGE
set -u
tool=$1
page=$2
help=$("$tool" --help) || { echo "FAIL: $tool --help failed"; exit 1; }
from_help=$(printf '%s\n' "$help" | sed -n 's/^  \(-[A-Za-z], \|    \)\(--[a-z-]*\( [^ ]\+\)\?\).*/\2/p')
# The heads of OPTIONS' tagged paragraphs, markup taken off.
from_page=$(sed -n '/^\.SH OPTIONS/,/^\.SH /p' "$page" | sed -n '/^\.TP/{n;p}' |
    sed 's/\\f[BIRP]//g; s/\\-/-/g; s/^\.B[IR]* //; s/"//g; s/^-[A-Za-z], //')
[ -n "$from_help" ] || { echo "FAIL: $tool --help names no options"; exit 1; }
if [ "$from_help" != "$from_page" ]; then
    echo "FAIL: $page and $tool --help name different options"
    printf '%s\n' "$from_help" >"${TMPDIR:-/tmp}/help.$$"
    printf '%s\n' "$from_page" | diff -u "${TMPDIR:-/tmp}/help.$$" - | sed 's/^/  /'
    rm -f "${TMPDIR:-/tmp}/help.$$"
    exit 1
fi
echo "the page's options are the help's"
