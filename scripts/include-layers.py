#!/usr/bin/env python3
"""Prints the kit's include lines that run up the layer order, and the folders that
include each other.

    python3 scripts/include-layers.py [--quiet] [--all-cycles]

The order is the README's (lower never includes higher). The repository's areas
(repo/model, repo/client, repo/local, repo/remote, repo/factory) count as one folder,
repo/; config/readers/ and app/runtime/ count as folders of their own. Every include
line of the kit's folders (not tests, benchmarks or examples) whose target lies higher
than the file holding it is printed as

    up  FROM-FOLDER -> TO-FOLDER  FILE:LINE  #include "..."

followed by each pair of folders that include each other (a two-folder cycle), with the
count of lines each way, and a summary. --quiet prints the summary only; --all-cycles
also prints every larger group of folders that reach each other.

The parts of platform/ (kovqv, kovdlx, kovqvtx, the servers, ...) find each other's
headers through their include/ (or kovqv's internal/) folders and platform/common/; an
include line of a part, or of the kit, whose header lies only in another part's src/ is
printed as

    src  FROM -> PART/src  FILE:LINE  #include "..."

and counted in the summary. The platform's own lines are not weighed against the order:
its C libraries lie below the kit and its servers above it.
"""
import os
import re
import sys
from collections import defaultdict

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# From the bottom up; folders on one line share a rank.
ORDER = [
    ["platform"],
    ["KovUtil"],
    ["metadata"],
    ["data"],
    ["message"],
    ["kovsec"],
    ["repo"],
    ["config"],
    ["app"],
    ["transport"],
    ["trace"],
    ["jms"],
    ["agent"],
    ["config/readers"],
    ["app/runtime"],
    ["tx"],
    ["tools", "wrapper"],
]
RANK = {folder: rank for rank, folders in enumerate(ORDER) for folder in folders}
KIT = ["KovUtil", "metadata", "data", "message", "kovsec", "repo", "config", "app",
       "transport", "trace", "jms", "agent", "tx", "tools", "wrapper"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def folder_of(path):
    """The layer folder of a path relative to the root, or None outside the kit."""
    parts = path.split("/")
    if parts[0] == "platform":
        return "platform"
    if parts[0] not in RANK:
        return None
    if len(parts) > 2 and "/".join(parts[:2]) in RANK:
        return "/".join(parts[:2])
    return parts[0]


def kit_files():
    for top in KIT:
        for dirpath, _, names in os.walk(os.path.join(ROOT, top)):
            for name in sorted(names):
                if name.endswith((".h", ".cpp", ".c", ".hpp")):
                    yield os.path.relpath(os.path.join(dirpath, name), ROOT)


def resolve(including, target):
    """The file an include names, relative to the root: rooted at the top folder as the
    kit writes them, else beside the including file; None for a system or platform
    header found elsewhere."""
    for candidate in (target, os.path.join(os.path.dirname(including), target)):
        path = os.path.normpath(candidate)
        if os.path.isfile(os.path.join(ROOT, path)):
            return path
    return None


def part_of(path):
    """The part of platform/ a path lies in ("kovqv", "common", ...), or None."""
    parts = path.split("/")
    return parts[1] if parts[0] == "platform" and len(parts) > 2 else None


def platform_headers():
    """Every header under platform/ by its file name."""
    found = defaultdict(list)
    for dirpath, _, names in os.walk(os.path.join(ROOT, "platform")):
        for name in names:
            if name.endswith((".h", ".hpp")):
                found[name].append(os.path.relpath(os.path.join(dirpath, name), ROOT))
    return found


def platform_files():
    for dirpath, _, names in os.walk(os.path.join(ROOT, "platform")):
        for name in sorted(names):
            if name.endswith((".h", ".cpp", ".c", ".hpp")):
                yield os.path.relpath(os.path.join(dirpath, name), ROOT)


def src_reach(including, target, headers):
    """The other part whose src/ alone holds the header an include names, or None.

    A header is looked for as the build finds it: beside the including file, then
    anywhere in the including file's own part, then in a part's include/ or internal/
    folder or in platform/common/; a name found none of those ways but in another part's
    src/ is that part's private header."""
    if resolve(including, target) is not None:
        return None
    own = part_of(including)
    matches = headers.get(os.path.basename(target), [])
    if not matches:
        return None
    others = []
    for match in matches:
        part = part_of(match)
        if part is None:
            continue
        if part == own or part == "common" or "/src/" not in "/" + match + "/":
            return None
        others.append(part)
    return others[0] if others else None


def main(argv):
    if "--help" in argv or "-h" in argv:
        print(__doc__.strip())
        return 0
    unknown = [arg for arg in argv if arg not in ("--quiet", "--all-cycles")]
    if unknown:
        print(f"include-layers.py: unknown argument {unknown[0]} (--help lists them)", file=sys.stderr)
        return 2
    quiet = "--quiet" in argv
    all_cycles = "--all-cycles" in argv
    headers = platform_headers()
    reaches = []
    up_lines = []
    edges = defaultdict(int)
    files_per_folder = defaultdict(int)
    for path in kit_files():
        files_per_folder[os.path.dirname(path)] += 1
        source = folder_of(path)
        with open(os.path.join(ROOT, path), encoding="utf-8", errors="replace") as text:
            for number, line in enumerate(text, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                target = resolve(path, match.group(1))
                if target is None:
                    other = src_reach(path, match.group(1), headers)
                    if other is not None:
                        reaches.append((source, other, path, number, line.strip()))
                    continue
                destination = folder_of(target)
                if destination is None or destination == source:
                    continue
                edges[(source, destination)] += 1
                if RANK[destination] > RANK[source]:
                    up_lines.append((source, destination, path, number, line.strip()))

    for path in platform_files():
        with open(os.path.join(ROOT, path), encoding="utf-8", errors="replace") as text:
            for number, line in enumerate(text, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                other = src_reach(path, match.group(1), headers)
                if other is not None:
                    reaches.append((part_of(path), other, path, number, line.strip()))

    if not quiet:
        for source, destination, path, number, line in sorted(up_lines):
            print(f"up  {source} -> {destination}  {path}:{number}  {line}")
    cycles = sorted((a, b) for (a, b) in edges if a < b and (b, a) in edges)
    if not quiet:
        for a, b in cycles:
            print(f"cycle  {a} <-> {b}  ({edges[(a, b)]} lines one way, {edges[(b, a)]} the other)")
    if not quiet:
        for source, other, path, number, line in sorted(reaches):
            print(f"src  {source} -> {other}/src  {path}:{number}  {line}")
    if all_cycles:
        for group in strongly_connected(edges):
            if len(group) > 2:
                print("group  " + " <-> ".join(sorted(group)))
    biggest = max(files_per_folder.items(), key=lambda item: item[1], default=("(none)", 0))
    print(f"{len(up_lines)} include lines run up the order; {len(cycles)} two-folder cycles; "
          f"most files directly in one folder: {biggest[1]} ({biggest[0]}/); "
          f"{len(reaches)} include lines reach another platform part's src/")
    return 0


def strongly_connected(edges):
    """Groups of folders that reach each other through include lines (Tarjan)."""
    graph = defaultdict(list)
    for a, b in edges:
        graph[a].append(b)
    index, low, stack, on_stack, groups = {}, {}, [], set(), []
    counter = [0]

    def visit(node):
        index[node] = low[node] = counter[0]
        counter[0] += 1
        stack.append(node)
        on_stack.add(node)
        for nxt in graph[node]:
            if nxt not in index:
                visit(nxt)
                low[node] = min(low[node], low[nxt])
            elif nxt in on_stack:
                low[node] = min(low[node], index[nxt])
        if low[node] == index[node]:
            group = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                group.append(member)
                if member == node:
                    break
            groups.append(group)

    for node in list(graph):
        if node not in index:
            visit(node)
    return groups


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
