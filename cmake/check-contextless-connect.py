#!/usr/bin/env python3
"""Fails when a connect() to a functor names no receiver (context object).

Such a connection outlives whatever the functor captures. Qt 6.7 and later refuse it at compile
time under QT_NO_CONTEXTLESS_CONNECT, which the build defines; this check does the same for the
older Qt of Debian 12. Usage: check-contextless-connect.py ROOT
"""
import pathlib
import re
import sys

CONNECT = re.compile(r"\bconnect\s*\(")
FOLDERS = ["app", "wendrel_ui", "wendrel_update", "wendrel_identity", "host", "devserver",
           "tests", "bench"]


def arguments(text, start):
    """Top-level arguments of the call whose '(' ends just before `start`."""
    depth, current, found = 1, "", []
    for c in text[start:]:
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
            if depth == 0:
                break
        if depth == 1 and c == ",":
            found.append(current.strip())
            current = ""
        else:
            current += c
    found.append(current.strip())
    return found


def main(root):
    faults = []
    for folder in FOLDERS:
        for path in sorted((pathlib.Path(root) / folder).rglob("*")):
            if path.suffix not in (".cpp", ".h"):
                continue
            text = path.read_text(encoding="utf-8")
            for m in CONNECT.finditer(text):
                args = arguments(text, m.end())
                # sender, signal, functor: a lambda, a std:: callable or a free function
                if len(args) == 3 and re.match(r"^(\[|std::|\w+$)", args[2]):
                    line = text.count("\n", 0, m.start()) + 1
                    faults.append(f"{path.relative_to(root)}:{line}: connect without a receiver")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
