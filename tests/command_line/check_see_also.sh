#!/bin/sh
# Every tool's manual page sends the reader to each of the others.
# Usage: check_see_also.sh PAGE...
set -u
for page in "$@"; do
    name=$(basename "$page" .1)
    see=$(sed -n '/^\.SH SEE ALSO/,/^\.SH /p' "$page")
    for page_of in "$@"; do
        other=$(basename "$page_of" .1)
        [ "$other" = "$name" ] && continue
        case $see in
        *".BR $other (1)"*) ;;
        *) echo "FAIL: $name(1)'s SEE ALSO lacks $other(1)"; exit 1 ;;
        esac
    done
done
echo "every page names the others"
