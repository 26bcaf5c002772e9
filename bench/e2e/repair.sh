#!/usr/bin/env bash
# Repair of a damaged game from nginx on loopback: the launcher's run that finds 1% of the
# game's files broken and fetches them as byte ranges of the full package, against a full
# re-download by the same launcher, in the same run, the order alternating from round to
# round. Wall time from the process start to the app loader's start, peak memory, and the
# body bytes nginx sent for the run (its access log, telemetry left out).
#
#   bench/e2e/repair.sh [BUILD_DIR] [ROUNDS] [FILES] [FILE_KIB] [BROKEN]
#       (default build/bench-e2e, 5 rounds, 1000 files of 1024 KiB, 10 of them broken)
#
# The game's files are incompressible (random bytes, as packed or compressed assets are), so
# the package is as large as the game. The broken files are spread evenly over the package
# (no two neighbours: each is a range of its own); the first half of them are removed, the
# others cut to half their size. Before every run (outside the timing) the same files are
# damaged again, and the caches are flushed to the disk (`sync`):
# - repair: the installation as the launcher left it (record and stamps in place);
# - full re-download: the game's version record ("Game/app_game_version.json") removed as
#   well, so the launcher installs the full package over the folder as it would a new version.
# After each run the repaired files are compared with the originals. Needs about
# 4 x FILES x FILE_KIB of free disk space; the work folder is removed at the end.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=common.sh
source "$here/common.sh"
build=${1:-$bench_root/build/bench-e2e}
rounds=${2:-5}
file_count=${3:-1000}
file_kib=${4:-1024}
broken_count=${5:-10}
bench_setup "$build" "$build/bench-e2e-repair"

game="$work/stage/game"
rm -rf "$game"
python3 - "$game" "$file_count" "$file_kib" <<'EOF'
import os
import sys

out, count, kib = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for i in range(count):
    path = os.path.join(out, "data", "pack%02d" % (i % 20), "file%05d.bin" % i)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(os.urandom(kib << 10))
EOF
printf '1.0.0\n' > "$game/version.txt"
"$PUBLISHER" component --kind app_game --version 1.0.0 --source "$game" \
    --release "$work/release" --zip-level 6 --no-patches > /dev/null
package=$(find "$work/release/cdn" -name 'app_game-1.0.0.zip')
package_bytes=$(stat -c %s "$package")
echo "game: $file_count files of $file_kib KiB; package $package_bytes bytes"

# The broken files: every (FILES / BROKEN)-th of the package's files, in archive order.
bsdtar -tf "$package" | grep '^data/.*\.bin$' > "$work/names.txt"
awk -v n="$file_count" -v b="$broken_count" \
    'BEGIN { step = int(n / b) } (NR - 1) % step == int(step / 2) && k < b { print; k++ }' \
    "$work/names.txt" > "$work/broken.txt"
mkdir -p "$work/originals"
while read -r name; do
    cp "$game/$name" "$work/originals/${name//\//_}"
done < "$work/broken.txt"
rm -rf "$game"

fresh_install
"$here/launch_until_loader.sh" "$install" "$work/record.json" "${launcher_env[@]}"
wait_for_launcher_exit
record="$install/Game/app_game_version.json"
stamps="$install/storage/app_game_files.stamps"
[[ -f "$record" && -s "$stamps" ]] || { echo "the game was not installed with its stamps" >&2; exit 1; }
echo "installed; the stamps list $(($(wc -l < "$stamps") - 3)) files"

damage() {
    local i=0 name size
    while read -r name; do
        if ((i++ < broken_count / 2)); then
            rm -f "$install/Game/$name"
        else
            size=$(stat -c %s "$install/Game/$name")
            truncate -s $((size / 2)) "$install/Game/$name"
        fi
    done < "$work/broken.txt"
}

# One command's wall seconds and peak resident set (KiB); the launcher ends with 2 once its
# window ran.
measure() {
    local status=0
    /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" > /dev/null 2>&1 || status=$?
    if [[ $status -ne 2 ]]; then
        echo "failed ($status): $*" >&2
        exit 1
    fi
    tail -n 1 "$work/time.txt"
}

