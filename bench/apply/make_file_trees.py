#!/usr/bin/env python3
"""Writes the trees of the per-file extraction benchmark.

  small: 100,000 files of 1-4 KiB in folders of 100 (per-file cost dominates)
  mixed: 20,000 entries, about 1.4 GB: mostly small and medium files, a few large ones,
         about half of the bytes compressible

usage: make_file_trees.py small|mixed OUT_DIR
"""
import os
import random
import sys

WORDS = (b"actor mesh texture level quest item spawn shader anim bone weight node light "
         b"sound track frame index vertex normal uv0 uv1 material alpha blend script").split()


def text(rng, size):
    out = bytearray()
    while len(out) < size:
        out += b" ".join(rng.choice(WORDS) for _ in range(rng.randint(4, 16))) + b"\n"
    return bytes(out[:size])


def write(path, rng, size, dictionary):
    with open(path, "wb") as f:
        left = size
        while left > 0:
            n = min(left, 1 << 20)
            if rng.random() < 0.5:
                start = rng.randint(0, len(dictionary) - n)
                f.write(dictionary[start:start + n])
            else:
                f.write(os.urandom(n))
            left -= n


def main():
    kind, out = sys.argv[1], sys.argv[2]
    rng = random.Random(18)
    dictionary = text(rng, 2 << 20)
    if kind == "small":
        sizes = [rng.randint(1024, 4096) for _ in range(100000)]
    elif kind == "mixed":
        # 19,800 files in folders of 100 (20,000 entries with the folders): 19,600 between
        # 1 and 64 KiB, 160 between 1 and 4 MiB, 40 between 8 and 12 MiB (about 1.4 GB).
        sizes = ([rng.randint(1024, 64 << 10) for _ in range(19600)] +
                 [rng.randint(1 << 20, 4 << 20) for _ in range(160)] +
                 [rng.randint(8 << 20, 12 << 20) for _ in range(40)])
        rng.shuffle(sizes)
    else:
        sys.exit("unknown tree " + kind)
    for i, size in enumerate(sizes):
        folder = os.path.join(out, "d%03d" % (i // 100))
        if i % 100 == 0:
            os.makedirs(folder, exist_ok=True)
        write(os.path.join(folder, "f%05d.dat" % i), rng, size, dictionary)


if __name__ == "__main__":
    main()
