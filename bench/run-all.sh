#!/usr/bin/env bash
# Runs every bench/*/bench.sh with the build folder as its argument; each prints its own table.
# Usage: bench/run-all.sh [BUILD_DIR]   (default: build beside this folder)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build_dir=$(cd "${1:-$here/../build}" && pwd)
status=0
for script in "$here"/*/bench.sh; do
    [ -f "$script" ] || continue
    echo "==> ${script#"$here"/}"
    if ! bash "$script" "$build_dir"; then
        echo "==> ${script#"$here"/} failed" >&2
        status=1
    fi
done
exit $status
