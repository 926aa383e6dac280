#!/usr/bin/env python3
"""Speed of the codec vel-euc-jis-2004 against Python's own euc_jis_2004.

    python3 python/bench_codec.py [--size MIB] [--repetitions N]

Corpora generated from a fixed seed out of characters both codecs decode
alike to the BMP: prose (hiragana and kanji, some katakana, punctuation, ASCII
words, a little half-width katakana, plane 2 and pair characters), ascii and
kanji, made as the module's own benchmark makes them; and nonbmp (mostly
characters above U+FFFF), for which CPython stores the str in four bytes per
character.
Prints the best of N timings per codec and the ratio, for decoding the whole
corpus in one call, for encoding it back (when the encoder module is there),
for reading the prose corpus line by line through open(), and for many short
strings. The host library is found as the package finds it
(VEL_ICONV_LIBRARY, VEL_ICONV_PREFIX, ...).
"""

import argparse
import random
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import vel_iconv  # noqa: E402

NAME = vel_iconv.NAME


def agreed(cells, bmp=True):
    """The cells that both codecs decode, to the same text: in the BMP, or
    (bmp=False) above it."""
    kept = []
    for cell in cells:
        try:
            text = cell.decode(NAME)
            if text == cell.decode("euc_jis_2004") and (max(text) <= "\uffff") == bmp:
                kept.append(cell)
        except UnicodeDecodeError:
            pass
    return kept


def plane1(rows, cells=range(1, 95)):
    return agreed([bytes([0xA0 + row, 0xA0 + cell]) for row in rows for cell in cells])


def make_corpora(size):
    """Runs of characters of one class after another, with line breaks every
    40 to 120 characters, as the module's own benchmark makes them."""
    rng = random.Random(20)
    hiragana = plane1([4], range(1, 84))
    katakana = plane1([5], range(1, 87))
    kanji_level1 = plane1(range(16, 48))
    kanji_level2 = plane1(range(48, 85))
    punctuation = plane1([1], range(1, 20))
    halfwidth = agreed([bytes([0x8E, cell]) for cell in range(0xA1, 0xE0)])
    plane2 = agreed([bytes([0x8F, 0xA0 + row, 0xA0 + cell]) for row in (1, 3, 4, 5, 8, 12)
                     for cell in range(1, 95)])
    pairs = agreed([b"\xa4\xf7", b"\xa4\xf8", b"\xa4\xf9", b"\xa4\xfa", b"\xa4\xfb",
                    b"\xa5\xf7", b"\xa5\xf8", b"\xab\xc4", b"\xab\xc8"])
    words = [w.encode() + b" " for w in "the of and data 2004 text JIS code page file 42".split()]
    nonbmp = (agreed([bytes([0xA0 + row, 0xA0 + cell]) for row in range(1, 95)
                      for cell in range(1, 95)], bmp=False) +
              agreed([bytes([0x8F, 0xA0 + row, 0xA0 + cell]) for row in (1, 3, 4, 5, 8, 12, 13,
                                                                          14, 15, 78, 79)
                      for cell in range(1, 95)], bmp=False))

    def build(classes):
        # classes: (pool, weight, shortest run, longest run)
        weights = [weight for _, weight, _, _ in classes]
        parts, length, line, limit = [], 0, 0, rng.randint(40, 120)
        while length < size:
            pool, _, shortest, longest = rng.choices(classes, weights)[0]
            for _ in range(rng.randint(shortest, longest)):
                part = rng.choice(pool)
                parts.append(part)
                length += len(part)
                line += 1
            if line >= limit:
                parts.append(b"\n")
                length += 1
                line, limit = 0, rng.randint(40, 120)
        return b"".join(parts)[:size].decode("euc_jis_2004", "ignore").encode("euc_jis_2004")

    prose = [(hiragana, 400, 1, 6), (kanji_level1, 280, 1, 3), (kanji_level2, 30, 1, 2),
             (katakana, 90, 2, 7), (punctuation, 110, 1, 1), (words, 50, 1, 3),
             (halfwidth, 15, 2, 8), (plane2, 12, 1, 1), (pairs, 3, 1, 1)]
    return {
        "prose": build(prose),
        "ascii": build([(words, 1, 1, 8)]),
        "kanji": build([(kanji_level1, 800, 1, 4), (kanji_level2, 200, 1, 3)]),
        "nonbmp": build([(nonbmp, 800, 1, 4), (hiragana, 200, 1, 2)]),
    }


def best(function, repetitions):
    times = []
    for _ in range(repetitions):
        start = time.perf_counter()
        function()
        times.append(time.perf_counter() - start)
    return min(times)


def line(what, size, ours, theirs):
    print(f"{what:<24} {size / ours / 1e6:>10.1f} {size / theirs / 1e6:>12.1f} "
          f"{theirs / ours:>9.2f}x")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size", type=float, default=16, help="corpus size in MiB (16)")
    parser.add_argument("--repetitions", type=int, default=5, help="timings per figure (5)")
    arguments = parser.parse_args()
    corpora = make_corpora(int(arguments.size * 1024 * 1024))
    repetitions = arguments.repetitions
    try:
        "\u3042".encode(NAME)  # ASCII needs no module
        can_encode = True
    except LookupError:
        can_encode = False

    print(f"{'benchmark (input MB/s)':<24} {'vel MB/s':>10} {'Python MB/s':>12} {'vel/Python':>10}")
    for name, data in corpora.items():
        text = data.decode("euc_jis_2004")
        assert data.decode(NAME) == text, name
        line(f"decode/{name}", len(data), best(lambda: data.decode(NAME), repetitions),
             best(lambda: data.decode("euc_jis_2004"), repetitions))
        if can_encode:
            assert text.encode(NAME) == data, name
            line(f"encode/{name}", len(data), best(lambda: text.encode(NAME), repetitions),
                 best(lambda: text.encode("euc_jis_2004"), repetitions))

    # A file read line by line through open(), which decodes 8 KiB at a time.
    with tempfile.TemporaryDirectory() as scratch:
        path = Path(scratch) / "prose.euc"
        path.write_bytes(corpora["prose"])

        def lines(encoding):
            with open(path, encoding=encoding) as file:
                return sum(1 for _ in file)

        line("open/lines/prose", len(corpora["prose"]), best(lambda: lines(NAME), repetitions),
             best(lambda: lines("euc_jis_2004"), repetitions))

    # Short strings, each decoded on its own: the cost of a call.
    prose = corpora["prose"]
    strings = [prose[i:i + 24].decode("euc_jis_2004", "ignore").encode("euc_jis_2004")
               for i in range(0, 24 * 20000, 24)]
    total = sum(map(len, strings))
    line("decode/strings:24", total,
         best(lambda: [s.decode(NAME) for s in strings], repetitions),
         best(lambda: [s.decode("euc_jis_2004") for s in strings], repetitions))
    if not can_encode:
        print("(no encoder module to EUC-JIS-2004: encoding not measured)")


if __name__ == "__main__":
    main()
