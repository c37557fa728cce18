#!/usr/bin/env python3
"""Fails when a module links a module of its own layer or above, or includes a header of a
module it does not link (directly or through what it links).

    check-layers.py MODULE_GRAPH SOURCE_ROOT

MODULE_GRAPH is written by quarrow_write_module_graph when configuring."""

import re
import sys
from pathlib import Path

# Lowest first. A module may link only modules of lower layers.
LAYERS = [
    ["wendrel_async", "wendrel_ui", "quarrow_proto", "wendrel_update_core"],
    ["wendrel_rpc", "devserver_core"],
    ["wendrel_update", "wendrel_identity"],
    ["app_api", "wendrel_update_ui"],
    ["app_state"],
    ["app_format"],
    ["app_widgets"],
    ["app_ui"],
    ["App"],
    ["host_keychain", "host_instance"],
]

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def read_graph(path):
    modules = {}
    current = None
    for line in Path(path).read_text().splitlines():
        kind, _, value = line.partition(" ")
        if kind == "m":
            current = modules.setdefault(value, {"sources": [], "deps": []})
        elif kind == "s":
            current["sources"].append(Path(value).resolve())
        elif kind == "d":
            current["deps"].append(value)
    return modules


def closure(modules, name, seen=None):
    seen = set() if seen is None else seen
    for dep in modules.get(name, {}).get("deps", []):
        if dep not in seen:
            seen.add(dep)
            closure(modules, dep, seen)
    return seen


def main():
    modules = read_graph(sys.argv[1])
    root = Path(sys.argv[2]).resolve()
    layer = {m: i for i, names in enumerate(LAYERS) for m in names}
    owner = {src: m for m, info in modules.items() for src in info["sources"]}
    problems = []

    for m, info in sorted(modules.items()):
        if m not in layer:
            problems.append(f"{m}: not placed in a layer (cmake/check-layers.py)")
            continue
        for dep in info["deps"]:
            if dep in layer and layer[dep] >= layer[m]:
                side = "sideways" if layer[dep] == layer[m] else "upwards"
                problems.append(f"{m} links {dep}: {side}")

    for m, info in sorted(modules.items()):
        reach = closure(modules, m) | {m}
        for src in info["sources"]:
            if not src.exists():
                continue  # generated
            for included in INCLUDE.findall(src.read_text(errors="replace")):
                target = (root / included).resolve()
                other = owner.get(target)
                if other and other not in reach:
                    problems.append(
                        f"{src.relative_to(root)} ({m}) includes {included} of {other}, "
                        f"which {m} does not link")

    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} layering problem(s)")
        return 1
    print(f"{len(modules)} modules link downwards and include only what they link")
    return 0


if __name__ == "__main__":
    sys.exit(main())
