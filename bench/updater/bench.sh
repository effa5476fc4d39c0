#!/usr/bin/env bash
# The updater's long steps against the best tools doing the same work, side by side in one run:
# download (curl), cleaning (a plain C cleaner), digest (md5sum), copy with flush (cp + sync),
# a log line (open/append/close in C), the whole run (curl + C cleaner + md5sum + cp + sync),
# the longest wait for events during a run, peak memory; then the inner loops with Google
# Benchmark. Answers are served by nginx on loopback; the unit is a folder on local disk.
# Usage: bench/updater/bench.sh [BUILD_DIR]   (BUILD_DIR is not used: the figures come from a
#   Release build of their own, BENCH_BUILD_DIR, default build-bench beside bench/)
# ROUNDS (default 7) and RUN_ROUNDS (default 3, the whole run takes about 25 s) take more runs;
# ONLY=download,clean,digest,copy,log,run,rss,gap,micro measures a part.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
for tool in curl md5sum nginx python3; do
    command -v "$tool" >/dev/null || { echo "bench: $tool is missing (./run installs it)" >&2; exit 1; }
done
build=$("$top/bench/lib/build.sh" TovrinUpdater tovrin_bench_steps tovrin_gap_probe \
    tovrin_bench_micro ref_clean ref_log make_answer)
work=$build/bench-work/updater
mkdir -p "$work"
python3 "$here/bench.py" --build "$build" --work "$work" --rounds "${ROUNDS:-7}" \
    --run-rounds "${RUN_ROUNDS:-3}" --only "${ONLY:-}"
case ",${ONLY:-micro}," in
    *,micro,*)
        echo
        echo "Inner loops (Google Benchmark; bytes_per_second is the throughput):"
        "$build/bench/updater/tovrin_bench_micro" --benchmark_min_time=0.5 ;;
esac
