#!/usr/bin/env python3
"""Fails when a file of the updater includes a header of a layer above its own.

The layers, lowest first, are in LAYERS (docs/architecture.md says what each is for). A folder's
gui/ part is above the folder and may use the gui/ parts of lower layers; nothing outside a gui/
part includes one, and only gui/ parts and main.cpp use the pictures in resources/.

    check_layers.py UPDATER_FOLDER   check the updater's sources
    check_layers.py --self-test      check the check on a made-up tree
"""
import os
import re
import sys
import tempfile

LAYERS = ["platform", "core", "settings", "install", "device", "run", "shell"]
RANK = {name: rank for rank, name in enumerate(LAYERS)}
MAIN_RANK = len(LAYERS)
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def place(relative):
    """(rank, in a gui part, folder) of a file given by its path inside the updater folder."""
    parts = relative.split("/")
    folder = parts[0] if len(parts) > 1 else ""
    gui = "gui" in parts[1:-1]
    if folder == "":
        return MAIN_RANK, True, folder
    if folder == "resources":
        return -1, True, folder
    return RANK.get(folder, MAIN_RANK), gui, folder


def problems(root):
    found = []
    for directory, _, names in os.walk(root):
        for name in sorted(names):
            if not name.endswith((".cpp", ".h")):
                continue
            path = os.path.join(directory, name)
            relative = os.path.relpath(path, root).replace(os.sep, "/")
            rank, gui, folder = place(relative)
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    target = match.group(1)
                    where = f"{relative}:{number}: {target}"
                    if target.startswith("../") or "/../" in target:
                        found.append(f"{where}: a path that climbs out of its folder")
                        continue
                    if "/" not in target:
                        continue  # beside itself, or generated (ui_*.h)
                    target_rank, target_gui, target_folder = place(target)
                    if target_folder == "resources":
                        if not gui:
                            found.append(f"{where}: pictures are for the gui parts only")
                    elif target_folder not in RANK:
                        continue  # not one of the updater's folders
                    elif folder == "resources":
                        found.append(f"{where}: the pictures use no layer")
                    elif target_rank > rank:
                        found.append(f"{where}: {folder or 'main'} is below {target_folder}")
                    elif target_gui and not gui:
                        found.append(f"{where}: only gui parts include gui parts")
    return found


def self_test():
    files = {
        "platform/Clock.h": ['#include "platform/Files.h"'],
        "platform/gui/Box.cpp": ['#include "platform/gui/Box.h"', '#include "platform/Clock.h"'],
        "core/Updater.h": ['#include "platform/Clock.h"', '#include <QString>'],
        "run/RunUpdate.cpp": ['#include "device/DeviceListener.h"', '#include "RunUpdate.h"'],
        "shell/gui/MainWindow.cpp": ['#include "resources/Art.h"', '#include "ui_MainWindow.h"',
                                     '#include "platform/gui/Box.h"'],
        "main.cpp": ['#include "shell/gui/MainWindow.h"', '#include "resources/Art.h"'],
    }
    wrong = {
        "core/Bad.cpp": ['#include "shell/LogFileMenu.h"'],
        "device/Bad.cpp": ['#  include "run/WaitWithEvents.h"'],
        "platform/Bad.h": ['#include "core/Updater.h"'],
        "shell/Bad.cpp": ['#include "shell/gui/MainWindow.h"'],
        "settings/Bad.cpp": ['#include "../run/RunUpdate.h"'],
        "run/Bad.cpp": ['#include "resources/Art.h"'],
        "settings/gui/Bad.cpp": ['#include "shell/gui/MainWindow.h"'],
    }
    with tempfile.TemporaryDirectory() as root:
        def write(tree):
            for name, lines in tree.items():
                path = os.path.join(root, name)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "w", encoding="utf-8") as f:
                    f.write("\n".join(lines) + "\n")

        write(files)
        clean = problems(root)
        if clean:
            print("a correct tree was refused:", *clean, sep="\n  ")
            return 1
        write(wrong)
        found = problems(root)
        missed = [name for name in wrong if not any(p.startswith(name + ":") for p in found)]
        if missed or len(found) != len(wrong):
            print("missed:", *missed, sep="\n  ")
            print("found:", *found, sep="\n  ")
            return 1
    print(f"the check refuses each of {len(wrong)} wrong includes and passes a correct tree")
    return 0


def main():
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    if len(sys.argv) != 2 or not os.path.isdir(sys.argv[1]):
        print(__doc__, file=sys.stderr)
        return 2
    found = problems(sys.argv[1])
    for p in found:
        print(p)
    if found:
        print(f"{len(found)} include(s) against the layer order")
        return 1
    print("every include keeps to the layer order")
    return 0


if __name__ == "__main__":
    sys.exit(main())
