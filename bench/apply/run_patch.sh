#!/usr/bin/env bash
# Patch application of a ~300 MB tree of real libraries: applyRTP with the stand-in library
# against zstd --patch-from file by file; patch size against zstd -19 --long=31 --patch-from.
# usage: run_patch.sh BUILD_DIR WORK_DIR [TOTAL_MIB]
set -euo pipefail
build=$(cd "$1" && pwd)
work=$2
total=${3:-300}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
mkdir -p "$work"
work=$(cd "$work" && pwd)
apply="$build/bench/apply/bench_apply_rtp"
builder="$build/tools/patch_builder"

if [[ ! -d "$work/old" ]]; then
    python3 "$here/make_patch_trees.py" "$work" "$total"
fi
echo "== building the patch"
/usr/bin/time -f "patch_builder: %e s, %M KiB" "$builder" "$work/old" "$work/new" "$work/update.rtp"

echo "== building the anchor (zstd -19 --long=31 [--patch-from])"
rm -rf "$work/anchor"
while read -r f; do
    mkdir -p "$(dirname "$work/anchor/$f")"
    echo "--patch-from=$work/old/$f $work/new/$f -o $work/anchor/$f.zst"
done <"$work/changed.txt" | xargs -P 4 -L 1 zstd -q -19 --long=31 2>/dev/null
while read -r f; do
    mkdir -p "$(dirname "$work/anchor/$f")"
    echo "$work/new/$f -o $work/anchor/$f.zst"
done <"$work/added.txt" | xargs -P 4 -L 1 zstd -q -19 --long=31 2>/dev/null
ours=$(stat -c %s "$work/update.rtp")
anchor=$(find "$work/anchor" -name '*.zst' -printf '%s\n' | awk '{s+=$1} END {print s}')
echo "patch size: ours $ours bytes, zstd $anchor bytes, ratio $(awk "BEGIN {printf \"%.3f\", $ours/$anchor}")"

echo "== checking both results against the new tree"
target="$work/target"
rm -rf "$target" && cp -a "$work/old" "$target"
"$apply" "$work/update.rtp" "$target"
diff -r "$work/new" "$target" && echo "applyRTP: identical"
rm -rf "$target" && cp -a "$work/old" "$target"
"$here/apply_anchor.sh" "$work" "$target"
diff -r "$work/new" "$target" && echo "zstd: identical"

echo "== timing"
hyperfine --warmup 1 --runs "${RUNS:-5}" \
    --prepare "rm -rf '$target' && cp -a '$work/old' '$target'" \
    -n applyRTP "'$apply' '$work/update.rtp' '$target'" \
    -n "zstd --patch-from, file by file" "'$here/apply_anchor.sh' '$work' '$target'" \
    --export-markdown "$work/patch.md"

echo "== peak memory"
rm -rf "$target" && cp -a "$work/old" "$target"
/usr/bin/time -f "applyRTP: %M KiB max RSS" "$apply" "$work/update.rtp" "$target"
largest=$(while read -r f; do
    echo $(( $(stat -c %s "$work/old/$f") + $(stat -c %s "$work/new/$f") ))
done <"$work/changed.txt" | sort -n | tail -1)
echo "largest changed file, old + new: $((largest / 1024)) KiB"
rm -rf "$target"
