#!/usr/bin/env python3
"""Checks the include order of the source folders: model <- analysis <- present <- control.

A file may include headers of its own folder and of the folders before it, never of a folder
after it. Exits with status 1 and lists every upward include found."""
import pathlib
import re
import sys

LAYERS = ["model", "analysis", "present", "control"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"(\w+)/[^"]+"', re.M)


def upward_includes(source_root):
    rank = {name: i for i, name in enumerate(LAYERS)}
    for folder in LAYERS:
        for path in sorted((source_root / folder).glob("*")):
            if path.suffix not in (".h", ".cpp"):
                continue
            for match in INCLUDE.finditer(path.read_text()):
                target = match.group(1)
                if target in rank and rank[target] > rank[folder]:
                    yield f"{path.relative_to(source_root.parent)}: includes {match.group(0).split()[-1]}"


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".") / "src"
    found = list(upward_includes(root))
    for line in found:
        print(f"upward include: {line}")
    if found:
        print("The folders build on each other in the order " + " <- ".join(LAYERS) + ".")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
