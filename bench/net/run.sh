#!/usr/bin/env bash
# Throughput and peak memory of downloadToFile against `curl -o`, both fetching the same file
# from nginx on loopback in the same run, alternating, several rounds.
#
#   bench/net/run.sh [build dir] [size in MiB] [rounds]
#
# DIGESTS="reread inline thread" adds, in every round, a download for each way of computing
# the file's SHA-256 (see download_bench.cpp), its time including the digest.
#
# The build dir must have been configured with -DLAUNCHER_BUILD_BENCH=ON and a release build
# type (the script builds download_bench in it). Everything else lives in a temporary
# directory that is removed at the end.
set -euo pipefail
[[ -n "${BENCH_TRACE:-}" ]] && set -x

build=${1:-build/bench}
size_mib=${2:-1024}
rounds=${3:-3}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLAUNCHER_BUILD_BENCH=ON \
    -DLAUNCHER_BUILD_TESTS=OFF > /dev/null
cmake --build "$build" --target download_bench > /dev/null
bench_bin="$build/bench/net/download_bench"

work=$(mktemp -d)
nginx_pid=""
cleanup() {
    if [[ -n "$nginx_pid" ]] && kill -0 "$nginx_pid" 2>/dev/null; then
        kill "$nginx_pid"
    fi
    rm -rf "$work"
}
trap cleanup EXIT

chmod 755 "$work"  # nginx workers run as another user
mkdir -p "$work/www/cdn" "$work/logs"
head -c $((size_mib * 1024 * 1024)) /dev/urandom > "$work/www/cdn/big.bin"
bytes=$(stat -c %s "$work/www/cdn/big.bin")
sha=$(sha256sum "$work/www/cdn/big.bin" | cut -d' ' -f1)

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()')
cat > "$work/nginx.conf" <<CONF
daemon off;
worker_processes 1;
pid $work/nginx.pid;
error_log $work/logs/error.log;
events { worker_connections 64; }
http {
    access_log off;
    sendfile on;
    tcp_nopush on;
    server {
        listen 127.0.0.1:$port;
        root $work/www;
    }
}
CONF
nginx -c "$work/nginx.conf" -p "$work" &
nginx_pid=$!
for _ in $(seq 100); do
    curl -fs -o /dev/null "http://127.0.0.1:$port/cdn/big.bin" -r 0-0 && break
    sleep 0.05
done

# Peak resident set (KiB) and wall seconds of one command.
measure() {
    if ! /usr/bin/time -f "%M %e" -o "$work/time.txt" "$@" > "$work/out.txt"; then
        echo "failed: $* ($(cat "$work/out.txt"))" >&2
        exit 1
    fi
    tail -n 1 "$work/time.txt"
}

echo "file: $bytes bytes over http://127.0.0.1:$port (nginx, sendfile), $rounds rounds"
printf "%-6s %-14s %10s %12s %14s\n" round client seconds "MB/s" "peak RSS KiB"
curl_total=0
ours_total=0
for r in $(seq "$rounds"); do
    rm -f "$work/curl.out" "$work/ours.out"
    read -r curl_kib curl_s < <(measure curl -fs -o "$work/curl.out" "http://127.0.0.1:$port/cdn/big.bin")
    read -r ours_kib ours_s < <(measure "$bench_bin" "http://127.0.0.1:$port" /cdn/big.bin "$work/ours.out" "$bytes")
    cmp -s "$work/curl.out" "$work/www/cdn/big.bin" || { echo "curl copy differs"; exit 1; }
    cmp -s "$work/ours.out" "$work/www/cdn/big.bin" || { echo "downloadToFile copy differs"; exit 1; }
    printf "%-6s %-14s %10s %12.0f %14s\n" "$r" "curl -o" "$curl_s" "$(echo "$bytes / $curl_s / 1000000" | bc -l)" "$curl_kib"
    printf "%-6s %-14s %10s %12.0f %14s   %s\n" "$r" downloadToFile "$ours_s" "$(echo "$bytes / $ours_s / 1000000" | bc -l)" "$ours_kib" "$(cat "$work/out.txt")"
    for mode in ${DIGESTS:-}; do
        rm -f "$work/ours.out"
        read -r d_kib d_s < <(measure "$bench_bin" "http://127.0.0.1:$port" /cdn/big.bin "$work/ours.out" "$bytes" "$mode")
        grep -q "digest=$mode $sha\$" "$work/out.txt" || { echo "digest $mode differs: $(cat "$work/out.txt")"; exit 1; }
        printf "%-6s %-14s %10s %12.0f %14s\n" "$r" "+sha256 $mode" "$d_s" "$(echo "$bytes / $d_s / 1000000" | bc -l)" "$d_kib"
    done
    curl_total=$(echo "$curl_total + $curl_s" | bc -l)
    ours_total=$(echo "$ours_total + $ours_s" | bc -l)
done
printf "throughput ratio downloadToFile / curl over all rounds: %.1f%%\n" \
    "$(echo "100 * $curl_total / $ours_total" | bc -l)"
