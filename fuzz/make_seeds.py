#!/usr/bin/env python3
"""Writes the seed corpora of the fuzzers (seeds/<fuzzer>/).

The stream fuzzers get a header chosen for the fuzzer followed by a piece of
the sample text, or one of a few short inputs for the edge cases of the
decoder: cut characters, illegal bytes, hex text, pair characters, C1
controls. The kit fuzzers get scripts built around the documented cases of
the routines they call (see each fuzzer's header comment for the format).

Usage: fuzz/make_seeds.py
"""

import os
import random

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


# Script steps of the differential fuzzer (see differential_fuzzer.cpp).
SET_FLAGS, RESET, SET_DISCARD, CONTROL, SKIP, EMPTY_CALL = 0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5


def call(more, room_index):
    """A conversion call offered `more` bytes beyond those left unconsumed."""
    return bytes([more << 4 | room_index])


def differential_script(i):
    """Calls with input cut short and rooms cut tight, with control requests,
    resets and skipped bytes between them; varied by the seed number."""
    script = b""
    for j in range(10):
        script += call((i + 2 * j) % 13, (3 * i + 5 * j) % 16)
        if j == 3:
            script += bytes([SET_FLAGS, (0x12 + i) % 0x80, (0x03 * i) % 0x100])
        if j == 5:
            script += bytes([RESET, SKIP])
        if j == 7:
            script += bytes([CONTROL, (i % 9) - 1 & 0xFF, SET_DISCARD, i % 2, EMPTY_CALL])
    return script


# Script steps of the encoder fuzzer (see encoder_differential_fuzzer.cpp).
FLUSH, DROP = 0xE1, 0xE2

# Unicode text for the encoders: every kind of character, the pairs, text
# without a cell, hex text, and malformed input of each source form.
ENCODER_TEXTS = [
    "Aあ漢\u4e02ｱ\x85\u2015\u2014\u2985",  # one of each code set, the one-way code points
    "か\u309aカ\u309a\u02e9\u02e5\u02e5\u02e9\u00e6\u0300\u0254\u0301か",  # pairs, a base last
    "\U0002000b\U00020089\U0002a6b2",  # cells above U+FFFF
    "\uac00\U0001f600\ufffd\u008e\u309a",  # no cell
    "IL--41NI--A4IL--4NI--zzIL--A1",  # hex text to restore
    "AB\x00CD",  # NUL in the middle
]
ENCODER_BAD = {
    "utf-8": [bytes.fromhex("41 80 c0 80 e0 80 80 ed a0 80 f4 90 80 80 f5 ff e3 41 e3 81")],
    "utf-16-le": [bytes.fromhex("41 00 00 dc 00 d8 41 00 00 d8 00 d8 00 dc 00 d8")],
    "ucs-2": [bytes.fromhex("41 00 00 dc 00 d8 00 dc 42 00 41")],
    "utf-32-le": [bytes.fromhex("41 00 00 00 00 d8 00 00 00 00 11 00 ff ff ff ff 00 00 00 41"
                                " 4b 30 00 00 9a 30 00")],
}


def encoder_seeds(sample, form):
    """Scripts of the encoder fuzzer for one source form: pieces of the sample
    in that form, the texts above and the malformed inputs."""
    codec = "utf-16-le" if form == "ucs-2" else form
    text = sample.decode("euc_jis_2004", "replace")
    bodies = []
    for piece in [text[i * 97 : i * 97 + 60] for i in range(8)] + ENCODER_TEXTS:
        if form == "ucs-2":
            piece = "".join(c for c in piece if ord(c) <= 0xFFFF)
        bodies.append(piece.encode(codec, "surrogatepass"))
    bodies += ENCODER_BAD[form]
    flag_words = [0x0000, 0x0100, 0x0200, 0x0800, 0x1000, 0x4000, 0x0002, 0x2400, 0x1002,
                  0x0302, 0x5802]
    seeds = []
    for i, body in enumerate(bodies):
        script = differential_script(i).replace(bytes([RESET]), bytes([DROP]))
        script += bytes([FLUSH, i % 16])
        seeds.append(flag_words[i % len(flag_words)].to_bytes(2, "big") + bytes([len(script)]) +
                     script + body)
    return seeds


ESCAPES = [
    b"\x1b(B", b"\x1b(I", b"\x1b(J", b"\x1b$@", b"\x1b&@\x1b$B", b"\x1b$B",
    b"\x1b&@\x1b$(B", b"\x1b$(B", b"\x1b$(D", b"\x1b$(O", b"\x1b$(P", b"\x1b$(Q",
]


def u32(value):
    return (value & 0xFFFFFFFF).to_bytes(4, "big")


