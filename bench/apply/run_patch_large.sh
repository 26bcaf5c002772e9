#!/usr/bin/env bash
# Patching one large file: applyRTP with the stand-in library against `zstd -d --long=31
# --patch-from`, alternating, with the peak memory of each and the patch sizes.
# usage: run_patch_large.sh BUILD_DIR WORK_DIR [SIZE_MIB] [LEVEL] [ROUNDS]
#   BEFORE_BUILD=DIR  also runs another build's builder and applyRTP in the same rounds.
#   WITH_32BIT=1      also applies the patch with the library built as a 32-bit program
#                     (g++ -m32; needs g++-multilib, libzstd-dev:i386 and libssl-dev:i386).
# The new file is the old one with content moved by inserted and removed runs. zstd cannot
# patch from a file above 2 GiB; its rows are skipped then. Needs about 5 x SIZE_MIB of disk.
set -euo pipefail
build=$(cd "$1" && pwd)
mkdir -p "$2"
work=$(cd "$2" && pwd)
size=${3:-1024}
level=${4:-9}
rounds=${5:-3}
before=${BEFORE_BUILD:+$(cd "$BEFORE_BUILD" && pwd)}

mib=$((1 << 20))
old="$work/old/data/assets.pak"
new="$work/new/data/assets.pak"
if [[ ! -f "$old" || $(stat -c %s "$old") -ne $((size * mib)) ]]; then
    echo "== writing a ${size} MiB file and its next version"
    rm -rf "$work/old" "$work/new"
    mkdir -p "$(dirname "$old")" "$(dirname "$new")"
    head -c $((size * mib)) /dev/urandom > "$old"
    part() { dd if="$old" iflag=skip_bytes,count_bytes skip="$1" count="$2" bs=4M status=none; }
    third=$((size * mib / 3))
    {
        part 0 $((10 * mib))
        head -c $mib /dev/urandom
        part $((10 * mib)) $((third - 10 * mib))
        head -c 65536 /dev/urandom
        part $((third + 65536)) $((size * mib - third - 65536 - 32 * mib))
        head -c $((8 * mib)) /dev/urandom
    } > "$new"
fi
old_size=$(stat -c %s "$old")
with_zstd=1
((old_size < 2 * 1024 * mib)) || with_zstd=0

builds=(after "$build")
[[ -n "$before" ]] && builds+=(before "$before")

echo "== patches (level $level)"
for ((i = 0; i < ${#builds[@]}; i += 2)); do
    name=${builds[i]}
    /usr/bin/time -f "$name patch_builder: %e s, %M KiB" \
        "${builds[i + 1]}/tools/patch_builder" --level "$level" "$work/old" "$work/new" \
        "$work/$name.rtp" > /dev/null
    echo "$name patch: $(stat -c %s "$work/$name.rtp") bytes"
done
if ((with_zstd)); then
    /usr/bin/time -f "zstd: %e s, %M KiB" zstd -q -f "-$level" --long=31 --patch-from="$old" \
        "$new" -o "$work/anchor.zst"
    echo "zstd patch: $(stat -c %s "$work/anchor.zst") bytes"
fi

target="$work/target"
reset_target() {
    rm -rf "$target"
    mkdir -p "$target/data"
    cp "$old" "$target/data/assets.pak"
    sync
}
# Runs one command on a fresh copy of the old tree: "seconds peak_KiB".
measure() {
    reset_target
    /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" > /dev/null
    cmp -s "$target/data/assets.pak" "$new" || { echo "wrong result: $*" >&2; exit 1; }
    tail -n 1 "$work/time.txt"
}
zstd_apply() {
    zstd -d -q -f --long=31 --memory=2048MB --patch-from="$target/data/assets.pak" \
        "$work/anchor.zst" -o "$target/data/assets.pak.new"
    mv -f "$target/data/assets.pak.new" "$target/data/assets.pak"
}
export -f zstd_apply
export target work

# Name, program and patch of each applier.
appliers=()
for ((i = 0; i < ${#builds[@]}; i += 2)); do
    appliers+=("${builds[i]}" "${builds[i + 1]}/bench/apply/bench_apply_rtp" "$work/${builds[i]}.rtp")
done
if [[ -n "${WITH_32BIT:-}" ]]; then
    src=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
    g++ -m32 -O2 -std=c++20 -D_FILE_OFFSET_BITS=64 -I"$src" "$src"/expapply/*.cpp "$src/bench/apply/expapply_apply.cpp" \
        -o "$work/expapply_apply32" -lzstd -lcrypto -lpthread
    appliers+=("after-32-bit" "$work/expapply_apply32" "$work/after.rtp")
fi

echo "== applying, $rounds alternating rounds (seconds, peak KiB)"
declare -A secs peaks
for ((r = 1; r <= rounds; r++)); do
    for ((i = 0; i < ${#appliers[@]}; i += 3)); do
        name=${appliers[i]}
        read -r s k < <(measure "${appliers[i + 1]}" "${appliers[i + 2]}" "$target")
        echo "round $r applyRTP ($name): $s s, $k KiB"
        secs[$name]+="$s "
        peaks[$name]=$k
    done
    if ((with_zstd)); then
        read -r s k < <(measure bash -c zstd_apply)
        echo "round $r zstd -d --patch-from: $s s, $k KiB"
        secs[zstd]+="$s "
        peaks[zstd]=$k
    fi
done

# Median and spread (lowest..highest) of the ratio of two series, round by round.
ratio() {
    paste -d' ' <(tr ' ' '\n' <<<"${secs[$1]}" | sed '/^$/d') <(tr ' ' '\n' <<<"${secs[$2]}" | sed '/^$/d') |
        awk '{ printf "%.4f\n", $1 / $2 }' | sort -n |
        awk '{ r[NR] = $1 } END { printf "%.2fx (%.2f..%.2f)", r[int((NR + 1) / 2)], r[1], r[NR] }'
}
echo "== summary"
for name in "${!peaks[@]}"; do
    echo "$name: peak ${peaks[$name]} KiB, seconds ${secs[$name]}"
done
((with_zstd)) && echo "applyRTP (after) / zstd: $(ratio after zstd)"
[[ -n "$before" ]] && ((with_zstd)) && echo "applyRTP (before) / zstd: $(ratio before zstd)"
rm -rf "$target"
