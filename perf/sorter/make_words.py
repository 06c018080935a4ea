#!/usr/bin/env python3
"""Writes a reproducible word list with many repeated lines, for de-duplicating sorts.

Usage: make_words.py OUTPUT MEGABYTES [SEED]

MEGABYTES is a whole number from 1 up, SEED a whole number (default 2026). A wrong command
line gives one usage line on standard error and exit code 2; an output that cannot be
written gives one line naming it and exit code 1.

One word a line, 7 to 16 lowercase ASCII letters and an LF. Every other line is a new word
(random letters, so new words almost never collide); the lines between them repeat words
drawn at random from a pool of up to 2,000,000 earlier new words. So about half of the lines
are repeats, and a sort that keeps one copy of every line writes a little over half of them.
"""
import itertools
import random
import sys

import generator_cli


USAGE = "usage: make_words.py OUTPUT MEGABYTES [SEED]  (MEGABYTES a whole number from 1, SEED a whole number)"
LETTERS = b"abcdefghijklmnopqrstuvwxyz"
LETTER_TABLE = bytes(LETTERS[k % len(LETTERS)] for k in range(256))
LENGTH_TABLE = bytes(7 + k % 10 for k in range(256))
CHUNK_WORDS = 100000  # new words a chunk; the chunk holds as many repeats beside them
POOL_LIMIT = 2000000  # earlier new words that repeats are drawn from


def main():
    return generator_cli.run("make_words.py", USAGE, write_words)


def new_words(rng, count):
    """count lines of 7 to 16 random lowercase letters, each with its LF."""
    lengths = rng.randbytes(count).translate(LENGTH_TABLE)
    letters = rng.randbytes(sum(lengths)).translate(LETTER_TABLE)
    ends = list(itertools.accumulate(lengths))
    return [letters[start:end] + b"\n" for start, end in zip([0] + ends[:-1], ends)]


def write_words(path, megabytes, seed):
    """Writes about megabytes MB of word lines to path, new words and repeats alternating."""
    rng = random.Random(seed)
    target = megabytes * 1024 * 1024
    pool = []
    written = 0
    with open(path, "wb") as out:
        while written < target:
            fresh = new_words(rng, CHUNK_WORDS)
            if len(pool) < POOL_LIMIT:
                pool.extend(fresh)
            else:
                at = rng.randrange(POOL_LIMIT - CHUNK_WORDS)
                pool[at:at + CHUNK_WORDS] = fresh
            lines = [b""] * (2 * CHUNK_WORDS)
            lines[0::2] = fresh
            lines[1::2] = rng.choices(pool, k=CHUNK_WORDS)
            block = b"".join(lines)
            if written + len(block) > target:
                block = block[:block.rfind(b"\n", 0, target - written) + 1] or block[:block.find(b"\n") + 1]
            out.write(block)
            written += len(block)


if __name__ == "__main__":
    sys.exit(main())
