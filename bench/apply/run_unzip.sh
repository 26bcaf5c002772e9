#!/usr/bin/env bash
# Extraction of a ~1 GiB game-like zip: unzipPackage against bsdtar and unzip, same archive,
# same run. Needs hyperfine, bsdtar (libarchive-tools), unzip, zip, GNU time.
# usage: run_unzip.sh BUILD_DIR WORK_DIR [TOTAL_MIB]
set -euo pipefail
build=$(cd "$1" && pwd)
work=$2
total=${3:-1024}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
tool="$build/bench/apply/bench_unzip_package"
mkdir -p "$work"
work=$(cd "$work" && pwd)

if [[ ! -f "$work/game.zip" ]]; then
    rm -rf "$work/game"
    python3 "$here/make_game_tree.py" "$work/game" "$total"
    (cd "$work/game" && zip -q -r -6 "$work/game.zip" .)
    rm -rf "$work/game"
fi
ls -l "$work/game.zip"
out="$work/out"

hyperfine --warmup 1 --runs "${RUNS:-5}" \
    --prepare "rm -rf '$out' && mkdir -p '$out'" \
    -n unzipPackage "'$tool' '$work/game.zip' '$out/'" \
    -n "bsdtar -xf" "bsdtar -xf '$work/game.zip' -C '$out'" \
    -n "unzip -o" "unzip -q -o '$work/game.zip' -d '$out'" \
    --export-markdown "$work/unzip.md"

echo "peak memory (max RSS, KiB):"
for cmd in "'$tool' '$work/game.zip' '$out/'" "bsdtar -xf '$work/game.zip' -C '$out'" \
           "unzip -q -o '$work/game.zip' -d '$out'"; do
    rm -rf "$out" && mkdir -p "$out"
    /usr/bin/time -f "%M KiB  $cmd" bash -c "exec $cmd" 2>&1 | tail -1
done
rm -rf "$out"
