#!/usr/bin/env bash
# Per-file cost of extraction: unzipPackage against bsdtar -xf on 100,000 small files
# ("small") or on a mixed tree of 20,000 entries, about 1.4 GB ("mixed"), same archive, same
# run; then the system calls of each (strace -c) when strace is there. OTHER_TOOL, when given,
# is another build's bench_unzip_package timed beside them (for before/after figures).
# Needs hyperfine, bsdtar (libarchive-tools), zip, python3.
# usage: run_unzip_files.sh BUILD_DIR WORK_DIR small|mixed [OTHER_TOOL]
set -euo pipefail
build=$(cd "$1" && pwd)
work=$2
tree=$3
other=${4:-}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
tool="$build/bench/apply/bench_unzip_package"
mkdir -p "$work"
work=$(cd "$work" && pwd)
zip="$work/$tree.zip"

if [[ ! -f "$zip" ]]; then
    rm -rf "$work/$tree"
    python3 "$here/make_file_trees.py" "$tree" "$work/$tree"
    (cd "$work/$tree" && zip -q -r -6 "$zip" .)
    rm -rf "$work/$tree"
fi
ls -l "$zip"
out="$work/out"

commands=(-n unzipPackage "'$tool' '$zip' '$out/'" -n "bsdtar -xf" "bsdtar -xf '$zip' -C '$out'")
if [[ -n "$other" ]]; then
    commands+=(-n "other build" "'$other' '$zip' '$out/'")
fi
hyperfine --warmup 1 --runs "${RUNS:-5}" \
    --prepare "rm -rf '$out' && mkdir -p '$out'" "${commands[@]}" \
    --export-markdown "$work/unzip-$tree.md"

if command -v strace > /dev/null; then
    echo "system calls (strace -c -f):"
    for cmd in "$tool $zip $out/" "bsdtar -xf $zip -C $out"; do
        rm -rf "$out" && mkdir -p "$out"
        strace -f -c -o "$work/strace.txt" $cmd
        echo "  $(tail -1 "$work/strace.txt" | awk '{print $4}') calls: $cmd"
    done
fi
rm -rf "$out"
