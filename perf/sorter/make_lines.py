#!/usr/bin/env python3
"""Writes one of the reproducible inputs of the sorter's comparison with GNU sort.

Usage: make_lines.py KIND OUTPUT [SEED]

KIND is one of
  text    200 MB of text shaped like Debian package lists and C headers: "Key: value"
          stanzas, indented continuation lines, preprocessor lines, declarations and
          comments; blank lines and closing braces repeat often.
  random  10,000,000 lines of 8 to 100 random printable ASCII bytes (about 550 MB).
  paths   10,000,000 paths /usr/share/doc/PKG/SUB/RANDOM (about 690 MB): few distinct
          PKG/SUB prefixes, so neighbours in the sorted order share 30 to 60 bytes.

No byte is below the space (no TAB either), so GNU sort in the C locale orders these lines as the sorter does.
"""
import random
import sys

LOWER = b"abcdefghijklmnopqrstuvwxyz"
ALNUM = LOWER + b"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
PRINTABLE = bytes(range(32, 127))


def Table(alphabet):
    """A bytes.translate table sending every byte value onto alphabet (nearly uniformly)."""
    return bytes(alphabet[k % len(alphabet)] for k in range(256))


def Word(rng, alphabet, low, high):
    return bytes(rng.choice(alphabet) for _ in range(rng.randint(low, high)))


def RandomLines(rng, out):
    """10 M lines of 8..100 random printable bytes, written in chunks of 100,000 lines."""
    table = Table(PRINTABLE)
    for _ in range(100):
        lengths = [rng.randint(8, 100) for _ in range(100000)]
        pool = rng.randbytes(sum(lengths)).translate(table)
        lines, at = [], 0
        for n in lengths:
            lines.append(pool[at:at + n])
            at += n
        out.write(b"\n".join(lines) + b"\n")


def PathLines(rng, out):
    """10 M paths /usr/share/doc/PKG/SUB/RANDOM over 1500 packages and 24 subfolders."""
    packages = []
    for _ in range(1500):
        parts = [Word(rng, LOWER, 2, 8) for _ in range(rng.randint(1, 3))]
        name = b"-".join(parts)
        if rng.random() < 0.3:
            name = b"lib" + name
        if rng.random() < 0.2:
            name += rng.choice([b"-dev", b"-doc", b"-common", b"-data"])
        packages.append(name)
    subfolders = [b"examples", b"html", b"html/api", b"html/_static", b"tests", b"tests/data",
                  b"contrib", b"changelogs", b"manual/en", b"manual/de", b"samples/config",
                  b"reference", b"tutorial", b"api/classes", b"api/functions", b"images",
                  b"scripts", b"templates/default", b"notes", b"upstream", b"source/tree",
                  b"doc/internals", b"legal", b"misc"]
    prefixes = [b"/usr/share/doc/" + p + b"/" + s + b"/" for p in packages for s in subfolders]
    table = Table(ALNUM + b"._-")
    for _ in range(100):
        lengths = [rng.randint(10, 50) for _ in range(100000)]
        pool = rng.randbytes(sum(lengths)).translate(table)
        lines, at = [], 0
        for n in lengths:
            lines.append(rng.choice(prefixes) + pool[at:at + n])
            at += n
        out.write(b"\n".join(lines) + b"\n")


def TextLines(rng, out):
    """About 200 MB of package-list and header text, stanza by stanza and block by block."""
    target = 200 * 1024 * 1024
    vocabulary = [Word(rng, LOWER, 2, 10) for _ in range(20000)]
    packages = [b"-".join(rng.choice(vocabulary) for _ in range(rng.randint(1, 3))) for _ in range(30000)]
    identifiers = [b"_".join(rng.choice(vocabulary) for _ in range(rng.randint(1, 4))) for _ in range(40000)]
    macros = [ident.upper() for ident in identifiers[:10000]]
    types = [b"int", b"unsigned int", b"long", b"size_t", b"char *", b"const char *", b"void *",
             b"struct " + identifiers[0], b"uint32_t", b"uint64_t", b"double", b"void"]
    sections = [b"libs", b"devel", b"utils", b"admin", b"net", b"python", b"doc", b"x11", b"text"]

    def Sentence(low, high):
        return b" ".join(rng.choice(vocabulary) for _ in range(rng.randint(low, high)))

    def Version():
        return b"%d.%d.%d-%d" % (rng.randint(0, 9), rng.randint(0, 30), rng.randint(0, 99), rng.randint(1, 9))

    def Stanza():
        name = rng.choice(packages)
        depends = b", ".join(rng.choice(packages) + (b" (>= " + Version() + b")" if rng.random() < 0.4 else b"")
                             for _ in range(rng.randint(1, 8)))
        lines = [b"Package: " + name, b"Version: " + Version(), b"Architecture: amd64",
                 b"Maintainer: " + Sentence(2, 3).title() + b" <" + rng.choice(vocabulary) + b"@debian.org>",
                 b"Installed-Size: %d" % rng.randint(10, 90000), b"Depends: " + depends,
                 b"Section: " + rng.choice(sections), b"Priority: optional",
                 b"Filename: pool/main/" + name[:1] + b"/" + name + b"/" + name + b"_" + Version() + b"_amd64.deb",
                 b"Size: %d" % rng.randint(1000, 9000000), b"SHA256: " + b"%064x" % rng.getrandbits(256),
                 b"Description: " + Sentence(4, 10)]
        lines += [b" " + Sentence(8, 16) for _ in range(rng.randint(2, 8))]
        lines.append(b"")
        return lines

    def HeaderBlock():
        lines = []
        for _ in range(rng.randint(5, 40)):
            roll = rng.random()
            if roll < 0.15:
                lines.append(b"#define " + rng.choice(macros) + b" " + (b"%d" % rng.randint(0, 65535)))
            elif roll < 0.22:
                lines.append(b"#include <" + rng.choice(identifiers) + b".h>")
            elif roll < 0.40:
                args = b", ".join(rng.choice(types) + b" " + rng.choice(identifiers) for _ in range(rng.randint(1, 5)))
                lines.append(b"extern " + rng.choice(types) + b" " + rng.choice(identifiers) + b" (" + args + b");")
            elif roll < 0.55:
                lines.append(b"  " + rng.choice(types) + b" " + rng.choice(identifiers) + b";")
            elif roll < 0.70:
                lines.append(b" * " + Sentence(6, 14))
            elif roll < 0.78:
                lines.append(rng.choice([b"/*", b" */", b"{", b"};", b"#endif", b"#else", b"}"]))
            elif roll < 0.86:
                lines.append(b"")
            else:
                lines.append(b"        " + Sentence(4, 12) + b";")
        return lines

    written = 0
    while written < target:
        lines = []
        for _ in range(1000):
            lines += Stanza() if rng.random() < 0.5 else HeaderBlock()
        chunk = b"\n".join(lines) + b"\n"
        out.write(chunk)
        written += len(chunk)


def main():
    kind, path = sys.argv[1], sys.argv[2]
    seed = int(sys.argv[3]) if len(sys.argv) > 3 else 2026
    makers = {"text": TextLines, "random": RandomLines, "paths": PathLines}
    if kind not in makers:
        sys.exit(f"make_lines.py: unknown kind {kind}; one of {', '.join(makers)}")
    rng = random.Random(seed)
    with open(path, "wb") as out:
        makers[kind](rng, out)


if __name__ == "__main__":
    main()
