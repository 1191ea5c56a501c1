#!/usr/bin/env python3
"""Prints, in full, the output of every test of one suite that failed, or was
skipped when it may not be, from the JUnit file CTest wrote (which keeps a
failed test's whole output when CTest is given --test-output-size-failed).
Prints nothing when none did. A skipped test may be skipped when its name
matches REGEX, as bash's =~ does.
  test-failures.py SUITE JUNIT_FILE [--may-skip REGEX]
"""

import re
import sys
import xml.etree.ElementTree as ElementTree


def main(suite, junit, may_skip=None):
    for case in ElementTree.parse(junit).getroot().iter("testcase"):
        name, status = case.get("name"), case.get("status")
        if status == "notrun":
            if may_skip is not None and re.search(may_skip, name):
                continue
            how = "skipped"
            why = case.find("skipped")
        elif status == "fail":
            how = "failed"
            why = case.find("failure")
        else:
            continue
        message = " ".join((why.get("message", "") if why is not None else "").split())
        print("---- %s: %s %s%s ----" % (suite, name, how, " (%s)" % message if message else ""))
        output = case.findtext("system-out") or ""
        sys.stdout.write(output if output.endswith("\n") or not output else output + "\n")


if __name__ == "__main__":
    arguments = sys.argv[1:]
    if len(arguments) == 4 and arguments[2] == "--may-skip":
        main(arguments[0], arguments[1], arguments[3])
    elif len(arguments) == 2:
        main(*arguments)
    else:
        sys.exit("usage: test-failures.py SUITE JUNIT_FILE [--may-skip REGEX]")
