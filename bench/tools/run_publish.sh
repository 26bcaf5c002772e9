#!/usr/bin/env bash
# The publisher's full package against `zip -r` and `7z a -tzip` with the same number of
# threads, on 100,000 small files ("small", bench/apply/make_file_trees.py) or a 1 GiB
# game-like tree ("game", bench/apply/make_game_tree.py); then the package's bytes against the
# one of a single thread (the same whatever the thread count). OTHER_TOOL, when given, is
# another build's bench_zip_package timed beside them (for before/after figures).
# Needs hyperfine, zip, 7z (p7zip-full), python3.
# usage: run_publish.sh BUILD_DIR WORK_DIR small|game [THREADS] [OTHER_TOOL]
set -euo pipefail
build=$(cd "$1" && pwd)
work=$2
tree=$3
threads=${4:-$(nproc)}
other=${5:-}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
tool="$build/bench/tools/bench_zip_package"
mkdir -p "$work"
work=$(cd "$work" && pwd)
source="$work/$tree"
if [[ ! -d "$source" ]]; then
    case "$tree" in
        small) python3 "$here/../apply/make_file_trees.py" small "$source" ;;
        game) python3 "$here/../apply/make_game_tree.py" "$source" 1024 ;;
        *) echo "unknown tree: $tree" >&2; exit 2 ;;
    esac
fi
out="$work/out.zip"
commands=(-n "release_publisher ($threads threads)" "'$tool' '$source' '$out' $threads"
    -n "zip -r" "cd '$source' && zip -q -r '$out' ."
    -n "7z a -tzip -mmt=$threads" "cd '$source' && 7z a -tzip -mmt=$threads -bd -bso0 '$out' ."
    -n "release_publisher (1 thread)" "'$tool' '$source' '$out' 1")
if [[ -n "$other" ]]; then
    commands+=(-n "other build" "'$other' '$source' '$out' $threads")
fi
hyperfine --warmup 1 --runs "${RUNS:-5}" --prepare "rm -f '$out'" "${commands[@]}" \
    --export-markdown "$work/publish-$tree.md"
"$tool" "$source" "$work/one.zip" 1
"$tool" "$source" "$work/many.zip" "$threads"
cmp "$work/one.zip" "$work/many.zip" && echo "the package of $threads threads is the one of 1 thread"
ls -l "$work/one.zip"
rm -f "$out" "$work/one.zip" "$work/many.zip"
