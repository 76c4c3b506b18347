"""The program users run holds no test switch: none of the names by which the test build's
switches and hooks are reached is in its file, while the test build's program holds them (so that
the look is not blind).

usage: python3 no_test_switch.py USERS_PROGRAM TEST_BUILD_PROGRAM
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from script_support import check, verdict  # noqa: E402

# The test build's environment switches, its stream hooks and the text save's seams.
MARKS = (b"OMBRELIX_TEST_", b"test_seams", b"textFileSaveTestSeams")

users, tested = sys.argv[1:3]


def marks_in(path):
    with open(path, "rb") as f:
        content = f.read()
    return [m.decode() for m in MARKS if m in content]


check(marks_in(tested) == [m.decode() for m in MARKS],
      "the test build's program %s holds %s" % (tested, ", ".join(m.decode() for m in MARKS)))
found = marks_in(users)
check(not found, "the program users run, %s, holds no test switch%s"
      % (users, " (found %s)" % ", ".join(found) if found else ""))
sys.exit(verdict("no_test_switch"))
