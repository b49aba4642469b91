#!/usr/bin/env python3
"""Finds circles among the modules of the given source folders.

A module is a header and its source file of the same name (either alone counts
too): launcher/launcher_model.h and launcher/launcher_model.cpp are the module
launcher/launcher_model. Module A uses module B when one of A's files includes
B's header. A circle is a set of modules that use each other, directly or
through others; modules must form layers instead, each using only modules
below it.

    scripts/module_cycles.py launcher ui          prints each circle, exit 1 if any
    scripts/module_cycles.py --graph launcher ui  prints every use, one a line
    scripts/module_cycles.py --root DIR a b       the folders of another tree

Run from anywhere: the folders are taken relative to the repository (or DIR).
"""
import re
import sys
from pathlib import Path

REPOSITORY = Path(__file__).resolve().parent.parent
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def module_of(path):  # "ui/launcher_frame.cpp" -> "ui/launcher_frame"
    return str(Path(path).with_suffix(""))


def read_uses(root, folders):
    """{module: {used module: the include line that shows it}} within folders."""
    uses = {}
    for folder in folders:
        for file in sorted((root / folder).glob("*")):
            if file.suffix not in (".h", ".cpp"):
                continue
            rel = file.relative_to(root).as_posix()
            mod = module_of(rel)
            uses.setdefault(mod, {})
            for number, line in enumerate(file.read_text(errors="replace").splitlines(), 1):
                m = INCLUDE.match(line)
                if not m or not m.group(1).endswith(".h"):
                    continue
                target = m.group(1)
                if target.split("/")[0] not in folders or not (root / target).is_file():
                    continue
                used = module_of(target)
                if used != mod:
                    uses[mod].setdefault(used, f"{rel}:{number}: #include \"{target}\"")
    return uses


def reachable(uses, start):
    seen, todo = set(), [start]
    while todo:
        for used in uses.get(todo.pop(), {}):
            if used not in seen:
                seen.add(used)
                todo.append(used)
    return seen


def circles(uses):
    """Each circle as a sorted list of its modules."""
    reach = {mod: reachable(uses, mod) for mod in uses}
    found, placed = [], set()
    for mod in sorted(uses):
        if mod in placed or mod not in reach[mod]:
            continue
        members = sorted(m for m in reach[mod] if mod in reach.get(m, ()))
        placed.update(members)
        found.append(members)
    return found


def main(argv):
    root, graph, folders = REPOSITORY, False, []
    args = iter(argv)
    for arg in args:
        if arg == "--graph":
            graph = True
        elif arg == "--root":
            root = Path(next(args, ""))
        else:
            folders.append(arg.strip("/"))
    if not folders or not root.is_dir():
        print(__doc__.strip(), file=sys.stderr)
        return 2
    uses = read_uses(root, folders)
    if graph:
        for mod in sorted(uses):
            for used in sorted(uses[mod]):
                print(f"{mod} -> {used}")
        return 0
    found = circles(uses)
    for members in found:
        print("circle: " + " <-> ".join(members))
        inside = set(members)
        for mod in members:
            for used, where in sorted(uses[mod].items()):
                if used in inside:
                    print(f"  {where}")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
