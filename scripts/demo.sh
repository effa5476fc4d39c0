#!/usr/bin/env bash
# One whole update of a simulated unit against the stand-in server, at the pace a user sees it.
# Usage: scripts/demo.sh BUILD_DIR
# Everything lives in a temporary folder that goes when the demo ends, except the log, which lands
# on the desktop of the user running it (TovrinUSBLog.txt); nothing real is ejected.
set -euo pipefail

build_dir=$(cd "${1:-build}" && pwd)
updater=$build_dir/updater/TovrinUpdater
server=$build_dir/server/TovrinUpdateServer
serial=TVR0000001
for program in "$updater" "$server"; do
    if [ ! -x "$program" ]; then
        echo "demo: $program is not built; run ./run build first" >&2
        exit 2
    fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/tovrin-demo.XXXXXX")
server_pid=
cleanup() {
    if [ -n "$server_pid" ]; then
        kill "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

heading() { printf '\n== %s\n' "$*"; }

# The server, with its demo database, on a free loopback port; its own settings folder keeps a
# user's server settings out of the demo.
heading "stand-in update server"
mkdir -p "$work/server" "$work/config"
XDG_CONFIG_HOME=$work/config "$server" --listen 127.0.0.1:0 --data-dir "$work/server" \
    >"$work/server.out" 2>"$work/server.err" &
server_pid=$!
port=
for _ in $(seq 100); do
    port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]\+\)$/\1/p' "$work/server.out" | head -n1)
    [ -n "$port" ] && break
    if ! kill -0 "$server_pid" 2>/dev/null; then
        cat "$work/server.err" >&2
        echo "demo: the server did not start" >&2
        exit 1
    fi
    sleep 0.1
done
if [ -z "$port" ]; then
    echo "demo: the server did not say where it listens" >&2
    exit 1
fi
echo "TovrinUpdateServer (pid $server_pid) on http://127.0.0.1:$port/"
sed 's/^/  /' "$work/server.err"

# The unit: a folder holding the serial file, as a Tovrin's drive does.
heading "the unit"
mkdir -p "$work/unit"
printf '%s\r\n' "$serial" >"$work/unit/serial.inf"
echo "$work/unit/serial.inf: $serial"

# A fresh prefix whose registry asks the first-start questions and has the log turned on.
prefix=$work/prefix
mkdir -p "$prefix"
cat >"$prefix/system.reg" <<'REG'
REGEDIT4

[HKEY_LOCAL_MACHINE\Software\Quillmoor Devices Ltd\Kerrow]
"LogFile"=dword:00000001

[HKEY_LOCAL_MACHINE\Software\Quillmoor Devices Ltd\Tovrin]
"FirstRun"="1"

REG

heading "TovrinUpdater --headless --simulate-unit $work/unit --exit-after-run"
# On a terminal the download's status and progress lines become one line redrawn in place.
show_run() {
    if [ -t 1 ]; then
        awk '/^status: Downloading [0-9]+%$/ { text = $2 " " $3; draw(); next }
             /^progress: [0-9]+%$/ { p = substr($2, 1, length($2) - 1) + 0; draw(); next }
             { if (open) printf "\n"; open = 0; text = ""; print; fflush() }
             END { if (open) printf "\n" }
             function draw(   n, bar) {
                 n = int(p * 30 / 100); bar = sprintf("%" n "s", ""); gsub(/ /, "#", bar)
                 printf "\rprogress: [%-30s] %3d%%  %s", bar, p, text; open = 1; fflush()
             }'
    else
        cat
    fi
}
# Lines that differ only in their numbers (the download's reads) are shown once, counted.
collapse_repeats() {
    awk '{ key = $0; gsub(/[0-9]/, "", key) }
         key == last { n++; held = $0; next }
         { flush(); print; last = key; n = 0 }
         END { flush() }
         function flush() {
             if (n > 1) printf "  ... %d more like it\n", n - 1
             if (n > 0) print held
             n = 0
         }'
}
# Qt wants a private runtime folder; a root shell often has none.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
    export XDG_RUNTIME_DIR=$work/runtime
    mkdir -m 700 "$XDG_RUNTIME_DIR"
fi
set +e
TOVRIN_PREFIX=$prefix timeout 300 "$updater" --headless --simulate-unit "$work/unit" \
    --exit-after-run --server "http://127.0.0.1:$port/" 2>&1 | tee "$work/run.txt" | show_run
status=${PIPESTATUS[0]}
set -e

heading "the unit's files"
(cd "$work/unit" && ls -l --time-style=+ -- *)
if [ -f "$work/unit/warn.db" ]; then
    echo "-- warn.db, first lines ($(wc -l <"$work/unit/warn.db") lines, CR LF):"
    head -n 5 "$work/unit/warn.db" | tr -d '\r' | sed 's/^/  /'
fi
if [ -f "$work/unit/warn.inf" ]; then
    echo "-- warn.inf:"
    iconv -f WINDOWS-1252 -t UTF-8 "$work/unit/warn.inf" | tr -d '\r' | sed 's/^/  /'
fi

# The log is the host's: the desktop folder of the user running the demo, as the program said.
log=$(sed -n 's/^log file: //p' "$work/run.txt" | head -n1)
heading "the log (${log:-not written})"
if [ -n "$log" ] && [ -f "$log" ]; then
    iconv -f WINDOWS-1252 -t UTF-8 "$log" | tr -d '\r' | collapse_repeats | sed 's/^/  /'
else
    echo "  (no log file)"
fi

heading "the first-start answers and the settings ($prefix/system.reg)"
grep -h '^dialog \[' "$work/run.txt" | sed 's/^/  /' || true
sed 's/^/  /' "$prefix/system.reg"

heading "the eject tool, as the simulated devices recorded its start (nothing was ejected)"
grep -h '^eject tool: ' "$work/run.txt" | sed 's/^/  /' || echo "  (not started)"

heading "the server's request log"
XDG_CONFIG_HOME=$work/config "$server" --data-dir "$work/server" list-requests 5 | sed 's/^/  /'

echo
if [ "$status" -eq 0 ] && grep -q '^status: Download Complete\.' "$work/run.txt"; then
    echo "demo: the unit $serial was updated (exit code 0)"
    echo "demo: the log is on your desktop: ${log:-(none)}"
    exit 0
fi
echo "demo: the update did not succeed (updater exit code $status)" >&2
echo "demo: the log is on your desktop: ${log:-(none)}" >&2
exit 1
