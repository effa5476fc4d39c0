#!/usr/bin/env bash
# KerrowRmv's listing (no arguments) of a fixture device tree of about 4,000 nodes shaped like a
# desktop's /sys/devices (make_sysfs.py), against `find -name uevent` over the same tree, side
# by side in one run.
# Usage: bench/ejecttool/bench.sh [BUILD_DIR]   (BUILD_DIR is not used: the figures come from a
#   Release build of their own, BENCH_BUILD_DIR, default build-bench beside bench/)
# ROUNDS (default 15) takes more runs.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
build=$("$top/bench/lib/build.sh" KerrowRmv)
work=$build/bench-work/ejecttool
mkdir -p "$work"
python3 "$here/bench.py" --build "$build" --work "$work" --rounds "${ROUNDS:-15}"
