#!/usr/bin/env python3
"""Checks that every ctest entry carries the label its test suite's name gives.

Run from the build folder with the ctest command as the only argument. The label comes from the
suite's name, whatever prefix a parameterised instantiation puts before it ("Targets/ScreenX.Y/0"
is a screen test): Db -> db, Server -> server, Screen -> screen, E2e -> e2e, Keychain -> keychain,
Soak -> soak, anything else -> unit. The entry's name is "<label>.<gtest name>".
"""
import json
import subprocess
import sys

PREFIXES = [("Db", "db"), ("Server", "server"), ("Screen", "screen"), ("E2e", "e2e"),
            ("Keychain", "keychain"), ("Soak", "soak")]


def expected_label(gtest_name: str) -> str:
    suite = gtest_name.split(".", 1)[0]
    suite = suite.rsplit("/", 1)[-1]  # drop an instantiation prefix
    for prefix, label in PREFIXES:
        if suite.startswith(prefix):
            return label
    return "unit"


def main() -> int:
    ctest = sys.argv[1] if len(sys.argv) > 1 else "ctest"
    out = subprocess.run([ctest, "--show-only=json-v1"], check=True, capture_output=True, text=True)
    tests = json.loads(out.stdout).get("tests", [])
    wrong = []
    checked = 0
    for t in tests:
        name = t["name"]
        labels = []
        for prop in t.get("properties", []):
            if prop.get("name") == "LABELS":
                labels = prop.get("value", [])
        if "." not in name or name == "unit.TestLabelsFollowSuiteNames":
            continue
        shown, gtest_name = name.split(".", 1)
        want = expected_label(gtest_name)
        checked += 1
        if shown != want or labels != [want]:
            wrong.append(f"{name}: etiqueta {labels or shown}, debería ser {want}")
        if gtest_name.startswith("SoakCrashChild."):
            wrong.append(f"{name}: solo la arranca SoakCrash, no es una entrada propia")
    if checked < 100:
        print(f"solo {checked} pruebas registradas: ¿falló el descubrimiento?")
        return 1
    for w in wrong:
        print(w)
    print(f"{checked} pruebas revisadas, {len(wrong)} con la etiqueta equivocada")
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
