#!/usr/bin/env bash
# Fresh installation of a game package from nginx on loopback: the launcher's wall time
# (process start to the app loader's start) and peak memory, against the fastest common tools
# doing the same work, in the same run, the order alternating from round to round: `curl -o`
# of the package followed by `bsdtar -xf` of it, and `curl -o` followed by parallel bsdtar
# (four `bsdtar -xf` processes at once, each extracting a quarter of the package's file names,
# every fourth name in archive order; the lists are made once, before the rounds).
#
#   bench/e2e/fresh_install.sh [BUILD_DIR] [ROUNDS] [TOTAL_MIB] [FILES]
#       (default build/bench-e2e, 5 rounds, 768 MiB in 4000 files)
#   COMPARE_LAUNCHER=FILE also runs another build's launcher.exe in the same rounds.
#
# The game is game-like: thousands of files of mixed sizes (most of them small, a few packs),
# half of the bytes text-like, half already compressed. Targets: no slower than either anchor,
# peak memory under 64 MiB. Needs about 4 x TOTAL_MIB of free disk space.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=common.sh
source "$here/common.sh"
build=${1:-$bench_root/build/bench-e2e}
rounds=${2:-5}
total_mib=${3:-768}
file_count=${4:-4000}
bench_setup "$build" "$build/bench-e2e-fresh-install"

game="$work/stage/game"
rm -rf "$game"
python3 "$here/make_package_tree.py" "$game" "$total_mib" "$file_count"
printf '1.0.0\n' > "$game/version.txt"
"$PUBLISHER" component --kind app_game --version 1.0.0 --source "$game" \
    --release "$work/release" --zip-level 6 --no-patches > /dev/null
rm -rf "$game"
package=$(find "$work/release/cdn" -name 'app_game-1.0.0.zip')
package_url="$base/cdn/${package#"$work/release/cdn/"}"
bytes=$(stat -c %s "$package")
echo "package: $bytes bytes, $file_count files, at $package_url"

# The parallel anchor's four lists of names: files only (a folder's name would select
# everything below it), every fourth one; bsdtar makes the folders it needs.
parallel=4
bsdtar -tf "$package" | grep -v '/$' > "$work/names.txt"
for ((q = 0; q < parallel; q++)); do
    awk -v q="$q" -v n="$parallel" 'NR % n == q' "$work/names.txt" > "$work/names$q.txt"
done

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

launchers=("$install/launcher.exe")
names=("launcher")
if [[ -n "${COMPARE_LAUNCHER:-}" ]]; then
    cp "$COMPARE_LAUNCHER" "$work/stage/compare-launcher.exe"
    launchers+=("$work/stage/compare-launcher.exe")
    names+=("compared launcher")
fi

# One fresh installation by launcher k: seconds to the app loader's start, peak KiB.
run_launcher() {
    fresh_install
    [[ $1 -eq 0 ]] || cp "${launchers[$1]}" "$install/launcher.exe"
    rm -f "$work/record.json"
    sync
    local t0 s kib
    t0=$(date +%s%N)
    read -r s kib < <(measure 2 env "${launcher_env[@]}" "$install/launcher.exe")
    [[ -s "$work/record.json" ]] || { echo "the app loader did not start" >&2; exit 1; }
    wait_for_launcher_exit
    [[ -f "$install/Game/app_game_version.json" ]] || { echo "the game was not installed" >&2; exit 1; }
    echo "$(awk -v a="$(loader_started_ns)" -v b="$t0" 'BEGIN { printf "%.3f", (a - b) / 1e9 }') $kib"
    rm -rf "$install/Game" "$work/home/data"
}

# The four bsdtar processes of the parallel anchor, started together (a script of its own, for
# GNU time); it fails when any of them fails.
cat > "$work/parallel_bsdtar.sh" <<EOF
#!/usr/bin/env bash
pids=()
for ((q = 0; q < $parallel; q++)); do
    bsdtar -xf "\$1" -C "\$2" -T "$work/names\$q.txt" &
    pids+=(\$!)
done
status=0
for p in "\${pids[@]}"; do wait "\$p" || status=1; done
exit "\$status"
EOF
chmod +x "$work/parallel_bsdtar.sh"

