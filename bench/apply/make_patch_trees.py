#!/usr/bin/env python3
"""Writes two release trees from real shared libraries: OLD (about TOTAL_MIB of them) and NEW,
in which about a third of the files changed by a few per cent (replaced and inserted byte
runs, as a rebuild gives), some were removed and some added. Also writes the lists
changed.txt, added.txt and removed.txt (paths relative to the trees).

usage: make_patch_trees.py WORK_DIR [TOTAL_MIB] [SOURCE_DIR]
"""
import os
import random
import shutil
import sys


def mutate(rng, data):
    out = bytearray(data)
    budget = max(64, len(out) * 3 // 100)  # about 3 per cent of the bytes
    while budget > 0 and len(out) > 8192:
        n = min(budget, rng.randint(64, 4096))
        at = rng.randint(0, len(out) - n)
        if rng.random() < 0.8:
            out[at:at + n] = os.urandom(n)
        else:
            out[at:at] = os.urandom(n // 8)
        budget -= n
    return bytes(out)


def main():
    work = sys.argv[1]
    total = (int(sys.argv[2]) if len(sys.argv) > 2 else 300) << 20
    source = sys.argv[3] if len(sys.argv) > 3 else "/usr/lib/x86_64-linux-gnu"
    rng = random.Random(11)
    files = sorted(f for f in os.listdir(source)
                   if ".so" in f and os.path.isfile(os.path.join(source, f))
                   and not os.path.islink(os.path.join(source, f))
                   and 20 << 10 <= os.path.getsize(os.path.join(source, f)) <= 120 << 20)
    rng.shuffle(files)
    old_dir, new_dir = os.path.join(work, "old"), os.path.join(work, "new")
    for d in (old_dir, new_dir):
        shutil.rmtree(d, ignore_errors=True)
    chosen, size = [], 0
    for f in files:
        if size >= total:
            break
        chosen.append(f)
        size += os.path.getsize(os.path.join(source, f))
    extra = files[len(chosen):len(chosen) + max(3, len(chosen) // 20)]
    changed, added, removed = [], [], []
    for i, f in enumerate(chosen):
        rel = os.path.join("lib%d" % (i % 4), f)
        with open(os.path.join(source, f), "rb") as src:
            data = src.read()
        for root in (old_dir, new_dir):
            os.makedirs(os.path.join(root, os.path.dirname(rel)), exist_ok=True)
        with open(os.path.join(old_dir, rel), "wb") as out:
            out.write(data)
        roll = rng.random()
        if roll < 0.05:
            removed.append(rel)
            continue
        if roll < 0.40:
            data = mutate(rng, data)
            changed.append(rel)
        with open(os.path.join(new_dir, rel), "wb") as out:
            out.write(data)
    for f in extra:
        rel = os.path.join("plugins", f)
        os.makedirs(os.path.join(new_dir, "plugins"), exist_ok=True)
        shutil.copyfile(os.path.join(source, f), os.path.join(new_dir, rel))
        added.append(rel)
    for name, items in (("changed", changed), ("added", added), ("removed", removed)):
        with open(os.path.join(work, name + ".txt"), "w") as out:
            out.write("".join(p + "\n" for p in items))
    print("old: %d files, %.1f MiB; changed %d, added %d, removed %d" % (
        len(chosen), size / (1 << 20), len(changed), len(added), len(removed)))


if __name__ == "__main__":
    main()
