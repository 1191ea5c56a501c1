#!/usr/bin/env bash
# Prints, in full, the output of every test of one suite that failed, or was
# skipped when it may not be: the names from the JUnit file CTest wrote, the
# output from its LastTest.log, which keeps every test's whole output.
# Prints nothing when none did.
#   test-failures.sh SUITE JUNIT_FILE LAST_TEST_LOG [--may-skip REGEX]
set -euo pipefail
suite=$1 junit=$2 last_test_log=$3
shift 3
may_skip=
if [ "${1:-}" = "--may-skip" ]; then
  may_skip=$2
fi
unescape() { sed -e 's/&lt;/</g' -e 's/&gt;/>/g' -e 's/&quot;/"/g' -e "s/&apos;/'/g" -e 's/&amp;/\&/g'; }
# "NAME<TAB>failed" or "NAME<TAB>skipped", one a test, in the suite's order.
wanted=()
while IFS=$'\t' read -r name status; do
  if [ "$status" = notrun ]; then
    [ -n "$may_skip" ] && [[ "$name" =~ $may_skip ]] && continue
    wanted+=("$name"$'\t'"skipped")
  else
    wanted+=("$name"$'\t'"failed")
  fi
done < <(sed -n 's/^[[:space:]]*<testcase name="\([^"]*\)".*status="\(fail\|notrun\)".*/\1\t\2/p' "$junit" | unescape)
[ ${#wanted[@]} -gt 0 ] || exit 0

for entry in "${wanted[@]}"; do
  name=${entry%$'\t'*} how=${entry##*$'\t'}
  echo "---- $suite: $name $how ----"
  # A test's block runs from its "N/M Testing: NAME" line to its
  # "\"NAME\" time elapsed" line; its output, kept verbatim, from the line
  # after "Output:" and its rule to "<end of output>".
  name=$name awk '
    BEGIN { name = ENVIRON["name"]; quoted = "\"" name "\" " }
    state == 0 && $0 ~ /^[0-9]+\/[0-9]+ Testing: / && substr($0, index($0, " Testing: ") + 10) == name {
      state = 1; found = 1; next
    }
    state && state != 3 && index($0, quoted "time elapsed: ") == 1 { state = 0; next }
    state == 1 && $0 == "Output:" { state = 2; next }
    state == 2 { state = 3; next }
    state == 3 && $0 == "<end of output>" { state = 4; next }
    state == 3 { print; next }
    state && $0 !~ /^-+$/ && $0 !~ /^([0-9]+\/[0-9]+ Test|Directory): / && index($0, quoted) != 1 { print }
    END { if (!found) print "(CTest kept no output of it)" }
  ' "$last_test_log"
done
