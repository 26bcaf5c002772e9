#!/usr/bin/env bash
# Fresh installation of a ~1 GiB game package from nginx on loopback: the launcher's wall time
# (process start to the app loader's start, and to its exit) and peak memory, against
# `curl -o` of the same package followed by `unzip` of it, in the same run, alternating.
#
#   bench/e2e/fresh_install.sh [BUILD_DIR] [ROUNDS]     (default build/bench-e2e, 3 rounds)
#
# The game is game-like: 768 MiB of incompressible media and 512 MiB of text-like data in
# eight files, about 0.9 GiB as a package. Targets: no slower than curl and unzip together,
# peak memory under 64 MiB. Needs about 6 GiB of free disk space in BUILD_DIR.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=common.sh
source "$here/common.sh"
build=${1:-$bench_root/build/bench-e2e}
rounds=${2:-3}
bench_setup "$build" "$build/bench-e2e-fresh-install"

game="$work/stage/game"
rm -rf "$game"
mkdir -p "$game/media" "$game/data"
for i in 1 2 3 4; do
    "$DEMO_CONTENT" pack "$game/media/pack$i.bin" "media-$i" 192
    "$DEMO_CONTENT" pack "$game/data/table$i.txt" "1.0.$i" 128 compressible
done
printf '1.0.0\n' > "$game/version.txt"
"$PUBLISHER" component --kind app_game --version 1.0.0 --source "$game" \
    --release "$work/release" --zip-level 6 --no-patches > /dev/null
rm -rf "$game"
package=$(find "$work/release/cdn" -name 'app_game-1.0.0.zip')
package_url="$base/cdn/${package#"$work/release/cdn/"}"
bytes=$(stat -c %s "$package")
echo "package: $bytes bytes at $package_url"

# One command's wall seconds and peak resident set (KiB). The first argument is the exit
# status that means success (the launcher ends with 2 once its window ran).
measure() {
    local expected=$1 status=0
    shift
    /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" > /dev/null 2>&1 || status=$?
    if [[ $status -ne $expected ]]; then
        echo "failed ($status): $*" >&2
        exit 1
    fi
    tail -n 1 "$work/time.txt"
}

printf '%-5s %-34s %9s %12s\n' round what seconds "peak KiB"
launcher_total=0
baseline_total=0
worst_peak=0
for ((r = 1; r <= rounds; r++)); do
    fresh_install
    rm -f "$work/record.json"
    t0=$(date +%s%N)
    read -r l_s l_kib < <(measure 2 env "${launcher_env[@]}" "$install/launcher.exe")
    for ((w = 0; w < 3000; w++)); do
        [[ -s "$work/record.json" ]] && break
        sleep 0.01
    done
    [[ -s "$work/record.json" ]] || { echo "the app loader did not start" >&2; exit 1; }
    to_loader=$(awk -v a="$(loader_started_ns)" -v b="$t0" 'BEGIN { printf "%.2f", (a - b) / 1e9 }')
    wait_for_launcher_exit
    [[ -f "$install/Game/app_game_version.json" ]] || { echo "the game was not installed" >&2; exit 1; }
    printf '%-5s %-34s %9s %12s\n' "$r" "launcher: start to app loader" "$to_loader" "$l_kib"
    printf '%-5s %-34s %9s\n' "$r" "launcher: start to exit" "$l_s"
    rm -rf "$install/Game" "$work/home/data"

    rm -rf "$work/curl.zip" "$work/unzipped"
    read -r c_s c_kib < <(measure 0 curl -fsS -o "$work/curl.zip" "$package_url")
    read -r u_s u_kib < <(measure 0 unzip -q -o "$work/curl.zip" -d "$work/unzipped")
    printf '%-5s %-34s %9s %12s\n' "$r" "curl -o" "$c_s" "$c_kib"
    printf '%-5s %-34s %9s %12s\n' "$r" "unzip" "$u_s" "$u_kib"
    rm -rf "$work/curl.zip" "$work/unzipped"

    launcher_total=$(awk -v a="$launcher_total" -v b="$to_loader" 'BEGIN { print a + b }')
    baseline_total=$(awk -v a="$baseline_total" -v b="$c_s" -v c="$u_s" 'BEGIN { print a + b + c }')
    ((l_kib > worst_peak)) && worst_peak=$l_kib
done
echo
awk -v l="$launcher_total" -v b="$baseline_total" -v n="$rounds" -v p="$worst_peak" 'BEGIN {
    printf "mean over %d rounds: launcher %.2f s to the app loader, curl + unzip %.2f s (ratio %.2f, target <= 1)\n", n, l / n, b / n, l / b
    printf "launcher peak memory %.1f MiB (target < 64 MiB)\n", p / 1024
}'
# The package and its copies take gigabytes: nothing of them stays.
"$bench_root/scripts/nginx.sh" stop "$nginx_state" || true
rm -rf "$work"
