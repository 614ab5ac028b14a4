#!/usr/bin/env python3
"""Finds knots among the files of one source folder: a header and its .cpp are one unit, a unit
points at the units it includes and at those whose .cpp defines what its header declares. A
knot (a cycle) means no file of it can be read without the others. Usage: room_knots.py FOLDER;
exits 1 and names each knot when there is one."""
import os
import re
import sys

room = sys.argv[1]
files = sorted(f for f in os.listdir(room) if f.endswith((".h", ".cpp")))
text = {f: open(os.path.join(room, f), encoding="utf-8").read() for f in files}


def unit(name):
    return name.rsplit(".", 1)[0]


edges = {unit(f): set() for f in files}
for f in files:
    for m in re.finditer(r'#include "(?:[^"]*/)?([^"/]+\.h)"', text[f]):
        if m.group(1) in text and unit(m.group(1)) != unit(f):
            edges[unit(f)].add(unit(m.group(1)))
declared = {}
for h in (f for f in files if f.endswith(".h")):
    for m in re.finditer(r"^(?:class|struct)\s+(\w+)\b[^;]*?\{", text[h], re.M | re.S):
        declared.setdefault(m.group(1), set()).add(h)
    for m in re.finditer(r"^[A-Za-z][\w:<>,\*& ]*?\b(\w+)\([^;{]*\)\s*;", text[h], re.M):
        declared.setdefault(m.group(1), set()).add(h)
for c in (f for f in files if f.endswith(".cpp")):
    defined = [m.group(1) for m in re.finditer(r"^[A-Za-z][\w:<>,\*& ]*?\b(\w+)::~?\w+\(", text[c], re.M)]
    defined += [m.group(1) for m in re.finditer(r"^[A-Za-z][\w<>,\*& ]*?\s\**(\w+)\([^;]*$", text[c], re.M)]
    for name in defined:
        for h in declared.get(name, ()):
            if unit(h) != unit(c):
                edges[unit(h)].add(unit(c))

# Tarjan's strongly connected components.
index, low, stack, on, knots = {}, {}, [], set(), []


def visit(v):
    index[v] = low[v] = len(index)
    stack.append(v)
    on.add(v)
    for w in sorted(edges[v]):
        if w not in index:
            visit(w)
            low[v] = min(low[v], low[w])
        elif w in on:
            low[v] = min(low[v], index[w])
    if low[v] == index[v]:
        part = []
        while True:
            w = stack.pop()
            on.discard(w)
            part.append(w)
            if w == v:
                break
        if len(part) > 1:
            knots.append(sorted(part))


for v in sorted(edges):
    if v not in index:
        visit(v)
for part in knots:
    print("knot:", " ".join(part))
    for a in part:
        print("   ", a, "->", " ".join(sorted(b for b in edges[a] if b in part)))
print(f"{len(edges)} units, {len(knots)} knot(s)")
sys.exit(1 if knots else 0)
