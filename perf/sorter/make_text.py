#!/usr/bin/env python3
"""Writes a reproducible text file for sorter benchmarks.

Usage: make_text.py OUTPUT MEGABYTES [SEED]

Lines of mixed length (1 to 120 bytes, a few up to 2000), about a fifth of them repeats of
earlier lines, about a tenth ending in CR LF. Bytes are printable ASCII and bytes above 127,
never a byte below 10, so GNU sort in the C locale orders them exactly as the sorter does.
"""
import random
import sys


def main():
    path, megabytes = sys.argv[1], int(sys.argv[2])
    seed = int(sys.argv[3]) if len(sys.argv) > 3 else 2026
    rng = random.Random(seed)
    target = megabytes * 1024 * 1024
    alphabet = bytes(range(32, 127)) + bytes(range(160, 256))
    words = [bytes(rng.choice(alphabet) for _ in range(rng.randint(1, 12))) for _ in range(50000)]
    recent = []
    written = 0
    with open(path, "wb") as out:
        chunk = []
        while written < target:
            roll = rng.random()
            if recent and roll < 0.2:
                line = rng.choice(recent)
            else:
                length = rng.randint(1, 2000) if roll > 0.999 else rng.randint(1, 120)
                parts, size = [], 0
                while size < length:
                    word = rng.choice(words)
                    parts.append(word)
                    size += len(word) + 1
                line = b" ".join(parts)[:length]
                if rng.random() < 0.1:
                    line += b"\r"
                line += b"\n"
                if len(recent) < 100000:
                    recent.append(line)
                else:
                    recent[rng.randrange(len(recent))] = line
            chunk.append(line)
            written += len(line)
            if len(chunk) >= 10000:
                out.write(b"".join(chunk))
                chunk = []
        out.write(b"".join(chunk))


if __name__ == "__main__":
    main()
