#!/usr/bin/env bash
# Up-to-date run: wall time from the launcher's process start to the app loader's start,
# against a release on nginx on loopback where nothing is new, compared in the same run with
# curl fetching the same URLs over one connection (the documents in full, the cached images
# conditionally): the least such a run has to do.
#
#   bench/e2e/up_to_date.sh [BUILD_DIR] [ROUNDS] [GAME_FILES]
#       (default build/bench-e2e, 30 rounds, the demonstration game alone)
#
# Two measurements: hyperfine runs the commands (the launcher through a wrapper that returns
# once the app loader recorded its start), and a loop takes the exact interval from just
# before the launcher's start to the app loader's own time stamp. Target: within 1.5 times
# curl. COMPARE_LAUNCHER=FILE also runs another build's launcher.exe from a copy of the same
# installation, in the same rounds (before and after figures side by side).
#
# The quick check of the installed files: GAME_FILES=N (or the third argument) adds N files
# to the game (bench/e2e/make_package_tree.py, GAME_MIB MiB in all, default 256). Every round
# also runs the same launcher on the same installation with the game's "app_game_files.stamps"
# moved out of its storage folder (put back after the run, outside the timing), so that the
# game is not checked: the ratio of the two runs is the check's cost. Target: below 1.10 for
# 10,000 files.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=common.sh
source "$here/common.sh"
build=${1:-$bench_root/build/bench-e2e}
rounds=${2:-30}
game_files=${3:-${GAME_FILES:-0}}
game_mib=${GAME_MIB:-256}
bench_setup "$build" "$build/bench-e2e-up-to-date"

stage_game "$work/stage/game" 1.0.0 64
if ((game_files > 0)); then
    python3 "$here/make_package_tree.py" "$work/stage/game" "$game_mib" "$game_files"
fi
"$PUBLISHER" component --kind app_game --version 1.0.0 --source "$work/stage/game" \
    --release "$work/release" > /dev/null
rm -rf "$work/stage/game"
fresh_install
# The first run installs everything; the second warms the caches of an up-to-date run and
# shows which requests such a run makes.
for _ in 1 2; do
    "$here/launch_until_loader.sh" "$install" "$work/record.json" "${launcher_env[@]}"
    wait_for_launcher_exit
done
# The quick check needs the stamps the installation left.
stamps="$install/storage/app_game_files.stamps"
if [[ ! -s "$stamps" ]]; then
    echo "no $stamps after the installation: the check would not run" >&2
    exit 1
fi
echo "the game's stamps list $(($(wc -l < "$stamps") - 3)) files"
# The requests of one up-to-date run (without telemetry): method, URI, status, Range.
requests_of_one_run() {
    local before
    before=$(wc -l < "$nginx_state/access.log")
    "$here/launch_until_loader.sh" "$install" "$work/record.json" "${launcher_env[@]}"
    wait_for_launcher_exit
    tail -n +"$((before + 1))" "$nginx_state/access.log" | grep -v " /rum/"
}
requests=$(requests_of_one_run)
# An intact game costs no request beyond the manifests: no package, patch, index or range.
if grep -Eq '\.(zip|rtp|files\.json) | 206 |"bytes=' <<< "$requests"; then
    echo "the up-to-date run fetched more than the manifests: the set-up is wrong" >&2
    awk '{ printf "  %s %s -> %s %s\n", $3, $4, $5, $8 }' <<< "$requests" >&2
    exit 1
fi
# Without the stamps the run must make the same requests: only the check differs.
mv "$stamps" "$work/stamps.aside"
unchecked=$(requests_of_one_run)
mv "$work/stamps.aside" "$stamps"
# (The manifests are fetched side by side: their order varies.)
if [[ "$(awk '{ print $3, $4 }' <<< "$requests" | sort)" != "$(awk '{ print $3, $4 }' <<< "$unchecked" | sort)" ]]; then
    echo "the run without the game's stamps made other requests:" >&2
    awk '{ printf "  %s %s -> %s\n", $3, $4, $5 }' <<< "$unchecked" >&2
    exit 1
fi