# An anchor: curl -o, then the extraction into an empty folder (bsdtar -xf, or the parallel
# bsdtar when the argument is "parallel"); seconds, peak KiB of the largest process.
run_anchor() {
    rm -rf "$work/curl.zip" "$work/unpacked"
    mkdir -p "$work/unpacked"
    sync
    local c_s c_kib u_s u_kib
    read -r c_s c_kib < <(measure 0 curl -fsS -o "$work/curl.zip" "$package_url")
    if [[ $1 == parallel ]]; then
        read -r u_s u_kib < <(measure 0 "$work/parallel_bsdtar.sh" "$work/curl.zip" "$work/unpacked")
    else
        read -r u_s u_kib < <(measure 0 bsdtar -xf "$work/curl.zip" -C "$work/unpacked")
    fi
    rm -rf "$work/curl.zip" "$work/unpacked"
    echo "$(awk -v a="$c_s" -v b="$u_s" 'BEGIN { printf "%.3f", a + b }') $((c_kib > u_kib ? c_kib : u_kib))"
}

anchors=(bsdtar parallel)
anchor_names=("curl -o + bsdtar -xf" "curl -o + parallel bsdtar")
printf '%-5s %-40s %9s %12s\n' round what seconds "peak KiB"
for a in "${anchors[@]}"; do : > "$work/anchor-$a.s"; done
for ((k = 0; k < ${#launchers[@]}; k++)); do : > "$work/launcher$k.s"; done
worst_peak=0
for ((r = 1; r <= rounds; r++)); do
    order=(anchor-0)
    for ((k = 0; k < ${#launchers[@]}; k++)); do order+=("$k"); done
    order+=(anchor-1)
    # Even rounds run in the opposite order.
    if ((r % 2 == 0)); then
        for ((i = 0, j = ${#order[@]} - 1; i < j; i++, j--)); do
            t=${order[i]} order[i]=${order[j]} order[j]=$t
        done
    fi
    for what in "${order[@]}"; do
        if [[ $what == anchor-* ]]; then
            a=${what#anchor-}
            read -r s kib < <(run_anchor "${anchors[a]}")
            printf '%-5s %-40s %9s %12s\n' "$r" "${anchor_names[a]}" "$s" "$kib"
            echo "$s" >> "$work/anchor-${anchors[a]}.s"
        else
            read -r s kib < <(run_launcher "$what")
            printf '%-5s %-40s %9s %12s\n' "$r" "${names[$what]}: start to app loader" "$s" "$kib"
            echo "$s" >> "$work/launcher$what.s"
            ((what == 0 && kib > worst_peak)) && worst_peak=$kib
        fi
    done
done

# Median of the round-by-round ratios of $1 to the anchor $2, with the lowest and highest.
ratio_of() {
    paste -d' ' "$1" "$work/anchor-$2.s" | awk '{ printf "%.4f\n", $1 / $2 }' | sort -n | awk '{ r[NR] = $1 } END {
        printf "%.2f (spread %.2f..%.2f)", r[int((NR + 1) / 2)], r[1], r[NR] }'
}
echo
for ((k = 0; k < ${#launchers[@]}; k++)); do
    for ((a = 0; a < ${#anchors[@]}; a++)); do
        echo "${names[$k]} / (${anchor_names[a]}), median of $rounds rounds: $(ratio_of "$work/launcher$k.s" "${anchors[a]}") (target <= 1)"
    done
done
for ((a = 0; a < ${#anchors[@]}; a++)); do
    echo "${anchor_names[a]}: median $(median < "$work/anchor-${anchors[a]}.s") s"
done
for ((k = 0; k < ${#launchers[@]}; k++)); do
    echo "${names[$k]}: median $(median < "$work/launcher$k.s") s"
done
echo "launcher peak memory $(awk -v p="$worst_peak" 'BEGIN { printf "%.1f", p / 1024 }') MiB (target < 64 MiB)"
echo "machine: $(nproc) cores"
# The package and its copies take gigabytes: nothing of them stays.
"$bench_root/scripts/nginx.sh" stop "$nginx_state" || true
rm -rf "$work"
