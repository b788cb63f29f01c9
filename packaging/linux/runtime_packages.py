#!/usr/bin/python3
"""The Debian packages a bundle needs at run time, read from what it actually loads.

    runtime_packages.py BUNDLE --allowed LIST [--out FILE]

Every ELF file below BUNDLE/Contents/MacOS is given to ldd; each library of that closure is
mapped to its package with dpkg -S. The check fails (status 1, one line per library) when the
closure needs a library whose package neither LIST names nor comes with one that LIST names
(through the Depends and Pre-Depends of the installed packages, first alternative only, as apt
would pick on a fresh machine), or a library that is not on this machine at all.

--out writes the packages to install, one a line: those of the closure that no other package of
the closure brings with it, plus the entries of LIST that the closure does not bring (programs
the web engine starts or modules it loads, which ldd cannot see).
"""

import argparse
import os
import pathlib
import re
import subprocess
import sys


def elf_files(bundle):
    for path in sorted((bundle / "Contents" / "MacOS").rglob("*")):
        if path.is_file() and not path.is_symlink():
            with open(path, "rb") as file:
                if file.read(4) == b"\x7fELF":
                    yield path


def closure(files):
    """{library path: the first bundle file that needs it}; raises SystemExit on a missing one."""
    libraries = {}
    missing = []
    env = {k: v for k, v in os.environ.items() if not k.startswith("LD_")}
    for path in files:
        result = subprocess.run(["ldd", str(path)], capture_output=True, text=True, env=env)
        if result.returncode != 0:
            sys.exit(f"runtime packages: ldd {path} failed: {result.stderr.strip()}")
        for line in result.stdout.splitlines():
            line = line.strip()
            if "=> not found" in line:
                missing.append(f"{path.name} needs {line.split()[0]}, which this machine does not have")
                continue
            match = re.match(r"(?:\S+ => )?(/\S+) \(0x[0-9a-f]+\)$", line)
            if match:
                libraries.setdefault(match.group(1), path.name)
    if missing:
        sys.exit("\n".join(f"runtime packages: {m}" for m in missing))
    return libraries


def candidates(path):
    """`path` as given, resolved, and their /usr-merged twins: dpkg knows each file by one of them."""
    real = os.path.realpath(path)
    names = [path, real]
    for p in (path, real):
        names.append(p[4:] if p.startswith("/usr/") else "/usr" + p)
    return list(dict.fromkeys(names))


def owners(paths):
    """{path: the package that installed it} for the libraries dpkg knows (one dpkg call)."""
    queries = sorted({c for path in paths for c in candidates(path)})
    # Exit status 1 only says that some of the names are unknown.
    output = subprocess.run(["dpkg", "-S", *queries], capture_output=True, text=True).stdout
    found = {}
    for line in output.splitlines():
        if line.startswith("diversion "):
            continue
        packages, _, file = line.partition(": ")
        found.setdefault(file.strip(), packages.split(",")[0].strip().split(":")[0])
    return {path: next((found[c] for c in candidates(path) if c in found), None) for path in paths}


def installed_graph():
    """{package: [packages its Depends and Pre-Depends bring]} over the installed packages."""
    fields = "${Package}\t${Status}\t${Provides}\t${Depends}\t${Pre-Depends}\n"
    output = subprocess.run(["dpkg-query", "-W", "-f", fields], capture_output=True, text=True, check=True).stdout
    rows = []
    providers = {}
    for line in output.splitlines():
        name, status, provides, depends, pre_depends = (line.split("\t") + [""] * 5)[:5]
        if not status.endswith(" installed"):
            continue
        rows.append((name, depends, pre_depends))
        for provided in filter(None, (p.strip().split(" ")[0] for p in provides.split(","))):
            providers.setdefault(provided, []).append(name)
    names = {row[0] for row in rows}
    graph = {}
    for name, depends, pre_depends in rows:
        edges = []
        for relation in filter(None, (r.strip() for r in f"{pre_depends},{depends}".split(","))):
            first = relation.split("|")[0].strip().split(" ")[0].split(":")[0]
            if first in names:
                edges.append(first)
            else:
                edges.extend(providers.get(first, []))
        graph[name] = edges
    return graph


def reach(graph, start):
    seen = set()
    stack = [start]
    while stack:
        package = stack.pop()
        if package in seen:
            continue
        seen.add(package)
        stack.extend(graph.get(package, []))
    return seen


def read_list(path):
    names = []
    for line in pathlib.Path(path).read_text(encoding="utf-8").splitlines():
        line = line.split("#")[0].strip()
        if line:
            names.append(line)
    return names


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("bundle", type=pathlib.Path)
    parser.add_argument("--allowed", required=True, help="the project's list of runtime packages")
    parser.add_argument("--out", type=pathlib.Path, help="where to write the packages to install")
    args = parser.parse_args()

    files = list(elf_files(args.bundle))
    if not files:
        sys.exit(f"runtime packages: no executable in {args.bundle}/Contents/MacOS")
    libraries = closure(files)
    graph = installed_graph()
    allowed = read_list(args.allowed)
    unknown = [name for name in allowed if name not in graph]
    if unknown:
        sys.exit(f"runtime packages: {args.allowed} names {', '.join(unknown)}, not installed here")
    brought = set().union(*(reach(graph, name) for name in allowed))

    packages = {}
    outside = {}
    failures = []
    owner = owners(list(libraries))
    for library, needed_by in sorted(libraries.items()):
        package = owner[library]
        if package is None:
            failures.append(f"{needed_by} needs {library}, which belongs to no Debian package")
        elif package not in brought:
            outside.setdefault(package, []).append(f"{needed_by} needs {library}")
        else:
            packages[package] = library
    for package, needs in sorted(outside.items()):
        more = f" (and {len(needs) - 1} more of its libraries)" if len(needs) > 1 else ""
        failures.append(f"{needs[0]} from {package}{more}, which {args.allowed} does not bring")
    if failures:
        sys.exit("\n".join(f"runtime packages: {f}" for f in failures))

    # The closure's packages that no other one of them brings along, then the list's own extras.
    reaches = {p: reach(graph, p) for p in packages}
    # (Of packages that bring each other, the first by name stays.)
    top = [p for p in packages
           if not any(q != p and p in reaches[q] and (q not in reaches[p] or q < p) for q in packages)]
    linked = set().union(*reaches.values())
    needed = sorted(set(top) | {name for name in allowed if name not in linked})
    print(f"runtime packages: {len(libraries)} libraries from {len(packages)} packages, "
          f"all brought by {args.allowed}; to install: {' '.join(needed)}")
    if args.out:
        args.out.write_text("".join(f"{name}\n" for name in needed), encoding="utf-8")


if __name__ == "__main__":
    main()
