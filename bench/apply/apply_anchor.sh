#!/usr/bin/env bash
# The anchor of the patch benchmark: the same changes applied with the zstd tool one file at
# a time (through a temporary name, like the library). usage: apply_anchor.sh WORK_DIR TARGET
set -euo pipefail
work=$1
target=$2
while read -r f; do
    zstd -d -q --long=31 --patch-from="$target/$f" "$work/anchor/$f.zst" -o "$target/$f.new"
    mv -f "$target/$f.new" "$target/$f"
done <"$work/changed.txt"
while read -r f; do
    mkdir -p "$(dirname "$target/$f")"
    zstd -d -q --long=31 "$work/anchor/$f.zst" -o "$target/$f"
done <"$work/added.txt"
while read -r f; do
    rm -f "$target/$f"
done <"$work/removed.txt"