# The same requests with curl on one connection: documents in full, images conditionally.
# The condition is the launcher's own (the log's first quoted field): nginx answers 304 only
# to the exact Last-Modified, so any other date would fetch the images in full.
curl_args=()
while read -r line; do
    read -r _ _ method uri status _ <<< "$line"
    [[ "$method" == GET ]] || continue
    [[ ${#curl_args[@]} -eq 0 ]] || curl_args+=(--next)
    curl_args+=(-s -f -o /dev/null)
    since=$(cut -d'"' -f2 <<< "$line")
    [[ "$status" == 304 ]] && curl_args+=(-H "If-Modified-Since: $since")
    curl_args+=("$base$uri")
done <<< "$requests"
echo "an up-to-date run asks for $(grep -c . <<< "$requests") URLs:"
awk '{ printf "  %s %s -> %s\n", $3, $4, $5 }' <<< "$requests"
curl_cmd="curl ${curl_args[*]@Q}"
# curl must be answered as the launcher was (the same 200s and 304s).
before=$(wc -l < "$nginx_state/access.log")
eval "$curl_cmd"
if [[ "$(tail -n +"$((before + 1))" "$nginx_state/access.log" | awk '{ print $4, $5 }' | sort)" != \
      "$(awk '$3 == "GET" { print $4, $5 }' <<< "$requests" | sort)" ]]; then
    echo "curl was answered otherwise than the launcher" >&2
    exit 1
fi

# The runs of each round: an installation, and whether the game's stamps are moved aside.
installs=("$install" "$install")
unstamped=(0 1)
names=("launcher" "launcher, game unchecked (no stamps)")
wait_cmd="flock -w 60 '$lock_file' true"
stamps_back="if [ -e '$work/stamps.aside' ]; then mv '$work/stamps.aside' '$stamps'; fi"
launch_cmd="'$here/launch_until_loader.sh' '$install' '$work/record.json' ${launcher_env[*]@Q}"
# hyperfine runs each command's rounds in a row: a preparation of its own per command.
commands=(--prepare "$wait_cmd && $stamps_back" -n "launcher: start to app loader start" "$launch_cmd"
    --prepare "$wait_cmd && $stamps_back && mv '$stamps' '$work/stamps.aside'"
    -n "launcher, game unchecked: start to app loader start" "$launch_cmd")
if [[ -n "${COMPARE_LAUNCHER:-}" ]]; then
    rm -rf "$install-compare"
    cp -a "$install" "$install-compare"
    cp "$COMPARE_LAUNCHER" "$install-compare/launcher.exe"
    installs+=("$install-compare")
    unstamped+=(0)
    names+=("compared launcher")
    commands+=(--prepare "$wait_cmd && $stamps_back" -n "compared launcher: start to app loader start"
        "'$here/launch_until_loader.sh' '$install-compare' '$work/record.json' ${launcher_env[*]@Q}")
fi

hyperfine --warmup 3 --runs "$rounds" --export-csv "$work/hyperfine.csv" \
    "${commands[@]}" \
    --prepare "$wait_cmd && $stamps_back" -n "curl: same URLs, one connection" "$curl_cmd"
wait_for_launcher_exit
eval "$stamps_back"

# Exact intervals: the launcher's start to the app loader's time stamp, and curl alone.
# Each round runs curl once and every launcher once, the order turning from round to round.
: > "$work/curl.ns"
for ((k = 0; k < ${#installs[@]}; k++)); do : > "$work/launcher$k.ns"; done
run_launcher() {
    rm -f "$work/record.json"
    ((unstamped[$1])) && mv "$stamps" "$work/stamps.aside"
    local t0
    t0=$(date +%s%N)
    (cd "${installs[$1]}" && exec env "${launcher_env[@]}" ./launcher.exe > /dev/null 2>&1) &
    for ((w = 0; w < 60000; w++)); do
        [[ -s "$work/record.json" ]] && break
        sleep 0.001
    done
    echo $(($(loader_started_ns) - t0)) >> "$work/launcher$1.ns"
    wait_for_launcher_exit
    eval "$stamps_back"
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
# Median of the round-by-round ratios of $1 to $2 (default curl), with the spread between
# the quartiles.
ratio_of() {
    paste -d' ' "$1" "${2:-$work/curl.ns}" | awk '{ printf "%.4f\n", $1 / $2 }' | sort -n | awk '{ r[NR] = $1 } END {
        printf "%.2f (quartiles %.2f..%.2f)", r[int((NR + 1) / 2)], r[int((NR + 3) / 4)], r[int((3 * NR + 3) / 4)] }'
}
curl_ms=$(median < "$work/curl.ns" | awk '{ printf "%.1f", $1 / 1e6 }')
echo
for ((k = 0; k < ${#installs[@]}; k++)); do
    ms=$(median < "$work/launcher$k.ns" | awk '{ printf "%.1f", $1 / 1e6 }')
    echo "median over $rounds rounds: ${names[$k]} start -> app loader start $ms ms;" \
        "curl $curl_ms ms; ratio $(ratio_of "$work/launcher$k.ns") (target 1.5)"
done
echo "the game's quick check ($(($(wc -l < "$stamps") - 3)) files): with / without," \
    "median of $rounds rounds $(ratio_of "$work/launcher0.ns" "$work/launcher1.ns") (target 1.10)"
echo "machine: $(nproc) cores"
