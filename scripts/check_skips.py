#!/usr/bin/env python3
"""Fails when ctest skipped a test that may not skip.

Usage: check_skips.py JUNIT_XML. A skip is allowed only where the machine cannot run the test:
the keychain tests without a Secret Service, the end-to-end tests of a build without the script
driver, and the network printer test whose port 9100 another program holds.
"""
import fnmatch
import sys
import xml.etree.ElementTree as ET

ALLOWED = [
    "keychain.*",
    "e2e.*",
    "unit.PcTransportTcp.NoStoredPortMeansPort9100",
]


def main() -> int:
    root = ET.parse(sys.argv[1]).getroot()
    skipped = []
    for case in root.iter("testcase"):
        status = case.get("status", "")
        if status == "notrun" or case.find("skipped") is not None:
            skipped.append(case.get("name", ""))
    bad = [n for n in skipped if not any(fnmatch.fnmatchcase(n, p) for p in ALLOWED)]
    for n in skipped:
        print(("SALTADA (no permitida): " if n in bad else "saltada (permitida): ") + n)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
