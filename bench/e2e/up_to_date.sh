#!/usr/bin/env bash
# Up-to-date run: wall time from the launcher's process start to the app loader's start,
# against a release on nginx on loopback where nothing is new, compared in the same run with
# curl fetching the same URLs over one connection (the documents in full, the cached images
# conditionally): the least such a run has to do.
#
#   bench/e2e/up_to_date.sh [BUILD_DIR] [ROUNDS]     (default build/bench-e2e, 30 rounds)
#
# Two measurements: hyperfine runs both commands (the launcher through a wrapper that returns
# once the app loader recorded its start), and a loop takes the exact interval from just
# before the launcher's start to the app loader's own time stamp. Target: within 1.5 times
# curl. COMPARE_LAUNCHER=FILE also runs another build's launcher.exe from a copy of the same
# installation, in the same rounds (before and after figures side by side).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=common.sh
source "$here/common.sh"
build=${1:-$bench_root/build/bench-e2e}
rounds=${2:-30}
bench_setup "$build" "$build/bench-e2e-up-to-date"

stage_game "$work/stage/game" 1.0.0 64
"$PUBLISHER" component --kind app_game --version 1.0.0 --source "$work/stage/game" \
    --release "$work/release" > /dev/null
fresh_install
# The first run installs everything; the second warms the caches of an up-to-date run and
# shows which requests such a run makes.
for _ in 1 2; do
    "$here/launch_until_loader.sh" "$install" "$work/record.json" "${launcher_env[@]}"
    wait_for_launcher_exit
done
lines_before=$(wc -l < "$nginx_state/access.log")
"$here/launch_until_loader.sh" "$install" "$work/record.json" "${launcher_env[@]}"
wait_for_launcher_exit
requests=$(tail -n +"$((lines_before + 1))" "$nginx_state/access.log" | grep -v " /rum/")
if grep -Eq '\.(zip|rtp) ' <<< "$requests"; then
    echo "the up-to-date run downloaded a package: the set-up is wrong" >&2
    exit 1
fi

# The same requests with curl on one connection: documents in full, images conditionally.
since=$(date -u +"%a, %d %b %Y %H:%M:%S GMT")
curl_args=()
while read -r _ _ method uri status _; do
    [[ "$method" == GET ]] || continue
    [[ ${#curl_args[@]} -eq 0 ]] || curl_args+=(--next)
    curl_args+=(-s -f -o /dev/null)
    [[ "$status" == 304 ]] && curl_args+=(-H "If-Modified-Since: $since")
    curl_args+=("$base$uri")
done <<< "$requests"
echo "an up-to-date run asks for $(grep -c . <<< "$requests") URLs:"
awk '{ printf "  %s %s -> %s\n", $3, $4, $5 }' <<< "$requests"
curl_cmd="curl ${curl_args[*]@Q}"

installs=("$install")
compare=()
if [[ -n "${COMPARE_LAUNCHER:-}" ]]; then
    rm -rf "$install-compare"
    cp -a "$install" "$install-compare"
    cp "$COMPARE_LAUNCHER" "$install-compare/launcher.exe"
    installs+=("$install-compare")
    compare=(-n "compared launcher: start to app loader start"
        "'$here/launch_until_loader.sh' '$install-compare' '$work/record.json' ${launcher_env[*]@Q}")
fi

hyperfine --warmup 3 --runs "$rounds" --export-csv "$work/hyperfine.csv" \
    --prepare "flock -w 60 '$lock_file' true" \
    -n "launcher: start to app loader start" \
    "'$here/launch_until_loader.sh' '$install' '$work/record.json' ${launcher_env[*]@Q}" \
    "${compare[@]}" \
    -n "curl: same URLs, one connection" "$curl_cmd"
wait_for_launcher_exit

# Exact intervals: the launcher's start to the app loader's time stamp, and curl alone.
# Each round runs curl once and every launcher once, the order turning from round to round.
: > "$work/curl.ns"
for ((k = 0; k < ${#installs[@]}; k++)); do : > "$work/launcher$k.ns"; done
run_launcher() {
    rm -f "$work/record.json"
    local t0
    t0=$(date +%s%N)
    (cd "${installs[$1]}" && exec env "${launcher_env[@]}" ./launcher.exe > /dev/null 2>&1) &
    for ((w = 0; w < 60000; w++)); do
        [[ -s "$work/record.json" ]] && break
        sleep 0.001
    done
    echo $(($(loader_started_ns) - t0)) >> "$work/launcher$1.ns"
    wait_for_launcher_exit
}
run_curl() {
    local t0
    t0=$(date +%s%N)
    eval "$curl_cmd"
    echo $(($(date +%s%N) - t0)) >> "$work/curl.ns"
}
for ((i = 0; i < rounds; i++)); do
    if ((i % 2)); then
        run_curl
        for ((k = ${#installs[@]} - 1; k >= 0; k--)); do run_launcher "$k"; done
    else
        for ((k = 0; k < ${#installs[@]}; k++)); do run_launcher "$k"; done
        run_curl
    fi
done
# Median of the round-by-round ratios, with the spread between the quartiles.
ratio_of() {
    paste -d' ' "$1" "$work/curl.ns" | awk '{ printf "%.4f\n", $1 / $2 }' | sort -n | awk '{ r[NR] = $1 } END {
        printf "%.2f (quartiles %.2f..%.2f)", r[int((NR + 1) / 2)], r[int((NR + 3) / 4)], r[int((3 * NR + 3) / 4)] }'
}
curl_ms=$(median < "$work/curl.ns" | awk '{ printf "%.1f", $1 / 1e6 }')
echo
names=("launcher" "compared launcher")
for ((k = 0; k < ${#installs[@]}; k++)); do
    ms=$(median < "$work/launcher$k.ns" | awk '{ printf "%.1f", $1 / 1e6 }')
    echo "median over $rounds rounds: ${names[$k]} start -> app loader start $ms ms;" \
        "curl $curl_ms ms; ratio $(ratio_of "$work/launcher$k.ns") (target 1.5)"
done
echo "machine: $(nproc) cores"
