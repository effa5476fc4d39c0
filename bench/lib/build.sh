#!/usr/bin/env bash
# build.sh TARGET...: builds the targets in the benchmarks' Release folder
# (BENCH_BUILD_DIR, default build-bench at the top) and prints the folder. Builds run niced:
# the machine is shared.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${BENCH_BUILD_DIR:-$top/build-bench}
launcher=()
command -v ccache >/dev/null &&
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOVRIN_BENCHMARKS=ON \
        -DBUILD_TESTING=OFF "-DTOVRIN_COMPONENTS=updater;ejecttool" "${launcher[@]}" >&2
fi
nice -n 10 cmake --build "$build" --target "$@" >&2
echo "$build"
