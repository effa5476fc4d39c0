#!/usr/bin/env bash
# TovrinUpdateServer against nginx serving the same bytes, side by side in one run:
#   - a check request with a 142-byte answer, ab at 1, 8 and 64 clients (requests per second;
#     one request per connection for both, as the updater makes them);
#   - failed responses at 64 clients;
#   - one 200 MiB answer with curl (bytes per second).
# Medians of ROUNDS runs (default 3), with the server/nginx ratio.
# Usage: bench/server/bench.sh [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build_dir=$(cd "${1:-$here/../../build}" && pwd)
server_bin=$build_dir/server/TovrinUpdateServer
rounds=${ROUNDS:-3}
for tool in ab curl nginx python3; do
    command -v "$tool" >/dev/null || { echo "bench: $tool is missing (./run installs it)" >&2; exit 1; }
done
[ -x "$server_bin" ] || { echo "bench: no $server_bin; build first" >&2; exit 1; }

work=$(mktemp -d /tmp/tovrin-bench-XXXXXX)
# nginx's workers run as an unprivileged user and must read the files.
chmod 755 "$work"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# The data: a small region whose answer is 142 bytes, and a region of 200 MiB.
db=$work/bench.db
cfg=$work/server.conf
printf '[Server]\n' >"$cfg"
python3 - "$work" <<'PY'
import sys
work = sys.argv[1]
with open(f"{work}/small.txt", "w") as f:
    f.write("-0.12345,51.50123,1,30,270\n" * 4)   # 4 x 28 bytes with CR LF
    f.write("-0.12345,51.5012,1,30,270\n")        # 27 bytes: 3 + 112 + 27 = 142
line = "x" * 254 + "\n"                             # 256 bytes with CR LF
with open(f"{work}/big.txt", "w") as f:
    block = line * 4096
    for _ in range(200 * 1024 * 1024 // (256 * 4096)):
        f.write(block)
PY
"$server_bin" --config "$cfg" --database "$db" import-region 0 "Bench Small" "$work/small.txt" >/dev/null
"$server_bin" --config "$cfg" --database "$db" import-region 1 "Bench Large" "$work/big.txt" >/dev/null
"$server_bin" --config "$cfg" --database "$db" add-unit TVR0000001 >/dev/null
rm -f "$work/big.txt"

"$server_bin" --config "$cfg" --database "$db" --listen 127.0.0.1:0 >"$work/server.out" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do grep -q listening "$work/server.out" 2>/dev/null && break; sleep 0.1; done
server_port=$(sed -n 's/^listening on .*:\([0-9]*\)$/\1/p' "$work/server.out")
token=$(python3 -c '
import hashlib
s = "TVR0000001"; t = "whFrGHOvIO7iWo1eJqfIscpTJXgPHLZWA"
d = hashlib.md5((s + s[::-1] + t).encode()).digest()
print("".join(("0%X" % b) if b < 16 else ("%x" % b) for b in d))')
query="z=$token&s=TVR0000001&v=204&b=0.7055475&o=0"
small_path="/KerrowCheck.cfm?$query&c=0"
big_path="/KerrowCheck.cfm?$query&c=1"

# nginx serves the very bytes the server answers.
mkdir -p "$work/www" "$work/nginx"
curl -sf "http://127.0.0.1:$server_port$small_path" -o "$work/www/KerrowCheck.cfm"
curl -sf "http://127.0.0.1:$server_port$big_path" -o "$work/www/big.bin"
[ "$(stat -c %s "$work/www/KerrowCheck.cfm")" = 142 ] || { echo "bench: small answer is not 142 bytes" >&2; exit 1; }
nginx_port=$(free_port)
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes auto;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 4096; }
http {
    access_log off;
    sendfile on;
    tcp_nopush on;
    keepalive_timeout 0;
    default_type text/plain;
    client_body_temp_path $work/nginx;
    proxy_temp_path $work/nginx;
    fastcgi_temp_path $work/nginx;
    uwsgi_temp_path $work/nginx;
    scgi_temp_path $work/nginx;
    server {
        listen 127.0.0.1:$nginx_port backlog=511;
        root $work/www;
    }
}
CONF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' &
pids+=($!)
for _ in $(seq 100); do curl -sf "http://127.0.0.1:$nginx_port/KerrowCheck.cfm" -o /dev/null && break; sleep 0.1; done
cmp -s "$work/www/big.bin" <(curl -sf "http://127.0.0.1:$nginx_port/big.bin") ||
    { echo "bench: nginx does not serve the same bytes" >&2; exit 1; }

# "requests/s failed" of one ab run.
ab_run() {
    local url=$1 clients=$2 requests=$3
    ab -r -q -n "$requests" -c "$clients" "$url" 2>/dev/null | awk '
        /^Requests per second/ { rps = $4 }
        /^Failed requests/ { failed += $3 }
        /^Non-2xx responses/ { failed += $3 }
        END { printf "%s %d\n", rps, failed }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

declare -A result
for clients in 1 8 64; do
    requests=$((clients == 1 ? 2000 : clients == 8 ? 4000 : 8000))
    for side in server nginx; do : >"$work/$side-$clients"; done
    for _ in $(seq "$rounds"); do
        ab_run "http://127.0.0.1:$server_port$small_path" "$clients" "$requests" >>"$work/server-$clients"
        ab_run "http://127.0.0.1:$nginx_port$small_path" "$clients" "$requests" >>"$work/nginx-$clients"
    done
    for side in server nginx; do
        result[$side-rps-$clients]=$(cut -d' ' -f1 "$work/$side-$clients" | median)
        result[$side-failed-$clients]=$(cut -d' ' -f2 "$work/$side-$clients" | sort -n | tail -1)
    done
done
for side in server nginx; do : >"$work/$side-big"; done
for _ in $(seq "$rounds"); do
    curl -sf -o /dev/null -w '%{speed_download}\n' "http://127.0.0.1:$server_port$big_path" >>"$work/server-big"
    curl -sf -o /dev/null -w '%{speed_download}\n' "http://127.0.0.1:$nginx_port/big.bin" >>"$work/nginx-big"
done
result[server-big]=$(median <"$work/server-big")
result[nginx-big]=$(median <"$work/nginx-big")

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
mbs() { awk -v v="$1" 'BEGIN { printf "%.0f MB/s", v / 1e6 }'; }
echo
echo "Server against nginx on the same bytes, medians of $rounds runs ($(nproc) cores):"
echo
echo "| what | server | nginx | ratio | goal |"
echo "|---|---|---|---|---|"
for clients in 1 8 64; do
    s=${result[server-rps-$clients]}; n=${result[nginx-rps-$clients]}
    printf '| check request, 142-byte answer, c=%s (ab) | %.0f req/s | %.0f req/s | %s | >= 1.0 |\n' \
        "$clients" "$s" "$n" "$(ratio "$s" "$n")"
done
printf '| failed responses at c=64 (worst run) | %s | %s | - | 0 |\n' \
    "${result[server-failed-64]}" "${result[nginx-failed-64]}"
printf '| one 200 MiB answer (curl) | %s | %s | %s | >= 0.95 |\n' \
    "$(mbs "${result[server-big]}")" "$(mbs "${result[nginx-big]}")" \
    "$(ratio "${result[server-big]}" "${result[nginx-big]}")"
