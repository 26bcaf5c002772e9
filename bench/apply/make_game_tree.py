#!/usr/bin/env python3
"""Writes a game-like release tree: hundreds of files from 1 KB to 200 MB, about half of the
bytes compressible (text, tables, meshes) and half not (already compressed media).

usage: make_game_tree.py OUT_DIR [TOTAL_MIB]   (default 1024)
"""
import os
import random
import sys

WORDS = (b"actor mesh texture level quest item spawn shader anim bone weight node light "
         b"sound track frame index vertex normal uv0 uv1 material alpha blend script event "
         b"trigger zone region npc dialog reward").split()


def make_dictionary(rng, size):
    # Text-like and table-like material that deflate shrinks to roughly a third.
    out = bytearray()
    while len(out) < size:
        if rng.random() < 0.5:
            out += b" ".join(rng.choice(WORDS) for _ in range(rng.randint(4, 16))) + b"\n"
        else:
            out += bytes(rng.randint(0, 40) for _ in range(rng.randint(16, 64)))
    return bytes(out[:size])


def write_compressible(f, rng, dictionary, size):
    left = size
    while left > 0:
        n = min(left, rng.randint(4096, 65536))
        start = rng.randint(0, len(dictionary) - n)
        f.write(dictionary[start:start + n])
        left -= n


def write_random(f, size):
    left = size
    while left > 0:
        n = min(left, 1 << 20)
        f.write(os.urandom(n))
        left -= n


def main():
    out = sys.argv[1]
    total = int(sys.argv[2]) * (1 << 20) if len(sys.argv) > 2 else 1 << 30
    rng = random.Random(7)
    dictionary = make_dictionary(rng, 4 << 20)
    # (count, low, high) size classes; the two largest files are placed first.
    sizes = [200 << 20, 150 << 20]
    sizes += [rng.randint(8 << 20, 40 << 20) for _ in range(12)]
    sizes += [rng.randint(256 << 10, 4 << 20) for _ in range(60)]
    sizes += [rng.randint(1 << 10, 200 << 10) for _ in range(300)]
    scale = total / sum(sizes)
    written = 0
    for i, size in enumerate(sizes):
        size = max(1024, int(size * scale)) if i < 14 else size
        folder = ["data", "data/textures", "data/sounds", "maps", "bin", "ui"][i % 6]
        path = os.path.join(out, folder, "sub%d" % (i % 7), "file%04d.%s" % (
            i, ["pak", "dds", "ogg", "map", "dll", "json"][i % 6]))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            if i % 2 == 0:
                write_compressible(f, rng, dictionary, size)
            else:
                write_random(f, size)
        written += size
    print("%s: %d files, %.1f MiB" % (out, len(sizes), written / (1 << 20)))


if __name__ == "__main__":
    main()
