#!/usr/bin/env python3
"""KerrowRmv's listing of a machine's device tree against `find -name uevent` over the same
fixture tree (see bench.sh), run alternately in one run, ROUNDS times."""

import argparse
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
import benchlib as B  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--rounds", type=int, default=15)
    args = parser.parse_args()
    work = os.path.abspath(args.work)
    machine = os.path.join(work, "machine")
    marker = os.path.join(machine, "nodes")
    if not os.path.exists(marker):
        subprocess.run(["rm", "-rf", machine], check=True)
        here = os.path.dirname(os.path.abspath(__file__))
        nodes = subprocess.run([sys.executable, os.path.join(here, "make_sysfs.py"), machine],
                               check=True, capture_output=True, text=True).stdout.strip()
        with open(marker, "w") as f:
            f.write(nodes)
    with open(marker) as f:
        nodes = f.read().strip()
    os.makedirs(os.path.join(machine, "prefix"), exist_ok=True)
    env = dict(os.environ, TOVRIN_SYSFS_ROOT=os.path.join(machine, "sys"),
               TOVRIN_RUN_ROOT=os.path.join(machine, "run"),
               TOVRIN_PREFIX=os.path.join(machine, "prefix"))
    kerrow = os.path.join(os.path.abspath(args.build), "ejecttool", "KerrowRmv")
    listed = B.run([kerrow], env).out.count("[REMOVEABLE]")
    devices = os.path.join(machine, "sys", "devices")
    t = B.alternate(args.rounds, {
        "ours": lambda: B.run([kerrow], env).seconds,
        "find": lambda: B.run(["find", devices, "-name", "uevent"]).seconds,
    })
    r = B.ratios(t["ours"], t["find"])
    table = B.Table("KerrowRmv against find, %d rounds (%d cores):" % (args.rounds,
                                                                      os.cpu_count()))
    table.add("listing a %s-node tree (%d removable devices listed)" % (nodes, listed),
              B.with_spread(t["ours"]), "`find -name uevent`: " + B.with_spread(t["find"]),
              B.ratio_text(r), "≤ 1.0×", B.spread(r)[0] <= 1.0)
    table.print()


if __name__ == "__main__":
    main()