# One run ("repair" or "full"): seconds to the app loader's start, peak KiB, range requests
# (206), body bytes of the run's CDN answers, and whether the full package was fetched.
run_launcher() {
    damage
    [[ $1 == full ]] && rm -f "$record"
    rm -f "$work/record.json"
    sync
    local before t0 s kib name
    before=$(wc -l < "$nginx_state/access.log")
    t0=$(date +%s%N)
    read -r s kib < <(measure env "${launcher_env[@]}" "$install/launcher.exe")
    [[ -s "$work/record.json" ]] || { echo "the app loader did not start" >&2; exit 1; }
    wait_for_launcher_exit
    while read -r name; do
        cmp -s "$install/Game/$name" "$work/originals/${name//\//_}" ||
            { echo "$1: $name was not restored" >&2; exit 1; }
    done < "$work/broken.txt"
    [[ -f "$record" ]] || { echo "$1: no version record after the run" >&2; exit 1; }
    tail -n +"$((before + 1))" "$nginx_state/access.log" | grep -v " /rum/" > "$work/run.log"
    echo "$(awk -v a="$(loader_started_ns)" -v b="$t0" 'BEGIN { printf "%.3f", (a - b) / 1e9 }')" \
        "$kib" "$(awk '$5 == 206 { n++ } END { print n + 0 }' "$work/run.log")" \
        "$(awk '{ b += $6 } END { print b + 0 }' "$work/run.log")" \
        "$(awk '$4 ~ /\.zip$/ && $5 == 200 { n++ } END { print n + 0 }' "$work/run.log")"
}

kinds=(repair full)
names=("repair (ranges)" "full re-download")
printf '%-5s %-18s %8s %10s %7s %12s\n' round what seconds "peak KiB" ranges "bytes sent"
for k in "${kinds[@]}"; do : > "$work/$k.s"; : > "$work/$k.bytes"; done
for ((r = 1; r <= rounds; r++)); do
    order=(0 1)
    ((r % 2 == 0)) && order=(1 0)
    for k in "${order[@]}"; do
        read -r s kib ranges bytes packages < <(run_launcher "${kinds[k]}")
        printf '%-5s %-18s %8s %10s %7s %12s\n' "$r" "${names[k]}" "$s" "$kib" "$ranges" "$bytes"
        if [[ ${kinds[k]} == repair ]] && ((packages > 0 || ranges == 0)); then
            echo "the repair fetched the full package or no range: see $work/run.log" >&2
            exit 1
        fi
        if [[ ${kinds[k]} == full ]] && ((packages != 1)); then
            echo "the full re-download did not fetch the package: see $work/run.log" >&2
            exit 1
        fi
        echo "$s" >> "$work/${kinds[k]}.s"
        echo "$bytes" >> "$work/${kinds[k]}.bytes"
    done
done

# The entries' compressed bytes that the broken files need at least (from the kept index).
needed=$(python3 - "$install/storage/app_game_files.json" "$work/broken.txt" <<'EOF'
import json
import sys

entries = {e["path"]: e for e in json.load(open(sys.argv[1]))["files"]}
print(sum(entries[n.strip()]["csize"] for n in open(sys.argv[2]) if n.strip()))
EOF
)
ratio=$(paste -d' ' "$work/repair.s" "$work/full.s" | awk '{ printf "%.4f\n", $1 / $2 }' | sort -n |
    awk '{ r[NR] = $1 } END { printf "%.3f (spread %.3f..%.3f)", r[int((NR + 1) / 2)], r[1], r[NR] }')
echo
echo "repair / full re-download, time to the app loader, median of $rounds rounds: $ratio"
for k in "${kinds[@]}"; do
    echo "$k: median $(median < "$work/$k.s") s, bytes sent $(median < "$work/$k.bytes")"
done
echo "bytes: repair / full $(awk -v a="$(median < "$work/repair.bytes")" \
    -v b="$(median < "$work/full.bytes")" 'BEGIN { printf "%.4f", a / b }');" \
    "the broken entries' compressed bytes $needed, the package $package_bytes"
echo "machine: $(nproc) cores"
"$bench_root/scripts/nginx.sh" stop "$nginx_state" || true
rm -rf "$work"
