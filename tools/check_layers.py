#!/usr/bin/env python3
"""Checks how the source files include each other.

The folders build on each other in the order model <- analysis <- present <- control: a file
may include headers of its own folder and of the folders before it, never of a folder after it.
Inside the folders, no two parts depend on each other in a circle: a part is a header and its
source file (x.h and x.cpp), and part A depends on part B when either file of A includes b.h.
Exits with status 1 and lists every upward include and every circle found."""
import pathlib
import re
import sys

LAYERS = ["model", "analysis", "present", "control"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"((\w+)/(\w+))\.h"', re.M)


def includes(source_root):
    """(part, file, included part) for every project include, a part being 'folder/name'."""
    for folder in LAYERS:
        for path in sorted((source_root / folder).glob("*")):
            if path.suffix not in (".h", ".cpp"):
                continue
            for match in INCLUDE.finditer(path.read_text()):
                yield f"{folder}/{path.stem}", path, match.group(1)


def upward_includes(edges, source_root):
    rank = {name: i for i, name in enumerate(LAYERS)}
    for part, path, target in edges:
        target_folder = target.split("/")[0]
        if target_folder in rank and rank[target_folder] > rank[part.split("/")[0]]:
            yield f"{path.relative_to(source_root.parent)}: includes {target}.h"


def circles(edges):
    """The circles of the part graph, each as a list of parts (Tarjan's strongly connected
    components of more than one part)."""
    graph = {}
    for part, _, target in edges:
        if target != part:
            graph.setdefault(part, set()).add(target)
    index, low, stack, on_stack, found = {}, {}, [], set(), []

    def visit(part):
        index[part] = low[part] = len(index)
        stack.append(part)
        on_stack.add(part)
        for target in sorted(graph.get(part, ())):
            if target not in index:
                visit(target)
                low[part] = min(low[part], low[target])
            elif target in on_stack:
                low[part] = min(low[part], index[target])
        if low[part] == index[part]:
            component = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                component.append(member)
                if member == part:
                    break
            if len(component) > 1:
                found.append(sorted(component))

    sys.setrecursionlimit(10000)
    for part in sorted(graph):
        if part not in index:
            visit(part)
    return found


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".") / "src"
    edges = list(includes(root))
    failed = False
    for line in upward_includes(edges, root):
        print(f"upward include: {line}")
        failed = True
    for circle in circles(edges):
        print("include circle: " + " <-> ".join(circle))
        failed = True
    if failed:
        print("The folders build on each other in the order " + " <- ".join(LAYERS) +
              ", and no parts depend on each other in a circle.")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
