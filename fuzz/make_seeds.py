#!/usr/bin/env python3
"""Writes the seed corpora of the fuzzers (seeds/<fuzzer>/) from the sample.

Each seed is a header chosen for the fuzzer followed by a piece of the sample
text, or one of a few short inputs for the edge cases of the decoder: cut
characters, illegal bytes, hex text, pair characters, C1 controls.

Usage: fuzz/make_seeds.py
"""

import os

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLE = os.path.join(HERE, "..", "data", "sample.euc-jis-2004.txt")

EDGE_CASES = [
    bytes.fromhex("41 a4 f7 8f a1 a2 8f a1 a1 8e b1 85"),  # one of each code set
    bytes.fromhex("a4 f7 a6 f8 a5 f7"),  # pair characters
    bytes.fromhex("cf d4 ae a2 8f fd cc"),  # above U+FFFF
    bytes.fromhex("ad f0 8f fe f7"),  # unassigned cells
    bytes.fromhex("a0 ff 8e e0 a1 41 8f a1 41 8f 41"),  # illegal sequences
    bytes.fromhex("41 a1"),  # cut characters
    bytes.fromhex("41 8f a1"),
    b"IL--41NI--A4IL--4NI--zzIL--A1IL--A1",  # hex text to restore
    bytes.fromhex("41 42 00 43 44"),  # NUL in the middle
]


def pieces(text, size, count):
    """Pieces of text starting at line beginnings, spread over the file."""
    starts = [0] + [i + 1 for i, b in enumerate(text) if b == 0x0A]
    step = max(1, len(starts) // count)
    for start in starts[::step][:count]:
        yield text[start : start + size]


def main():
    with open(SAMPLE, "rb") as f:
        text = f.read()
    # Flag words: none, the policies, replacement, restore, everything.
    flag_words = [0x0000, 0x0100, 0x0200, 0x0800, 0x1000, 0x4000, 0x0002, 0x2400, 0x0001, 0x7F03]
    seeds = {"differential_fuzzer": [], "robustness_fuzzer": [], "stream_fuzzer": []}
    bodies = list(pieces(text, 200, 12)) + EDGE_CASES
    for i, body in enumerate(bodies):
        flags = flag_words[i % len(flag_words)]
        header = flags.to_bytes(2, "big")
        # Split point, output room.
        seeds["differential_fuzzer"].append(header + bytes([(37 * i) % 256, 3 + i % 14]) + body)
        # A script as long as the text: calls of 0..15 bytes into 0..15 bytes.
        script = bytes(((5 + 3 * j) % 16) << 4 | (2 + j) % 16 for j in range(len(body)))
        seeds["robustness_fuzzer"].append(header + script + body)
        # Policies (illegal and incomplete; non-identical and restore), buffer
        # sizes, eight read sizes.
        policy = bytes([i % 12, (i % 4) | (0x30 if i % 3 == 0 else 0x10 * (i % 2)), (41 * i) % 256])
        reads = bytes((1 + 3 * j + i) % 9 for j in range(8))
        seeds["stream_fuzzer"].append(policy + reads + body)
    for fuzzer, inputs in seeds.items():
        directory = os.path.join(HERE, "seeds", fuzzer)
        os.makedirs(directory, exist_ok=True)
        for old in os.listdir(directory):
            os.remove(os.path.join(directory, old))
        for i, data in enumerate(inputs):
            with open(os.path.join(directory, f"seed-{i:02d}"), "wb") as f:
                f.write(data)
        print(f"{directory}: {len(inputs)} seeds")


if __name__ == "__main__":
    main()
