#!/usr/bin/env python3
"""Writes a game-like package tree of thousands of files of mixed sizes: many small files
(scripts, tables, icons), fewer medium ones (textures, sounds) and a few large packs; about
half of the bytes text-like (deflate shrinks them to about a third), half already compressed.

usage: make_package_tree.py OUT_DIR [TOTAL_MIB] [FILES]   (default 768 MiB, 4000 files)
"""
import os
import random
import sys

WORDS = (b"actor mesh texture level quest item spawn shader anim bone weight node light "
         b"sound track frame index vertex normal uv0 uv1 material alpha blend script event "
         b"trigger zone region npc dialog reward").split()


def main():
    out = sys.argv[1]
    total = (int(sys.argv[2]) if len(sys.argv) > 2 else 768) << 20
    files = int(sys.argv[3]) if len(sys.argv) > 3 else 4000
    rng = random.Random(5)
    text = bytearray()
    while len(text) < 8 << 20:
        text += b" ".join(rng.choice(WORDS) for _ in range(rng.randint(4, 16))) + b"\n"
    text = bytes(text)
    # Size classes as shares of the file count: 75% small, 20% medium, 4.5% large, 0.5% packs.
    sizes = []
    for _ in range(files):
        roll = rng.random()
        if roll < 0.75:
            sizes.append(rng.randint(512, 64 << 10))
        elif roll < 0.95:
            sizes.append(rng.randint(64 << 10, 1 << 20))
        elif roll < 0.995:
            sizes.append(rng.randint(1 << 20, 8 << 20))
        else:
            sizes.append(rng.randint(8 << 20, 64 << 20))
    scale = total / sum(sizes)
    written = 0
    for i, size in enumerate(sizes):
        size = max(256, int(size * scale))
        folder = ["data", "data/textures", "data/sounds", "maps", "bin", "ui", "scripts"][i % 7]
        path = os.path.join(out, folder, "sub%02d" % (i % 23), "file%05d.%s" % (
            i, ["pak", "dds", "ogg", "map", "dll", "json", "lua"][i % 7]))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            left = size
            compressible = i % 2 == 0
            while left > 0:
                n = min(left, 1 << 20)
                if compressible:
                    start = rng.randint(0, len(text) - n)
                    f.write(text[start:start + n])
                else:
                    f.write(os.urandom(n))
                left -= n
        written += size
    print("%s: %d files, %.1f MiB" % (out, len(sizes), written / (1 << 20)))


if __name__ == "__main__":
    main()
