#!/usr/bin/env bash
# ./run fuzz [SECONDS]: every fuzz target of BUILD_DIR for SECONDS each, one after the other,
# from its checked-in corpus. New inputs go to BUILD_DIR/fuzz-corpus (the checked-in corpus
# stays as it is); a crash stops the run and names the input to add to tests/fuzz/corpus.
set -euo pipefail
build_dir=$1
seconds=${2:-60}
here=$(cd "$(dirname "$0")" && pwd)
targets=$(find "$build_dir/tests/fuzz" -maxdepth 1 -type f -name 'fuzz_*' -perm -u+x | sort)
if [ -z "$targets" ]; then
    echo "no fuzz targets in $build_dir/tests/fuzz" >&2
    exit 1
fi
# Every report ends the target; the leak check stays on, as in the sanitized suite.
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
export LSAN_OPTIONS="suppressions=$here/../sanitizers/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export QT_QPA_PLATFORM=offscreen
failed=0
for target in $targets; do
    name=${target##*/fuzz_}
    seeds=$here/corpus/$name
    work=$build_dir/fuzz-corpus/$name
    crashes=$build_dir/fuzz-crashes/$name
    mkdir -p "$work" "$crashes"
    echo "==> fuzz $name for ${seconds}s (seeds: tests/fuzz/corpus/$name)"
    if ! "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$crashes/" "$work" "$seeds" \
        >"$build_dir/fuzz-$name.log" 2>&1; then
        tail -n 60 "$build_dir/fuzz-$name.log"
        echo "==> fuzz $name FAILED; the input is in $crashes/. Mend the fault, then copy the" \
            "input to tests/fuzz/corpus/$name/ as a regression input." >&2
        failed=1
        continue
    fi
    grep -E '^stat::number_of_executed_runs|^Done' "$build_dir/fuzz-$name.log" | tr '\n' ' '
    echo
done
exit $failed
