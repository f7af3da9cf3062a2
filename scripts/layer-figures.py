#!/usr/bin/env python3
"""Measures how far the layers under Src/ still lean on the run time.

Prints two figures and, with --check, fails when one passes its limit:
  - below: the units (sources that compile on their own: .cpp, .yy, .ll) of the layers
    under RunTime that read a RunTime header, directly or through our own headers;
  - circle: the largest set of components (a header and the sources of the same stem in
    its folder) that reach each other through includes, in components and in files;
  - model circle: the same within the model alone (Exp and Tree, their includes of each
    other), which the run time's own circle would otherwise hide once it is the larger.
A header and its source count as one component because the source defines what the
header declares: a model header whose functions are defined in the run time is a call
upward even when no model file includes the run time.

The generated grammar's header ("Parser/parser.h") is read as the grammar it comes from.
--list prints the units and the circle's files, for finding what to cut next; --cuts N
prints the N edges between components of the circle that, removed one at a time, leave the
smallest largest circle (an edge stands for every include from one component to the other);
--line-cuts N the N include lines inside the largest circle that, removed one at a time,
leave the smallest largest circle (a header's include of a base class stays; a source's
line goes by moving what needs it elsewhere); --model-cuts N the same inside the model's
circle (a line is what one move of a body or a declaration cuts).
"""
import argparse
import os
import re
import sys
from collections import defaultdict

BELOW = {"Base", "Platform", "Dsp", "Exp", "Tree", "Parser", "Listening"}
MODEL = {"Exp", "Tree"}
UNIT_SUFFIXES = (".cpp", ".yy", ".ll")
SOURCE_SUFFIXES = (".h", ".hh", ".hpp") + UNIT_SUFFIXES
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
STAND_INS = {"Parser/parser.h": "Parser/parser.yy"}


def read_graph(root):
    files = []
    for folder, _, names in os.walk(os.path.join(root, "Src")):
        for name in names:
            if name.endswith(SOURCE_SUFFIXES):
                files.append(os.path.relpath(os.path.join(folder, name), os.path.join(root, "Src")))
    known = set(files)
    edges = {}
    for f in files:
        with open(os.path.join(root, "Src", f), encoding="utf-8", errors="replace") as text:
            found = INCLUDE.findall(text.read())
        targets = set()
        for header in found:
            header = STAND_INS.get(header, header)
            if header in known and header != f:
                targets.add(header)
        edges[f] = sorted(targets)
    return sorted(files), edges


def layer(path):
    return path.split("/", 1)[0]


def units_reading_run_time(files, edges):
    readers = {}
    for unit in files:
        if not unit.endswith(UNIT_SUFFIXES) or layer(unit) not in BELOW:
            continue
        seen, todo, via = {unit}, [unit], None
        while todo and via is None:
            for header in edges[todo.pop()]:
                if header in seen:
                    continue
                seen.add(header)
                if layer(header) == "RunTime":
                    via = header
                    break
                todo.append(header)
        if via is not None:
            readers[unit] = via
    return readers


def component(path):
    stem, _ = os.path.splitext(path)
    return stem


def component_graph(files, edges, removed=frozenset()):
    members = defaultdict(list)
    for f in files:
        members[component(f)].append(f)
    graph = defaultdict(set)
    for f in files:
        for header in edges[f]:
            edge = (component(f), component(header))
            if edge[0] != edge[1] and edge not in removed:
                graph[edge[0]].add(edge[1])
    return members, graph


def largest_circle(files, edges, removed=frozenset()):
    members, graph = component_graph(files, edges, removed)
    # Tarjan's algorithm, iterative: the graph is deep enough to pass Python's recursion limit.
    index, low, on_stack, stack, best = {}, {}, set(), [], []
    counter = 0
    for start in sorted(members):
        if start in index:
            continue
        work = [(start, iter(sorted(graph[start])))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, children = work[-1]
            advanced = False
            for child in children:
                if child not in index:
                    index[child] = low[child] = counter
                    counter += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(graph[child]))))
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
                circle = []
                while True:
                    top = stack.pop()
                    on_stack.discard(top)
                    circle.append(top)
                    if top == node:
                        break
                if len(circle) > 1 and len(circle) > len(best):
                    best = circle
    return sorted(best), sorted(f for c in best for f in members[c])