def escape_history_seeds():
    """A record filled with an escape sequence and the byte after it, then
    the comparison, the lookback and both hex writers at tight rooms."""
    seeds = []
    for i, escape in enumerate(ESCAPES):
        script = b"\x00"  # __clearbuf
        for b in b"A" * (i % 3) + escape + b"\xa0":
            script += b"\x01" + u32(b | (i << 12))  # __putbuf, high bits ignored
        mode = [0x00, 0x01, 0x10, 0x11, 0x02][i % 5]
        room = 12 * len(escape) - (i % 2)
        script += b"\x02" + bytes([len(escape)]) + escape  # __cmpbuf
        script += b"\x03" + bytes([mode, room])  # __next_of_esc_seq
        script += b"\x04" + u32(0xA0) + bytes([mode, room + 12])  # hook
        script += b"\x05" + u32(0x1A0) + bytes([mode, room + 6])  # ASCII writer
        seeds.append(bytes([0]) + bytes(8) + script)
    # A full record that slides, a record with a count outside 0..8, and an
    # escape sequence without the byte after it.
    slide = b"".join(b"\x01" + u32(b) for b in b"\x1b&@\x1b$(B\xa0\xa1\xa2")
    seeds.append(bytes([0]) + bytes(8) + slide + b"\x03\x00\x60\x02\x03\x1b$B")
    seeds.append(bytes([0x7F]) + b"\x1b$B\xa0\x00\x00\x00\x00" + b"\x03\x00\x30\x01" + u32(0x41) + b"\x00")
    seeds.append(bytes([3]) + b"\x1b$B" + bytes(5) + b"\x02\x03\x1b$B\x03\x00\x30")
    seeds.append(bytes([0xFF]) + bytes(8) + b"\x01" + u32(0x1B) + b"\x05" + u32(0xA0) + b"\x00\x06")
    return seeds


def byte_writers_seeds():
    """Each writer with the shift states, replacement characters and rooms of
    the documented cases, with and without an escape-sequence history."""
    seeds = []
    replacements = [0x3F, 0xFFFD, 0x80, 0x10000, 0x7F, 0xFF, 0x100, 0x12345678]
    for i, replacement in enumerate(replacements):
        for shift in (0, 1, 2):
            history = b"\x00"
            if (i + shift) % 3 == 0:
                history = b"\x01" + bytes([5]) + b"A\x1b$B\xa0" + bytes(3)
            calls = b""
            for writer in range(4):
                for room in (0, 2, 3, 4, 5, 6, 9, 40):
                    calls += bytes([writer, 0xA0 - writer, [0, 1, 0x10, 0x11][room % 4], room])
            seeds.append(u32(shift if shift < 2 else -1) + u32(replacement) + u32(i * 1000) + history + calls)
    return seeds[:24]


def hex_restore_seeds():
    """Groups and near-groups in both forms, under each restore flag, at each
    room and with input counts that cut the group."""
    seeds = []
    texts = [b"IL--A0", b"NI--8F", b"IL--a0", b"IL--G0", b"NI--0g", b"IL-A0x", b"IL--4", b"IL--FFx"]
    flag_words = [0x0400, 0x2000, 0x2400, 0x0000]
    for i, text in enumerate(texts):
        for j, flags in enumerate(flag_words):
            room = (i + j) % 4
            claimed = 255 if j != 3 else len(text) - 2
            seeds.append(bytes([room << 1]) + flags.to_bytes(2, "big") + b"\x01" + bytes([claimed]) + text)
        # The UCS-2 form, low byte first and high byte first.
        wide_le = b"".join(bytes([c, 0]) for c in text)
        wide_be = b"".join(bytes([0, c]) for c in text)
        seeds.append(bytes([1 | (i % 4) << 1]) + b"\x00\x00\x01\xff" + wide_le)
        seeds.append(bytes([1 | 2]) + b"\x00\x00\x00\xff" + wide_be)
    return seeds[:40]


def control_seeds():
    """The documented requests on the documented flag words, and codes out of
    range."""
    seeds = []
    flag_words = [0, 0x0002, 0x0402, 0x0302, 0x4000, 0x0900, -1, 0x7FFF0000]
    for i, flags in enumerate(flag_words):
        requests = b""
        for request in range(-1, 9):
            argument = [0, 7, 0x0002, 0x4000, -1, 0x0402][(request + i) % 6]
            requests += u32(request) + u32(argument)
        requests += u32(0x80000000) + u32(1) + u32(1000) + u32(5)
        seeds.append(u32(flags) + requests)
    # One request at a time after each flag word.
    for request in range(1, 8):
        seeds.append(u32(0x1402) + u32(request) + u32(0x2400))
    return seeds


def long_texts():
    """Kanji in lines of 40 to 120 characters, and text dense in plane 2,
    pairs and characters above U+FFFF among plane-1 text, with a few line
    breaks, a space and an illegal byte here and there."""
    chance = random.Random(25)
    plane1 = [bytes([row, cell]) for row in range(0xB0, 0xF5) for cell in range(0xA1, 0xFF)]
    plane2 = [bytes([0x8F, row, cell]) for row in (0xA1, 0xA3, 0xAE, 0xEE, 0xFE)
              for cell in range(0xA1, 0xFF)]
    pairs = ([bytes([0xA4, cell]) for cell in range(0xF7, 0xFC)] +
             [bytes([0xA5, cell]) for cell in range(0xF7, 0xFC)] + [b"\xa6\xf8"])
    kanji = b""
    while len(kanji) < 1500:
        kanji += b"".join(chance.choice(plane1) for _ in range(chance.randint(40, 120)))
        kanji += chance.choice([b"\n", b"\r\n", b"\n\n"])
    dense = b""
    while len(dense) < 1500:
        dense += chance.choice([chance.choice(plane2), chance.choice(pairs), chance.choice(plane1)])
        dense += chance.choices([b"", b"\n", b" ", b"\xa0"], [200, 3, 2, 1])[0]
    return [kanji, dense]


