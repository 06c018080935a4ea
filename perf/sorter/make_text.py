#!/usr/bin/env python3
"""Writes a reproducible text file for sorter benchmarks.

Usage: make_text.py OUTPUT MEGABYTES [SEED]

MEGABYTES is a whole number from 1 up, SEED a whole number (default 2026). A wrong command
line gives one usage line on standard error and exit code 2; an output that cannot be
written gives one line naming it and exit code 1.

Lines of mixed length (1 to 120 bytes, a few up to 2000), about a fifth of them repeats of
earlier lines, about a tenth ending in CR LF. Bytes are printable ASCII and bytes above 127,
never a byte below 10, so GNU sort in the C locale orders them exactly as the sorter does.
"""
import random
import sys

import generator_cli


USAGE = "usage: make_text.py OUTPUT MEGABYTES [SEED]  (MEGABYTES a whole number from 1, SEED a whole number)"


def main():
    return generator_cli.run("make_text.py", USAGE, write_text)


def write_text(path, megabytes, seed):
    """Writes about megabytes MB of generated lines to path (the last line may overshoot)."""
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
    sys.exit(main())
