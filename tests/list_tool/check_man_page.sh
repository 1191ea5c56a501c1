#!/bin/sh
# fifo-list's manual page as the package installs it: groff finds nothing to
# warn of, and man renders every section with the exit statuses and keys.
# Usage: check_man_page.sh PAGE
set -u
page=$1
warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
[ -z "$warnings" ] || { echo "FAIL: groff warns: $warnings"; exit 1; }
shown=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" 2>&1) || { echo "FAIL: man: $shown"; exit 1; }
for wanted in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" "SEE ALSO" "fifo-list [--json]" \
    "No board on the bus." "Boards on the bus, none of them ready." "60-fifo-setup.rules" \
    serial chip description channels location mode holder tty access ready next; do
    case $shown in
    *"$wanted"*) ;;
    *) echo "FAIL: the rendered page lacks '$wanted'"; exit 1 ;;
    esac
done
echo "the manual page renders"