def best_cuts(files, edges, circle, count):
    """The edges inside the circle whose removal alone leaves the fewest files in a circle."""
    inside = set(circle)
    _, graph = component_graph(files, edges)
    found = []
    for a in sorted(inside):
        for b in sorted(graph[a] & inside):
            _, left = largest_circle(files, edges, frozenset([(a, b)]))
            found.append((len(left), a, b))
    return sorted(found)[:count]


def best_line_cuts(files, edges, circle, count):
    """The include lines inside the circle whose removal alone leaves the fewest files."""
    inside = set(circle)
    found = []
    for f in files:
        if component(f) not in inside:
            continue
        for header in edges[f]:
            if component(header) not in inside or component(header) == component(f):
                continue
            cut = dict(edges)
            cut[f] = [h for h in edges[f] if h != header]
            _, left = largest_circle(files, cut)
            found.append((len(left), f, header))
    return sorted(found)[:count]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check", action="store_true", help="fail when a figure passes its limit")
    parser.add_argument("--max-below", type=int, default=25)
    parser.add_argument("--max-circle-files", type=int, default=39)
    parser.add_argument("--max-model-circle-files", type=int, default=39)
    parser.add_argument("--list", action="store_true")
    parser.add_argument("--cuts", type=int, default=0, metavar="N")
    parser.add_argument("--line-cuts", type=int, default=0, metavar="N")
    parser.add_argument("--model-cuts", type=int, default=0, metavar="N")
    args = parser.parse_args()
    root = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    files, edges = read_graph(root)
    readers = units_reading_run_time(files, edges)
    below = sum(1 for f in files if f.endswith(UNIT_SUFFIXES) and layer(f) in BELOW)
    circle, circle_files = largest_circle(files, edges)
    model = [f for f in files if layer(f) in MODEL]
    model_edges = {f: [h for h in edges[f] if layer(h) in MODEL] for f in model}
    model_circle, model_files = largest_circle(model, model_edges)
    print(f"layers: {len(readers)} of {below} units below RunTime read a RunTime header; "
          f"the largest include circle is {len(circle)} components ({len(circle_files)} files), "
          f"the model's {len(model_circle)} components ({len(model_files)} files)")
    if args.list:
        for unit in sorted(readers):
            print(f"  reads {unit} -> {readers[unit]}")
        for f in circle_files:
            print(f"  circle {f}")
        for f in model_files:
            print(f"  model circle {f}")
    for left, a, b in best_cuts(files, edges, circle, args.cuts):
        print(f"  cut {a} -> {b}: {left} files left in the largest circle")
    if args.line_cuts:
        for left, f, header in best_line_cuts(files, edges, circle, args.line_cuts):
            print(f"  cut the include of {header} in {f}: {left} files left in the largest circle")
    if args.model_cuts:
        for left, f, header in best_line_cuts(model, model_edges, model_circle, args.model_cuts):
            print(f"  cut the include of {header} in {f}: {left} files left in the model's circle")
    if not args.check:
        return 0
    status = 0
    if len(readers) > args.max_below:
        print(f"layers: more than {args.max_below} units below RunTime read a RunTime header",
              file=sys.stderr)
        status = 1
    if len(circle_files) > args.max_circle_files:
        print(f"layers: the largest include circle holds more than {args.max_circle_files} files",
              file=sys.stderr)
        status = 1
    if len(model_files) > args.max_model_circle_files:
        print(f"layers: the model's largest include circle holds more than "
              f"{args.max_model_circle_files} files", file=sys.stderr)
        status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