def main():
    with open(SAMPLE, "rb") as f:
        text = f.read()
    # Flag words: none, the policies, replacement, restore, everything.
    flag_words = [0x0000, 0x0100, 0x0200, 0x0800, 0x1000, 0x4000, 0x0002, 0x2400, 0x0001, 0x7F03]
    # The differential fuzzer also gets the combinations of replacement and
    # restore, where the end of a call's input changes the result.
    differential_words = flag_words + [0x1002, 0x0802, 0x4002, 0x1402, 0x2202, 0x5802, 0x0302]
    seeds = {
        "differential_fuzzer": [],
        "robustness_fuzzer": [],
        "escape_history_fuzzer": escape_history_seeds(),
        "byte_writers_fuzzer": byte_writers_seeds(),
        "hex_restore_fuzzer": hex_restore_seeds(),
        "control_fuzzer": control_seeds(),
        "stream_fuzzer": [],
        # Shared by the encoders of every source form, so each also meets
        # text in the others' forms.
        "encoder_differential_fuzzer": (encoder_seeds(text, "utf-8") +
                                        encoder_seeds(text, "utf-16-le") +
                                        encoder_seeds(text, "ucs-2") +
                                        encoder_seeds(text, "utf-32-le")),
    }
    bodies = list(pieces(text, 200, 12)) + EDGE_CASES
    for i, body in enumerate(bodies):
        flags = flag_words[i % len(flag_words)]
        header = flags.to_bytes(2, "big")
        # A script as long as the text: calls of 0..15 bytes into 0..15 bytes.
        script = bytes(((5 + 3 * j) % 16) << 4 | (2 + j) % 16 for j in range(len(body)))
        seeds["robustness_fuzzer"].append(header + script + body)
        # Policies (illegal and incomplete; non-identical and restore), buffer
        # sizes, eight read sizes.
        policy = bytes([i % 12, (i % 4) | (0x30 if i % 3 == 0 else 0x10 * (i % 2)), (41 * i) % 256])
        reads = bytes((1 + 3 * j + i) % 9 for j in range(8))
        seeds["stream_fuzzer"].append(policy + reads + body)
    # The encoders' stream fuzzers share the seeds: text in the Unicode forms,
    # with pair bases at the ends of reads, characters without a cell, hex
    # text and the illegal input of each form.
    unicode_bodies = []
    for form in ("utf-8", "utf-16-le", "utf-32-le"):
        for body in list(pieces(text, 200, 4)):
            unicode_bodies.append(body.decode("euc_jis_2004", errors="replace").encode(form))
        unicode_bodies.append("\u304b\u309a\u304b|\u00e6\u0300\u02e9\u02e5\uac00IL--41NI--A4\U0001f600"
                              "\n\u304b".encode(form))
    unicode_bodies += [bytes.fromhex("e3 81 8b e3 82 9a 80 c0 80 e3 41 ed a0 80 e3 81"),
                       bytes.fromhex("4b 30 9a 30 00 dc 00 d8 41 00 00 d8"),
                       bytes.fromhex("4b 30 00 00 9a 30 00 00 00 dc 00 00 41 00 00 00 00 00 11 00"
                                     " 4b 30 00 00 9a")]
    for i, body in enumerate(unicode_bodies):
        policy = bytes([(5 * i) % 12, (i % 4) | (0x30 if i % 2 == 0 else 0), (29 * i) % 256])
        reads = bytes((2 + 5 * j + i) % 7 for j in range(8))
        seeds["stream_fuzzer"].append(policy + reads + body)
    for i, body in enumerate(bodies + EDGE_CASES):
        flags = differential_words[i % len(differential_words)]
        script = differential_script(i)
        seeds["differential_fuzzer"].append(
            flags.to_bytes(2, "big") + bytes([len(script)]) + script + body)
    # Long text, for the runs that only text longer than the bodies above
    # reaches: lines of kanji, whose breaks the loop of whole blocks takes,
    # and text dense in plane 2 and pairs, which goes a stretch of a few
    # hundred bytes at a time; each taken whole, then in calls into small
    # rooms.
    for i, body in enumerate(list(pieces(text, 1200, 2)) + long_texts()):
        script = bytes([0xDF]) if i % 2 == 0 else bytes([0xD3, 0x58, 0xDF])
        seeds["differential_fuzzer"].append(b"\x00\x00" + bytes([len(script)]) + script + body)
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
