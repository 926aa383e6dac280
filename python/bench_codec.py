#!/usr/bin/env python3
"""Speed of the codec vel-euc-jis-2004 against Python's own euc_jis_2004.

    python3 python/bench_codec.py [--size MIB] [--pairs N] [--only NAME ...]

Corpora generated from a fixed seed out of characters both codecs decode
alike to the BMP: prose (hiragana and kanji, some katakana, punctuation, ASCII
words, a little half-width katakana, plane 2 and pair characters), ascii and
kanji, made as the module's own benchmark makes them; and nonbmp (mostly
characters above U+FFFF), for which CPython stores the str in four bytes per
character.

Each benchmark times the two codecs call by call, one after the other (ours,
Python's, ours, Python's, ...), N pairs of calls, so that a machine busy with
other work slows both sides of a pair alike. It prints, per benchmark, the
median speed of each side in input MB/s, the median of the N per-pair ratios
(Python's time over ours: above 1 means ours is faster) and the first quartile
of those ratios (a figure that three pairs in four reach or beat).
Benchmarks: decoding each whole corpus in one call, encoding it back (when the
encoder modules are there), reading the prose corpus and data/sample.euc-jis-
2004.txt (repeated to the corpus size; some of its lines leave the BMP) line by
line through open(), and decoding and encoding many short strings (of 8, 24
and 200 bytes, cut from the prose and the ascii corpus). The host library is
found as the package finds it (VEL_ICONV_LIBRARY, VEL_ICONV_PREFIX, ...).
"""

import argparse
import gc
import random
import statistics
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import vel_iconv  # noqa: E402

NAME = vel_iconv.NAME
# Lengths in bytes of the short strings converted one call each.
SHORT_LENGTHS = (8, 24, 200)
SAMPLE = Path(__file__).resolve().parents[1] / "data" / "sample.euc-jis-2004.txt"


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


def timed(function):
    """Seconds one call of function takes, with the garbage collector off as
    timeit has it."""
    enabled = gc.isenabled()
    gc.disable()
    try:
        start = time.perf_counter()
        function()
        return time.perf_counter() - start
    finally:
        if enabled:
            gc.enable()


def quantiles(values):
    """The first quartile and the median of values."""
    ordered = sorted(values)
    if len(ordered) < 4:
        return ordered[0], statistics.median(ordered)
    return statistics.quantiles(ordered, n=4, method="inclusive")[0], statistics.median(ordered)


def compare(what, size, ours, theirs, pairs):
    """Times ours and theirs alternately, pairs times each, and prints a line."""
    ours(), theirs()  # warm up: modules loaded, memory touched
    ours_times, theirs_times, ratios = [], [], []
    for _ in range(pairs):
        ours_time = timed(ours)
        theirs_time = timed(theirs)
        ours_times.append(ours_time)
        theirs_times.append(theirs_time)
        ratios.append(theirs_time / ours_time)
    quartile, median = quantiles(ratios)
    print(f"{what:<24} {size / statistics.median(ours_times) / 1e6:>10.1f} "
          f"{size / statistics.median(theirs_times) / 1e6:>12.1f} {median:>9.2f}x "
          f"{quartile:>7.2f}x", flush=True)


def main():
    parser = argparse.ArgumentParser(
        description=__doc__.split("\n\n")[0].splitlines()[0],
        epilog="Prints per benchmark: the median input MB/s of each codec, the median of the "
               "per-pair ratios (Python's time over ours) and their first quartile.")
    parser.add_argument("--size", type=float, default=16, help="corpus size in MiB (16)")
    parser.add_argument("--pairs", type=int, default=11,
                        help="pairs of calls per benchmark, ours then Python's (11)")
    parser.add_argument("--only", nargs="+", metavar="NAME",
                        help="run only the benchmarks whose names contain one of these")
    parser.add_argument("--threads", type=int, default=1,
                        help="threads our codec may use for long input (1: the caller's only)")
    arguments = parser.parse_args()
    if arguments.pairs < 1:
        parser.error("--pairs must be at least 1")
    if arguments.threads < 1:
        parser.error("--threads must be at least 1")
    vel_iconv.set_threads(arguments.threads)
    corpora = make_corpora(int(arguments.size * 1024 * 1024))
    pairs = arguments.pairs

    def wanted(what):
        return not arguments.only or any(part in what for part in arguments.only)

    def run(what, size, ours, theirs):
        if wanted(what):
            compare(what, size, ours, theirs, pairs)

    try:
        "\u3042".encode(NAME)  # ASCII needs no module
        can_encode = True
    except LookupError:
        can_encode = False

    print(f"{'benchmark (input MB/s)':<24} {'vel MB/s':>10} {'Python MB/s':>12} "
          f"{'vel/Python':>10} {'p25':>8}")
    for name, data in corpora.items():
        if not wanted(f"decode/{name}") and not wanted(f"encode/{name}"):
            continue
        text = data.decode("euc_jis_2004")
        assert data.decode(NAME) == text, name
        run(f"decode/{name}", len(data), lambda: data.decode(NAME),
            lambda: data.decode("euc_jis_2004"))
        if can_encode:
            assert text.encode(NAME) == data, name
            run(f"encode/{name}", len(data), lambda: text.encode(NAME),
                lambda: text.encode("euc_jis_2004"))

    # A file read line by line through open(), which decodes 8 KiB at a time.
    with tempfile.TemporaryDirectory() as scratch:
        path = Path(scratch) / "prose.euc"
        path.write_bytes(corpora["prose"])

        def lines(encoding):
            with open(path, encoding=encoding) as file:
                return sum(1 for _ in file)

        run("open/lines/prose", len(corpora["prose"]), lambda: lines(NAME),
            lambda: lines("euc_jis_2004"))
        # The sample text, some of whose lines leave the BMP.
        path.write_bytes(SAMPLE.read_bytes() * (len(corpora["prose"]) // SAMPLE.stat().st_size))
        run("open/lines/sample", path.stat().st_size, lambda: lines(NAME),
            lambda: lines("euc_jis_2004"))

    # Short strings, each converted on its own: the cost of a call. Cut from
    # the prose corpus (mostly Japanese) and from the ascii corpus.
    for kind, corpus in (("strings", corpora["prose"]), ("ascii-strings", corpora["ascii"])):
        for length in SHORT_LENGTHS:
            what = f"{kind}:{length}"
            if not wanted(f"decode/{what}") and not wanted(f"encode/{what}"):
                continue
            count = min(20000, len(corpus) // length)
            strings = [corpus[i:i + length].decode("euc_jis_2004", "ignore").encode("euc_jis_2004")
                       for i in range(0, length * count, length)]
            total = sum(map(len, strings))
            run(f"decode/{what}", total, lambda: [s.decode(NAME) for s in strings],
                lambda: [s.decode("euc_jis_2004") for s in strings])
            if can_encode:
                texts = [s.decode("euc_jis_2004") for s in strings]
                run(f"encode/{what}", total, lambda: [t.encode(NAME) for t in texts],
                    lambda: [t.encode("euc_jis_2004") for t in texts])
    if not can_encode:
        print("(no encoder module to EUC-JIS-2004: encoding not measured)")

if __name__ == "__main__":
    main()
