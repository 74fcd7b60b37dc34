#!/usr/bin/env python3
"""Lists the include circles among the modules of the tree (a module is a
.cpp with its header, an internal header counting as its folder's module).
Includes from one specified module to another are left out: the specified
modules may include each other, and so are the circles of ALLOWED.

    include_circles.py ROOT [EXPECTED]

Each circle is printed as one line of module names. Exit status 1 when a
circle is found, or with EXPECTED (a file of such lines) when the circles
found are not those."""
import os
import re
import sys

FOLDERS = ["common", "structure", "geometry", "analysis", "text", "tool", "python/src", "fuzz"]
SPECIFIED = {
    "tool/Quillax.main", "common/HandleOptions", "common/utils", "common/call-exit",
    "structure/commandline", "structure/atom_types", "structure/read_residue", "structure/Ninit",
    "structure/readpdb", "structure/residue", "structure/ResidueLinkUp", "structure/manipulate",
    "structure/neibour-cube", "structure/selection", "structure/records", "geometry/little-nr",
    "geometry/NRVects", "geometry/jacobi-dummy", "geometry/centroid", "geometry/nrvect",
    "text/myawk",
}
# The reading state that the PDB reader's interface declares is filled by
# the record builder, which that reader calls.
ALLOWED = {("structure/readpdb", "structure/record_builder")}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def module_of(path):
    stem = os.path.splitext(path)[0]
    return stem.replace("/internal/", "/")


def main(root, expected=None):
    files = []
    for folder in FOLDERS:
        for base, _, names in os.walk(os.path.join(root, folder)):
            for name in names:
                if name.endswith((".cpp", ".hpp")):
                    files.append(os.path.relpath(os.path.join(base, name), root))
    known = set(files)
    edges = {}
    for path in files:
        source = module_of(path)
        edges.setdefault(source, set())
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as text:
            for line in text:
                m = INCLUDE.match(line)
                if not m:
                    continue
                name = m.group(1)
                # Names are from the root, or beside the including file.
                beside = os.path.normpath(os.path.join(os.path.dirname(path), name))
                target = name if name in known else beside if beside in known else None
                if target is None:
                    continue
                other = module_of(target)
                if other == source or (source in SPECIFIED and other in SPECIFIED):
                    continue
                edges[source].add(other)
    # Strongly connected components (Tarjan, iterative).
    index, low, on_stack, stack, circles = {}, {}, set(), [], []
    counter = [0]
    for start in sorted(edges):
        if start in index:
            continue
        work = [(start, iter(sorted(edges.get(start, ()))))]
        index[start] = low[start] = counter[0]
        counter[0] += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, children = work[-1]
            advanced = False
            for child in children:
                if child not in index:
                    index[child] = low[child] = counter[0]
                    counter[0] += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(edges.get(child, ())))))
                    advanced = True
                    break
                if child in on_stack:
                    low[node] = min(low[node], index[child])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == node:
                        break
                if len(component) > 1 and tuple(sorted(component)) not in ALLOWED:
                    circles.append(sorted(component))
    lines = [" ".join(circle) for circle in sorted(circles)]
    for line in lines:
        print(line)
    if expected is not None:
        with open(expected, encoding="utf-8") as text:
            return 0 if [l.strip() for l in text if l.strip()] == lines else 1
    return 1 if lines else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else ".", sys.argv[2] if len(sys.argv) > 2 else None))
