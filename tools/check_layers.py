#!/usr/bin/env python3
"""Checks that every include in src/ points down the floors of the native side.

A file may include files of its own folder and of folders on lower floors. It fails when an
include goes up to a higher floor, when folders of one floor include each other back and forth
(or round a longer loop), when a folder with sources has no floor, and when an include names no
file. `--self-test` plants such faults in a scratch tree and makes sure each one is caught.
"""

import argparse
import os
import re
import sys
import tempfile

# Top floor first. Folders are paths below src/; a subfolder is a folder of its own.
FLOORS = [
    ("app",),                                   # the composition: the mains, start-up, setup hook, command table
    ("shell/gtk", "shell/headless"),            # the shell's backends: the window, the headless host
    ("installer", "updater"),
    ("launch",),                                # launch mode, install folder, sign-in start, setup facts
    ("discord", "discord/ring", "display", "limits", "media", "notifications", "steam",
     "system"),                                 # the subsystems
    ("config", "settings"),
    ("program",),                               # the program's identifier, folders and flags
    ("shell",),                                 # the web-view shell
    ("platform/linux", "platform/win"),         # one real platform each, built on its own system
    ("platform/sim",),                          # the simulated desktop, on every system
    ("platform",),                              # the facility interfaces, shared by all platforms
    ("base",),                                  # results, logging, JSON, clock, channel, UTF-8
]

# Headers the build writes (into its generated folder), not found below src/.
GENERATED = {"tavrel_build_settings.hpp"}

SOURCE_EXT = (".cpp", ".hpp", ".h", ".cc", ".hh", ".inc")
INCLUDE_RE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def floor_of():
    table = {}
    for level, folders in enumerate(FLOORS):
        for folder in folders:
            table[folder] = level
    return table


def check(src):
    floors = floor_of()
    faults = []
    sideways = {}  # folder -> {folder: first "file:line"} on the same floor

    for root, dirs, files in os.walk(src):
        dirs.sort()
        for name in sorted(files):
            if not name.endswith(SOURCE_EXT):
                continue
            path = os.path.join(root, name)
            rel = os.path.relpath(path, src)
            folder = os.path.dirname(rel).replace(os.sep, "/")
            if folder not in floors:
                faults.append(f"src/{rel}: its folder '{folder or '.'}' is on no floor (add it to FLOORS)")
                continue
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE_RE.match(line)
                    if not m:
                        continue
                    include = m.group(1)
                    where = f"src/{rel}:{number}"
                    if os.path.isfile(os.path.join(root, include)):
                        target = os.path.normpath(os.path.join(os.path.dirname(rel), include))
                    elif os.path.isfile(os.path.join(src, include)):
                        target = os.path.normpath(include)
                    elif include in GENERATED:
                        continue
                    else:
                        faults.append(f'{where}: #include "{include}" names no file')
                        continue
                    to = os.path.dirname(target).replace(os.sep, "/")
                    if to == folder:
                        continue
                    if to not in floors:
                        faults.append(f'{where}: #include "{include}": folder \'{to or "."}\' is on no floor')
                    elif floors[to] < floors[folder]:
                        faults.append(f'{where}: #include "{include}" goes up from {folder} to {to}')
                    elif floors[to] == floors[folder]:
                        sideways.setdefault(folder, {}).setdefault(to, where)

    # Within a floor, includes may run one way only: no loop of any length.
    done, on_path = set(), []

    def visit(folder):
        if folder in on_path:
            loop = on_path[on_path.index(folder):] + [folder]
            steps = ", ".join(sideways[a][b] for a, b in zip(loop, loop[1:]))
            faults.append(f"folders include each other: {' -> '.join(loop)} ({steps})")
            return
        if folder in done:
            return
        on_path.append(folder)
        for to in sorted(sideways.get(folder, {})):
            visit(to)
        on_path.pop()
        done.add(folder)

    for folder in sorted(sideways):
        visit(folder)
    return faults


def self_test():
    """Each planted fault is caught; the same tree without it passes."""
    scratch = tempfile.TemporaryDirectory(prefix="check_layers.")
    count = iter(range(1000))

    def tree(files):
        d = os.path.join(scratch.name, str(next(count)))
        for rel, text in files.items():
            os.makedirs(os.path.join(d, os.path.dirname(rel)), exist_ok=True)
            with open(os.path.join(d, rel), "w") as f:
                f.write(text)
        return d

    base = {
        "base/result.hpp": "#pragma once\n",
        "platform/files.hpp": '#include "base/result.hpp"\n',
        "platform/linux/files.cpp": '#include "platform/files.hpp"\n#include "tavrel_build_settings.hpp"\n',
        "app/run.cpp": '#include "platform/files.hpp"\n#include "run.hpp"\n',
        "app/run.hpp": "#pragma once\n",
        "media/a.hpp": "#pragma once\n",
        "steam/b.hpp": '#include "media/a.hpp"\n',
    }
    cases = {
        "upward": {"base/log.cpp": '#include "app/run.hpp"\n'},
        "back and forth": {"media/c.cpp": '#include "steam/b.hpp"\n'},
        "loop of three": {"media/c.cpp": '#include "system/d.hpp"\n',
                          "system/d.hpp": '#include "steam/b.hpp"\n'},
        "folder on no floor": {"extra/e.cpp": "\n"},
        "missing file": {"app/f.cpp": '#include "lib/run.hpp"\n'},
    }
    ok = True
    with scratch:
        clean = check(tree(base))
        if clean:
            print("check_layers self-test: the clean tree fails:", *clean, sep="\n  ")
            ok = False
        for name, planted in cases.items():
            if not check(tree({**base, **planted})):
                print(f"check_layers self-test: '{name}' is not caught")
                ok = False
    return ok


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--src", default=os.path.join(os.path.dirname(__file__), "..", "src"))
    parser.add_argument("--self-test", action="store_true")
    args = parser.parse_args()
    if args.self_test:
        return 0 if self_test() else 1
    faults = check(os.path.normpath(args.src))
    for fault in faults:
        print(fault)
    if faults:
        print(f"check_layers: {len(faults)} includes against the floors (tools/check_layers.py)")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
