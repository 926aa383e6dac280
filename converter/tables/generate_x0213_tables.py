#!/usr/bin/env python3
"""Writes x0213_tables.cpp, the JIS X 0213:2004 to Unicode tables of the
EUC-JIS-2004 decoders, and x0213_inverse_tables.cpp, their inverse for the
encoders, from the POSIX charmap EUC-JISX0213 (gzip).

The charmap is read, one cell is corrected (see CORRECTIONS), the tables
are built, and every figure the converter relies on is checked before anything
is written. On a failed check nothing is written and the failures are listed.

Exit status: 0 success; 1 a check failed, or --check found a difference;
2 bad usage; 77 the charmap cannot be read (lets a test report "skipped").
"""

import argparse
import collections
import difflib
import gzip
import os
import re
import sys

DEFAULT_CHARMAP = "/usr/share/i18n/charmaps/EUC-JISX0213.gz"
HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_OUTPUT = os.path.join(HERE, "x0213_tables.cpp")
DEFAULT_INVERSE_OUTPUT = os.path.join(HERE, "x0213_inverse_tables.cpp")
EXIT_NO_SOURCE = 77

UNASSIGNED = 0xFFFD
COMPOSE = 0xFFFF
ROWS = 94
PLANE_CELLS = ROWS * ROWS
NONBMP_SLOTS = 39  # X0213_NONBMP_SLOTS in x0213_tables.h
COMPOSE_SLOTS = 5  # X0213_COMPOSE_SLOTS in x0213_tables.h

# Cells where the converter's table deliberately differs from the charmap:
# (plane, row, cell) -> (value in the charmap, value in our table). Each entry
# is a choice between correspondences in circulation, never a different
# character.
CORRECTIONS = {
    # HORIZONTAL BAR, the JIS X 0213 correspondence (Python's codec agrees);
    # the charmap writes EM DASH. The encoder also takes U+2014 back to this cell.
    (1, 1, 29): (0x2014, 0x2015),
}


class SourceError(Exception):
    """The charmap holds something this generator does not understand."""


def cell_name(plane, row, cell):
    return f"{plane}-{row}-{cell}"


def euc_bytes(plane, row, cell):
    pair = f"{0xA0 + row:02X} {0xA0 + cell:02X}"
    return pair if plane == 1 else "8F " + pair


def show(value):
    if value is None:
        return "unassigned"
    if isinstance(value, tuple):
        return " ".join(f"U+{v:04X}" for v in value)
    return f"U+{value:04X}"


def surrogate_of(code_point):
    return 0xD800 + ((code_point - 0x10000) >> 10)


def nonbmp_key(plane, row, cell):
    # Plane-1 keys keep the top bit of the cell byte, plane-2 keys clear it, so
    # the keys of the two planes never collide.
    cell_byte = 0xA0 + cell
    return ((0xA0 + row) << 8) | (cell_byte if plane == 1 else cell_byte & 0x7F)


# --------------------------------------------------------------------------
# Reading the charmap

MAPPING_LINE = re.compile(r"^<U([0-9A-Fa-f]{4,8})>\s+"
                       r"((?:/x[0-9A-Fa-f]{2})+)(?:\s.*)?$")
PAIR_LINE = re.compile(r"^%<U([0-9A-Fa-f]{4,8})><U([0-9A-Fa-f]{4,8})>\s+"
                       r"((?:/x[0-9A-Fa-f]{2})+)(?:\s.*)?$")
COMMENTED_MAPPING = re.compile(r"^%\s*<U[0-9A-Fa-f]+>\s+/x")


def parse_bytes(text):
    return bytes(int(h, 16) for h in text.split("/x")[1:])


class Charmap:
    def __init__(self):
        self.ascii = {}  # byte -> code point
        self.kana = {}  # byte after 0x8E -> code point
        self.planes = {1: {}, 2: {}}  # (row, cell) -> code point
        self.pairs = {}  # (row, cell) of plane 1 -> (first, second)
        self.c1 = {}  # single bytes 0x80..0x9F other than 0x8E, 0x8F
        self.seen = set()
        self.ignored = []  # mappings outside every code set of the converter
        self.name = None  # <code_set_name>, stamped into the output


def classify(charmap, sequence, value, line_number):
    """Files one mapping under its code set. Every line of the charmap lands
    here or is a recognised comment, so nothing is dropped unnoticed."""
    if sequence in charmap.seen:
        raise SourceError(f"line {line_number}: byte sequence {sequence.hex()} mapped twice")
    charmap.seen.add(sequence)
    length = len(sequence)
    first = sequence[0]
    if length == 1 and first <= 0x7F:
        charmap.ascii[first] = value
    elif length == 1 and 0x80 <= first <= 0x9F and first not in (0x8E, 0x8F):
        charmap.c1[first] = value  # passed through by the decoder, not a table
    elif length == 2 and first == 0x8E and 0xA1 <= sequence[1] <= 0xDF:
        charmap.kana[sequence[1]] = value
    elif length == 2 and all(0xA1 <= b <= 0xFE for b in sequence):
        charmap.planes[1][(first - 0xA0, sequence[1] - 0xA0)] = value
    elif length == 3 and first == 0x8F and all(0xA1 <= b <= 0xFE for b in sequence[1:]):
        charmap.planes[2][(sequence[1] - 0xA0, sequence[2] - 0xA0)] = value
    else:
        # Not a cell of any table (nor a C1 control): reported, not used.
        charmap.ignored.append(f"line {line_number}: {sequence.hex()} -> U+{value:04X}")


def read_charmap(path):
    with gzip.open(path, "rt", encoding="ascii") as source:
        lines = source.read().splitlines()
    charmap = Charmap()
    inside = False
    for number, line in enumerate(lines, 1):
        stripped = line.strip()
        if stripped == "CHARMAP":
            inside = True
            continue
        if stripped == "END CHARMAP":
            inside = False
            continue
        if not inside and stripped.startswith("<code_set_name>"):
            charmap.name = stripped.split()[-1]
        if not inside or not stripped:
            continue
        pair = PAIR_LINE.match(stripped)
        if pair:
            sequence = parse_bytes(pair.group(3))
            if len(sequence) != 2 or not all(0xA1 <= b <= 0xFE for b in sequence):
                raise SourceError(f"line {number}: pair outside plane 1: {stripped}")
            if sequence in charmap.seen:
                raise SourceError(f"line {number}: byte sequence {sequence.hex()} mapped twice")
            charmap.seen.add(sequence)
            key = (sequence[0] - 0xA0, sequence[1] - 0xA0)
            charmap.pairs[key] = (int(pair.group(1), 16), int(pair.group(2), 16))
            continue
        if stripped.startswith("%"):
            if COMMENTED_MAPPING.match(stripped):
                raise SourceError(f"line {number}: commented-out mapping: {stripped}")
            continue
        mapping = MAPPING_LINE.match(stripped)
        if not mapping:
            raise SourceError(f"line {number}: unrecognised line: {stripped}")
        classify(charmap, parse_bytes(mapping.group(2)), int(mapping.group(1), 16), number)
    if inside:
        raise SourceError("no END CHARMAP line")
    if charmap.name is None:
        raise SourceError("no <code_set_name> line")
    return charmap


# --------------------------------------------------------------------------
# Building the tables


class Tables:
    def __init__(self):
        self.roman = list(range(0x80))
        self.kana = [0xFF61 + i for i in range(63)]
        self.planes = {1: [UNASSIGNED] * PLANE_CELLS, 2: [UNASSIGNED] * PLANE_CELLS}
        self.nonbmp = []  # (code point, key, surrogate, plane, row, cell)
        self.compose = []  # (key, first, second, row, cell)
        self.values = {}  # (plane, row, cell) -> code point or (first, second)


def build_tables(charmap, problems):
    tables = Tables()
    for plane in (1, 2):
        cells = dict(charmap.planes[plane])
        for (c_plane, row, cell), (theirs, ours) in CORRECTIONS.items():
            if c_plane != plane:
                continue
            found = cells.get((row, cell))
            if found != theirs:
                problems.append(f"correction {cell_name(plane, row, cell)}: charmap holds "
                                f"{show(found)}, expected U+{theirs:04X}; the source has changed")
            cells[(row, cell)] = ours
        for (row, cell), code_point in sorted(cells.items()):
            index = (row - 1) * ROWS + (cell - 1)
            tables.values[(plane, row, cell)] = code_point
            if code_point > 0xFFFF:
                surrogate = surrogate_of(code_point)
                tables.planes[plane][index] = surrogate
                tables.nonbmp.append((code_point, nonbmp_key(plane, row, cell), surrogate,
                                      plane, row, cell))
            else:
                tables.planes[plane][index] = code_point
    for (row, cell), (first, second) in sorted(charmap.pairs.items()):
        tables.planes[1][(row - 1) * ROWS + (cell - 1)] = COMPOSE
        tables.compose.append((((0xA0 + row) << 8) | (0xA0 + cell), first, second, row, cell))
        tables.values[(1, row, cell)] = (first, second)
    tables.nonbmp.sort()
    return tables


# --------------------------------------------------------------------------
# Checks

NONBMP_PLANE1 = [  # cell, key, surrogate, code point, in table order
    ("1-14-2", 0xAEA2, 0xD840, 0x2000B), ("1-47-52", 0xCFD4, 0xD842, 0x20B9F),
    ("1-15-34", 0xAFC2, 0xD844, 0x2123D), ("1-15-44", 0xAFCC, 0xD844, 0x2131B),
    ("1-15-64", 0xAFE0, 0xD845, 0x2146E), ("1-47-67", 0xCFE3, 0xD845, 0x216B4),
    ("1-15-91", 0xAFFB, 0xD846, 0x218BD), ("1-47-78", 0xCFEE, 0xD847, 0x21E34),
    ("1-85-26", 0xF5BA, 0xD84C, 0x231C4), ("1-85-82", 0xF5F2, 0xD84D, 0x235C4),
    ("1-86-9", 0xF6A9, 0xD84D, 0x2373F), ("1-86-18", 0xF6B2, 0xD84D, 0x23763),
    ("1-86-64", 0xF6E0, 0xD84F, 0x23CFE), ("1-87-76", 0xF7EC, 0xD851, 0x247F1),
    ("1-88-94", 0xF8FE, 0xD855, 0x2548E), ("1-89-9", 0xF9A9, 0xD855, 0x2550E),
    ("1-89-39", 0xF9C7, 0xD855, 0x25771), ("1-89-52", 0xF9D4, 0xD856, 0x259C4),
    ("1-89-78", 0xF9EE, 0xD857, 0x25DA1), ("1-90-61", 0xFADD, 0xD85A, 0x26AFF),
    ("1-91-19", 0xFBB3, 0xD85B, 0x26E40), ("1-91-41", 0xFBC9, 0xD85C, 0x270F4),
    ("1-91-76", 0xFBEC, 0xD85D, 0x27684), ("1-92-41", 0xFCC9, 0xD860, 0x28277),
    ("1-92-49", 0xFCD1, 0xD860, 0x283CD), ("1-94-70", 0xFEE6, 0xD868, 0x2A190),
]

COMPOSE_ROWS = [  # key, first, second, in table order
    (0xA4F7, 0x304B, 0x309A), (0xA4F8, 0x304D, 0x309A), (0xA4F9, 0x304F, 0x309A),
    (0xA4FA, 0x3051, 0x309A), (0xA4FB, 0x3053, 0x309A), (0xA5F7, 0x30AB, 0x309A),
    (0xA5F8, 0x30AD, 0x309A), (0xA5F9, 0x30AF, 0x309A), (0xA5FA, 0x30B1, 0x309A),
    (0xA5FB, 0x30B3, 0x309A), (0xA5FC, 0x30BB, 0x309A), (0xA5FD, 0x30C4, 0x309A),
    (0xA5FE, 0x30C8, 0x309A), (0xA6F8, 0x31F7, 0x309A), (0xABC4, 0x00E6, 0x0300),
    (0xABC8, 0x0254, 0x0300), (0xABC9, 0x0254, 0x0301), (0xABCA, 0x028C, 0x0300),
    (0xABCB, 0x028C, 0x0301), (0xABCC, 0x0259, 0x0300), (0xABCD, 0x0259, 0x0301),
    (0xABCE, 0x025A, 0x0300), (0xABCF, 0x025A, 0x0301), (0xABE5, 0x02E9, 0x02E5),
    (0xABE6, 0x02E5, 0x02E9),
]

# (row, first cell, last cell) of the unassigned plane-1 cells.
PLANE1_UNASSIGNED = [(4, 92, 94), (8, 63, 70), (8, 93, 94), (12, 84, 92), (13, 56, 62),
                     (13, 80, 82), (13, 84, 87), (13, 90, 92)]

PLANE2_FULL_ROWS = [1, 3, 4, 5, 8, 12, 13, 14, 15] + list(range(78, 94))

# Cells whose value is fixed: (plane, row, cell) -> code point. The cells added
# in 2004, then cells where correspondences in circulation differ.
FIXED_CELLS = {
    (1, 14, 1): 0x4FF1, (1, 15, 94): 0x525D, (1, 47, 52): 0x20B9F, (1, 47, 94): 0x541E,
    (1, 84, 7): 0x5653, (1, 94, 90): 0x59F8, (1, 94, 91): 0x5C5B, (1, 94, 92): 0x5E77,
    (1, 94, 93): 0x7626, (1, 94, 94): 0x7E6B,
    (1, 1, 4): 0xFF0C, (1, 1, 17): 0xFFE3, (1, 1, 29): 0x2015, (1, 1, 32): 0xFF3C,
    (1, 1, 33): 0x301C, (1, 1, 34): 0x2016, (1, 1, 61): 0x2212, (1, 1, 79): 0xFFE5,
    (1, 1, 81): 0x00A2, (1, 1, 82): 0x00A3, (1, 2, 15): 0xFF07, (1, 2, 16): 0xFF02,
    (1, 2, 17): 0xFF0D, (1, 2, 18): 0xFF5E, (1, 2, 44): 0x00AC, (1, 2, 54): 0xFF5F,
    (1, 2, 55): 0xFF60, (1, 87, 72): 0x729B, (2, 5, 79): 0x5AEE, (2, 79, 76): 0x7106,
    (2, 82, 67): 0x795B, (2, 83, 61): 0x25C4B, (2, 85, 18): 0x80A4, (2, 93, 27): 0x9B1C,
    (1, 9, 1): 0x20AC, (1, 9, 2): 0x00A0, (1, 9, 84): 0x00FF, (1, 13, 83): 0x222E,
    (1, 14, 2): 0x2000B, (2, 1, 1): 0x20089, (2, 94, 86): 0x2A6B2,
}


def kind_of(entry):
    if 0xD800 <= entry <= 0xDBFF:
        return "nonbmp"
    if entry == COMPOSE:
        return "pair"
    if entry == UNASSIGNED:
        return "unassigned"
    return "bmp"


def check_tables(charmap, tables, problems):
    def expect(condition, message):
        if not condition:
            problems.append(message)

    # Code set 0 and katakana come from their rule; the charmap must agree.
    for byte, code_point in sorted(charmap.ascii.items()):
        expect(code_point == byte, f"code set 0 byte {byte:02X}: charmap U+{code_point:04X}")
    for byte, code_point in sorted(charmap.kana.items()):
        expect(code_point == 0xFF61 + byte - 0xA1,
               f"katakana 8E {byte:02X}: charmap U+{code_point:04X}")
    for byte, code_point in sorted(charmap.c1.items()):
        expect(code_point == byte, f"C1 byte {byte:02X}: charmap U+{code_point:04X}")

    expected_counts = {1: {"bmp": 8746, "nonbmp": 26, "pair": 25, "unassigned": 39},
                       2: {"bmp": 2159, "nonbmp": 277, "pair": 0, "unassigned": 6400}}
    assigned_total = 0
    for plane in (1, 2):
        counts = {"bmp": 0, "nonbmp": 0, "pair": 0, "unassigned": 0}
        for entry in tables.planes[plane]:
            counts[kind_of(entry)] += 1
            expect(not 0xDC00 <= entry <= 0xDFFF, f"plane {plane}: low surrogate {entry:04X}")
        expect(counts == expected_counts[plane], f"plane {plane} cell counts {counts}, "
               f"expected {expected_counts[plane]}")
        assigned_total += PLANE_CELLS - counts["unassigned"]
    expect(assigned_total == 11233, f"{assigned_total} characters, expected 11233")

    unassigned1 = {(row, cell) for row, lo, hi in PLANE1_UNASSIGNED for cell in range(lo, hi + 1)}
    for row in range(1, ROWS + 1):
        for cell in range(1, ROWS + 1):
            entry1 = tables.planes[1][(row - 1) * ROWS + cell - 1]
            expect((entry1 == UNASSIGNED) == ((row, cell) in unassigned1),
                   f"plane 1 cell {cell_name(1, row, cell)} is {entry1:04X}")
            entry2 = tables.planes[2][(row - 1) * ROWS + cell - 1]
            assigned2 = row in PLANE2_FULL_ROWS or (row == 94 and cell <= 86)
            expect((entry2 != UNASSIGNED) == assigned2,
                   f"plane 2 cell {cell_name(2, row, cell)} is {entry2:04X}")

    bmp = {plane: [e for e in tables.planes[plane] if kind_of(e) == "bmp"] for plane in (1, 2)}
    if not bmp[1] or not bmp[2] or not any(r[3] == 2 for r in tables.nonbmp):
        problems.append("a plane or the non-BMP table is empty")
        return
    expect(min(bmp[1]) == 0x00A0 and max(bmp[1]) == 0xFFE5,
           f"plane 1 BMP range U+{min(bmp[1]):04X}..U+{max(bmp[1]):04X}")
    expect(min(bmp[2]) == 0x3406 and max(bmp[2]) == 0xFA66,
           f"plane 2 BMP range U+{min(bmp[2]):04X}..U+{max(bmp[2]):04X}")
    all_bmp = bmp[1] + bmp[2]
    duplicates = sorted(e for e, n in collections.Counter(all_bmp).items() if n > 1)
    expect(not duplicates, "BMP code points in two cells: " +
           ", ".join(f"U+{e:04X}" for e in duplicates))
    # Decoding is one-to-one: no cell decodes to what another cell, a code-set-0
    # byte, a C1 byte or a katakana byte decodes to, so every character encodes
    # back to the one place it came from.
    decoded = collections.Counter(v for v in tables.values.values())
    decoded.update(tables.roman + tables.kana + list(range(0x80, 0xA0)))
    shared = sorted(str(v) for v, n in decoded.items() if n > 1)
    expect(not shared, "characters decoded from two places: " + ", ".join(shared))

    # Non-BMP table.
    rows = tables.nonbmp
    code_points = [r[0] for r in rows]
    surrogates = [r[2] for r in rows]
    expect(len(rows) == 303, f"{len(rows)} non-BMP rows, expected 303")
    expect(code_points == sorted(code_points), "non-BMP rows not in code point order")
    expect(surrogates == sorted(surrogates), "non-BMP surrogates decrease")
    expect(len(set(code_points)) == len(code_points), "non-BMP code point occurs twice")
    expect(len({r[1] for r in rows}) == len(rows), "non-BMP key occurs twice")
    expect(min(code_points) == 0x2000B and max(code_points) == 0x2A6B2,
           f"non-BMP range U+{min(code_points):X}..U+{max(code_points):X}")
    expect(min(surrogates) == 0xD840 and max(surrogates) == 0xD869,
           f"surrogate range {min(surrogates):04X}..{max(surrogates):04X}")
    expect(rows[0][3:] == (1, 14, 2) and rows[-1][3:] == (2, 94, 86), "first or last non-BMP row")
    plane2_rows = [r for r in rows if r[3] == 2]
    expect(len(plane2_rows) == 277, f"{len(plane2_rows)} plane-2 non-BMP rows, expected 277")
    expect(plane2_rows[0][:3] == (0x20089, 0xA121, 0xD840), "first plane-2 non-BMP row")
    plane1_rows = [(cell_name(*r[3:]), r[1], r[2], r[0]) for r in rows if r[3] == 1]
    expect(plane1_rows == NONBMP_PLANE1, "plane-1 non-BMP rows differ from the expected list")
    # A zero key would end the lookup's scan early.
    expect(all(r[1] != 0 for r in rows), "non-BMP row with key 0")

    # Compose table.
    compose = [r[:3] for r in tables.compose]
    expect(compose == COMPOSE_ROWS, "compose rows differ from the expected list")
    for key, first, second in compose:
        for code_point in (first, second):
            expect(code_point <= 0xFFFF and code_point != UNASSIGNED and
                   not 0xD800 <= code_point <= 0xDFFF,
                   f"compose row {key:04X}: U+{code_point:04X} not a usable BMP code point")

    # Fixed cells.
    for (plane, row, cell), code_point in sorted(FIXED_CELLS.items()):
        found = tables.values.get((plane, row, cell))
        expect(found == code_point,
               f"cell {cell_name(plane, row, cell)} ({euc_bytes(plane, row, cell)})"
               f" is {show(found)}, expected U+{code_point:04X}")
    for cell in range(2, 85):
        found = tables.values.get((1, 9, cell))
        expect(isinstance(found, int) and 0xA0 <= found <= 0xFF,
               f"cell 1-9-{cell} is {show(found)}, expected a Latin-1 character")
    expect((1, 13, 80) not in tables.values and (2, 94, 87) not in tables.values,
           "1-13-80 or 2-94-87 assigned")

    # Consistency: each 0xFFFF cell has exactly one compose row and vice versa;
    # each surrogate cell exactly one non-BMP row with its key and surrogate and
    # vice versa.
    compose_keys = [r[0] for r in tables.compose]
    nonbmp_index = {}
    for code_point, key, surrogate, plane, row, cell in rows:
        nonbmp_index.setdefault((key, surrogate), []).append((plane, row, cell))
    reached = set()
    for plane in (1, 2):
        for index, entry in enumerate(tables.planes[plane]):
            row, cell = index // ROWS + 1, index % ROWS + 1
            key = nonbmp_key(plane, row, cell)
            if entry == COMPOSE:
                expect(plane == 1 and compose_keys.count(key) == 1,
                       f"pair cell {cell_name(plane, row, cell)} has no single compose row")
            elif kind_of(entry) == "nonbmp":
                matches = nonbmp_index.get((key, entry), [])
                expect(matches == [(plane, row, cell)],
                       f"surrogate cell {cell_name(plane, row, cell)} has no single non-BMP row")
                reached.add((plane, row, cell))
    for key in compose_keys:
        entry = tables.planes[1][((key >> 8) - 0xA1) * ROWS + (key & 0xFF) - 0xA1]
        expect(entry == COMPOSE, f"compose row {key:04X} not reached from its cell")
    for code_point, key, surrogate, plane, row, cell in rows:
        expect((plane, row, cell) in reached and surrogate == surrogate_of(code_point),
               f"non-BMP row {cell_name(plane, row, cell)} not reached from its cell")

    # The pair index likewise.
    compose_row_slot, compose_slot_cells = compose_slots(tables)
    expect(len(compose_slot_cells) == COMPOSE_SLOTS,
           f"{len(compose_slot_cells)} pair index slots, the header declares {COMPOSE_SLOTS}")
    for index, entry in enumerate(tables.planes[1]):
        row, cell = index // ROWS + 1, index % ROWS + 1
        number = compose_slot_cells[compose_row_slot[row - 1]][cell - 1]
        if entry == COMPOSE:
            expect(number > 0 and tables.compose[number - 1][3:] == (row, cell),
                   f"index of {cell_name(1, row, cell)} misses its pair row")
        else:
            expect(number == 0, f"pair index of {cell_name(1, row, cell)} names a row")

    # The cell index: every non-BMP cell finds its own row through it, every
    # other cell finds none, and the slot count is the one the header declares.
    row_slot, slots = nonbmp_slots(tables)
    expect(len(slots) == NONBMP_SLOTS and len(slots) <= 256,
           f"{len(slots)} non-BMP index slots, the header declares {NONBMP_SLOTS}")
    for plane in (1, 2):
        for index, entry in enumerate(tables.planes[plane]):
            row, cell = index // ROWS + 1, index % ROWS + 1
            number = slots[row_slot[plane][row - 1]][cell - 1]
            if kind_of(entry) == "nonbmp":
                expect(number > 0 and rows[number - 1][3:] == (plane, row, cell),
                       f"index of {cell_name(plane, row, cell)} misses its non-BMP row")
            else:
                expect(number == 0, f"index of {cell_name(plane, row, cell)} names a row")


# --------------------------------------------------------------------------
# Writing


# Set in a run cell whose value is not a plain BMP code point.
SPECIAL_CELL_BIT = 0x10000
# The run unit that stands for any such cell: X0213_SPECIAL_RUN_UNIT in
# x0213_tables.h. No plain cell is a surrogate, so it is never a character.
SPECIAL_RUN_UNIT = 0xD800


def is_special_value(value):
    return 0xD800 <= value <= 0xDBFF or value in (0xFFFF, 0xFFFD)


def format_values(values, per_line, width, indent="    "):
    lines = []
    for start in range(0, len(values), per_line):
        chunk = values[start:start + per_line]
        lines.append(indent + " ".join(f"0x{v:0{width}X}," for v in chunk))
    return lines


def format_decimal(values, per_line, width, indent):
    return [indent + " ".join(f"{v:>{width}}," for v in values[start:start + per_line])
            for start in range(0, len(values), per_line)]


def nonbmp_slots(tables):
    """The cell index of the non-BMP rows: a slot of 94 cells for each plane row
    that holds a character above U+FFFF (slot 0 is all zero, for the other rows),
    each cell the number of its row in the non-BMP table plus one, or 0."""
    row_slot = {1: [0] * ROWS, 2: [0] * ROWS}
    slots = [[0] * ROWS]
    for number, (_, _, _, plane, row, cell) in enumerate(tables.nonbmp):
        if row_slot[plane][row - 1] == 0:
            row_slot[plane][row - 1] = len(slots)
            slots.append([0] * ROWS)
        slots[row_slot[plane][row - 1]][cell - 1] = number + 1
    return row_slot, slots


def render_nonbmp_index(tables):
    row_slot, slots = nonbmp_slots(tables)
    out = [
        "",
        "// Where each plane row keeps its non-BMP cells: a slot of",
        "// _vel_x0213_nonbmp_cells, or 0 (the all-zero slot) for a row without any.",
        "const uint8_t _vel_x0213_nonbmp_row_slot[2][X0213_CELLS_PER_ROW] = {",
    ]
    for plane in (1, 2):
        out.append(f"    {{  /* plane {plane}, rows 1..94 */")
        out += format_decimal(row_slot[plane], 16, 2, "        ")
        out.append("    },")
    out += [
        "};",
        "",
        "// Per slot and cell: the row of _vel_x0213_nonbmp_tbl plus one, or 0.",
        "const uint16_t _vel_x0213_nonbmp_cells[X0213_NONBMP_SLOTS][X0213_CELLS_PER_ROW] = {",
    ]
    for number, slot in enumerate(slots):
        owner = [f"{p}-{r + 1}" for p in (1, 2) for r in range(ROWS) if row_slot[p][r] == number]
        out.append(f"    {{  /* slot {number}: {', '.join(owner) if number else 'no row'} */")
        out += format_decimal(slot, 16, 3, "        ")
        out.append("    },")
    out.append("};")
    return out


def compose_slots(tables):
    """The cell index of the pair rows, as for the non-BMP rows: a slot per
    plane-1 row that holds a pair, each cell the number of its pair row plus
    one, or 0."""
    row_slot = [0] * ROWS
    slots = [[0] * ROWS]
    for number, (_, _, _, row, cell) in enumerate(tables.compose):
        if row_slot[row - 1] == 0:
            row_slot[row - 1] = len(slots)
            slots.append([0] * ROWS)
        slots[row_slot[row - 1]][cell - 1] = number + 1
    return row_slot, slots


def render_compose_index(tables):
    row_slot, slots = compose_slots(tables)
    out = [
        "",
        "// Where each plane-1 row keeps its pair cells: a slot of",
        "// _vel_x0213_compose_cells, or 0 (the all-zero slot) for a row without any.",
        "const uint8_t _vel_x0213_compose_row_slot[X0213_CELLS_PER_ROW] = {",
    ]
    out += format_decimal(row_slot, 16, 2, "    ")
    out += [
        "};",
        "",
        "// Per slot and cell: the row of _vel_x0213_compose_tbl plus one, or 0.",
        "const uint8_t _vel_x0213_compose_cells[X0213_COMPOSE_SLOTS][X0213_CELLS_PER_ROW] = {",
    ]
    for number, slot in enumerate(slots):
        owner = [f"1-{r + 1}" for r in range(ROWS) if row_slot[r] == number]
        out.append(f"    {{  /* slot {number}: {', '.join(owner) if number else 'no row'} */")
        out += format_decimal(slot, 16, 2, "        ")
        out.append("    },")
    out.append("};")
    return out


def render(tables, charmap_name):
    out = [
        "// Generated by converter/tables/generate_x0213_tables.py from the POSIX",
        f"// charmap {charmap_name} (glibc localedata), with the one correction listed in",
        "// the generator.",
        "// Do not edit by hand: change the generator and run it again.",
        "",
        '#include "x0213_tables.h"',
        "",
        "// clang-format off",
        "",
        "// Code set 0: identity.",
        "const uint16_t _vel_tbl_jisx0201roman_to_ucs2[128] = {",
    ]
    for start in range(0, 0x80, 16):
        out.append(f"    /* 0x{start:02X}..0x{start + 15:02X} */")
        out += format_values(tables.roman[start:start + 16], 8, 4)
    out += [
        "};",
        "",
        "// Code set 2: JIS X 0201 katakana, indexed by the byte after 0x8E minus 0xA1.",
        "const uint16_t _vel_tbl_jisx0201kana_to_ucs2[63] = {",
    ]
    for start in range(0, 63, 16):
        last = min(start + 15, 62)
        out.append(f"    /* 0x{0xA1 + start:02X}..0x{0xA1 + last:02X} */")
        out += format_values(tables.kana[start:last + 1], 8, 4)
    out.append("};")

    plane_arrays = ((1, "_vel_tbl_jisx0208_to_ucs2", "JIS X 0213 plane 1", ""),
                    (2, "_vel_tbl_jisx0213p2_to_ucs2", "JIS X 0213 plane 2", "8F"))
    for plane, name, title, prefix in plane_arrays:
        out += [
            "",
            f"// {title}, indexed by (row byte - 0xA1) * 94 + (cell byte - 0xA1).",
            "// 0xD800..0xDBFF: high surrogate, see _vel_x0213_nonbmp_tbl;",
            "// 0xFFFF: pair, see _vel_x0213_compose_tbl; 0xFFFD: unassigned.",
            f"const uint16_t {name}[X0213_PLANE_CELLS] = {{",
        ]
        for row in range(1, ROWS + 1):
            lead = f"0x{prefix}{0xA0 + row:02X}"
            out.append(f"    /* row {row}, {lead}A1..{lead}FE */")
            out += format_values(tables.planes[plane][(row - 1) * ROWS:row * ROWS], 10, 4)
        out.append("};")

    # Plane 1 once more, for the decoder's runs: the bits they load tell both
    # what to store and whether the cell needs more than its own value.
    flagged = [value | SPECIAL_CELL_BIT if is_special_value(value) else value
               for value in tables.planes[1]]
    out += [
        "",
        "// JIS X 0213 plane 1 as the decoder's runs read it: the value of",
        "// _vel_tbl_jisx0208_to_ucs2, plus X0213_SPECIAL_CELL when that value is a",
        "// surrogate, 0xFFFF or 0xFFFD.",
        "const uint32_t _vel_tbl_jisx0208_run_cells[X0213_PLANE_CELLS] = {",
    ]
    for row in range(1, ROWS + 1):
        lead = f"0x{0xA0 + row:02X}"
        out.append(f"    /* row {row}, {lead}A1..{lead}FE */")
        out += format_values(flagged[(row - 1) * ROWS:row * ROWS], 8, 5)
    out.append("};")

    # Plane 1 twice more as 16-bit units for the vector runs, every special
    # cell as SPECIAL_RUN_UNIT: half the footprint of the flagged cells, so
    # that the plane stays in the first-level data cache beside the text
    # streaming through it. First by cell index, as the steps compute it.
    units = [SPECIAL_RUN_UNIT if is_special_value(value) else value
             for value in tables.planes[1]]
    out += [
        "",
        "// JIS X 0213 plane 1 as units for the decoder's vector runs: the value of",
        "// _vel_tbl_jisx0208_to_ucs2, or X0213_SPECIAL_RUN_UNIT where that value is a",
        "// surrogate, 0xFFFF or 0xFFFD.",
        "const uint16_t _vel_tbl_jisx0208_run_units[X0213_PLANE_CELLS] = {",
    ]
    for row in range(1, ROWS + 1):
        lead = f"0x{0xA0 + row:02X}"
        out.append(f"    /* row {row}, {lead}A1..{lead}FE */")
        out += format_values(units[(row - 1) * ROWS:row * ROWS], 10, 4)
    out.append("};")

    # Then by a pair's two bytes read as one little-endian word, less 0xA1A1:
    # the runs look a cell up straight from the input, with no index
    # computed. The words whose first byte is not a plane byte lie in between,
    # are never looked up, and hold SPECIAL_RUN_UNIT.
    first_word = 0xA1A1
    by_word = [SPECIAL_RUN_UNIT] * (0xFEFE - first_word + 1)
    for index, unit in enumerate(units):
        row, cell = divmod(index, ROWS)
        by_word[((0xA1 + cell) << 8 | (0xA1 + row)) - first_word] = unit
    out += [
        "",
        "// The same units by a pair's two bytes as a little-endian word less 0xA1A1,",
        "// that is (cell byte - 0xA1) * 256 + row byte - 0xA1; X0213_SPECIAL_RUN_UNIT",
        "// in the words that are no pair.",
        "const uint16_t _vel_tbl_jisx0208_run_pairs[X0213_RUN_PAIR_WORDS] = {",
    ]
    for cell in range(1, ROWS + 1):
        begin = (0xA0 + cell - 0xA1) * 256
        out.append(f"    /* cell byte 0x{0xA0 + cell:02X}, row bytes 0xA1.. */")
        out += format_values(by_word[begin:begin + 256], 8, 4)
    out.append("};")

    out += [
        "",
        "// Characters above U+FFFF, in ascending code point order (so surrogates",
        "// never decrease), closed by a zero row. {key, code point, surrogate}.",
        "const x0213_nonbmp_row _vel_x0213_nonbmp_tbl[303 + 1] = {",
    ]
    for code_point, key, surrogate, plane, row, cell in tables.nonbmp:
        out.append(f"    {{0x{key:04X}, 0x{code_point:05X}, 0x{surrogate:04X}}},"
                   f"  /* {cell_name(plane, row, cell)} */")
    out += [
        "    {0, 0, 0},",
        "};",
    ]
    out += render_nonbmp_index(tables)
    out += [
        "",
        "// Plane-1 characters written as two code points, closed by a zero row.",
        "// {key, first, second}.",
        "const x0213_compose_row _vel_x0213_compose_tbl[25 + 1] = {",
    ]
    for key, first, second, row, cell in tables.compose:
        out.append(f"    {{0x{key:04X}, 0x{first:04X}, 0x{second:04X}}},"
                   f"  /* {cell_name(1, row, cell)} */")
    out += [
        "    {0, 0, 0},",
        "};",
    ]
    out += render_compose_index(tables)
    out += [
        "",
        "// clang-format on",
        "",
    ]
    return "\n".join(out)


# --------------------------------------------------------------------------
# The inverse: Unicode to EUC-JIS-2004, for the encoders

# Code points that other converters decode our cells to, taken back to those
# cells one way: (code point) -> (plane, row, cell, the cell's own value).
ONE_WAY_ENCODINGS = {
    0x2014: (1, 1, 29, 0x2015),  # EM DASH, as glibc decodes 1-1-29
    0x2985: (1, 2, 54, 0xFF5F),  # LEFT WHITE PARENTHESIS, as Python's codec decodes 1-2-54
    0x2986: (1, 2, 55, 0xFF60),  # RIGHT WHITE PARENTHESIS, 1-2-55
}

INVERSE_PAGE_SIZE = 256
INVERSE_PAGE_COUNT = 0x110000 // INVERSE_PAGE_SIZE
# Special entries below 0x80: 0 no cell; 1..PAIR_BASES the number of a pair
# base's row in the pair-base table.
PAIR_BASE_MARKS = 2  # X0213_PAIR_BASE_MARKS in x0213_inverse_tables.h
INVERSE_SLOTS = 258  # X0213_INVERSE_SLOTS in x0213_inverse_tables.h
PAIR_BASES = 21  # X0213_PAIR_BASES in x0213_inverse_tables.h


def inverse_code(plane, row, cell):
    """The 16-bit code of a cell in the inverse table: plane 1 is its two
    bytes; plane 2 its row byte and its cell byte without the top bit (the
    0x8F lead is implied)."""
    if plane == 1:
        return ((0xA0 + row) << 8) | (0xA0 + cell)
    return ((0xA0 + row) << 8) | ((0xA0 + cell) & 0x7F)


def build_inverse(tables, problems):
    """code point -> code for every character the decoder writes as one code
    point, the C1 controls and the one-way code points; the pair bases and
    their pairs apart."""
    codes = {}

    def add(code_point, code, where):
        if code_point in codes:
            problems.append(f"inverse: U+{code_point:04X} from {where} and code {codes[code_point]:04X}")
        codes[code_point] = code

    for byte in range(0x80, 0xA0):
        if byte not in (0x8E, 0x8F):
            add(byte, byte, f"C1 byte {byte:02X}")
    for index, code_point in enumerate(tables.kana):
        add(code_point, 0x8E00 | (0xA1 + index), f"katakana 8E {0xA1 + index:02X}")
    pairs = []  # (first, second, code)
    for (plane, row, cell), value in sorted(tables.values.items()):
        if isinstance(value, tuple):
            pairs.append((value[0], value[1], inverse_code(plane, row, cell)))
        else:
            add(value, inverse_code(plane, row, cell), cell_name(plane, row, cell))
    for code_point, (plane, row, cell, own) in sorted(ONE_WAY_ENCODINGS.items()):
        if tables.values.get((plane, row, cell)) != own:
            problems.append(f"one-way U+{code_point:04X}: cell {cell_name(plane, row, cell)} "
                            f"holds {show(tables.values.get((plane, row, cell)))}, expected "
                            f"U+{own:04X}")
        add(code_point, inverse_code(plane, row, cell), "the one-way list")

    # Every pair is a base that has a cell of its own followed by a mark.
    bases = {}
    for first, second, code in pairs:
        if first not in codes:
            problems.append(f"pair U+{first:04X} U+{second:04X}: the base has no cell of its own")
            continue
        bases.setdefault(first, []).append((second, code))
    for first, marks in bases.items():
        if len(marks) > PAIR_BASE_MARKS:
            problems.append(f"pair base U+{first:04X} has {len(marks)} marks, "
                            f"the header allows {PAIR_BASE_MARKS}")
    if len(bases) >= 0x80:
        problems.append(f"{len(bases)} pair bases do not fit below 0x80")
    if any(cp > 0x10FFFF or 0xD800 <= cp <= 0xDFFF or cp < 0x80 for cp in codes):
        problems.append("inverse: a code point outside the encodable range")
    expected = 11233 - 25 + 63 + 30 + len(ONE_WAY_ENCODINGS)
    if len(codes) != expected:
        problems.append(f"inverse: {len(codes)} code points, expected {expected}")
    return codes, sorted(bases.items())


def inverse_pages(codes, bases):
    """The two-level table: every page of 256 code points gets a slot, pages
    with nothing to encode share slot 0."""
    entries = dict(codes)
    for number, (base, _) in enumerate(bases, 1):
        entries[base] = number
    page_slot = [0] * INVERSE_PAGE_COUNT
    slots = [[0] * INVERSE_PAGE_SIZE]
    for code_point in sorted(entries):
        page = code_point // INVERSE_PAGE_SIZE
        if page_slot[page] == 0:
            page_slot[page] = len(slots)
            slots.append([0] * INVERSE_PAGE_SIZE)
        slots[page_slot[page]][code_point % INVERSE_PAGE_SIZE] = entries[code_point]
    return page_slot, slots


def render_inverse(tables, charmap_name, problems):
    codes, bases = build_inverse(tables, problems)
    page_slot, slots = inverse_pages(codes, bases)
    out = [
        "// Generated by converter/tables/generate_x0213_tables.py from the POSIX",
        f"// charmap {charmap_name} (glibc localedata): the inverse of x0213_tables.cpp,",
        "// with the one-way code points listed in the generator.",
        "// Do not edit by hand: change the generator and run it again.",
        "",
        '#include "x0213_inverse_tables.h"',
        "",
        "// clang-format off",
        "",
        "// The slot of _vel_x0213_inverse_cells for each page of 256 code points,",
        "// U+0000..U+10FFFF; slot 0 is the page with nothing to encode.",
        "const uint16_t _vel_x0213_inverse_page_slot[X0213_INVERSE_PAGES] = {",
    ]
    for start in range(0, INVERSE_PAGE_COUNT, 16):
        if any(page_slot[start:start + 16]) or start == 0:
            out.append(f"    /* U+{start * 256:04X}.. */")
            out += format_decimal(page_slot[start:start + 16], 16, 3, "    ")
        else:
            # Runs of empty pages on one line each, to keep the file short.
            out.append("    " + " ".join("0," for _ in range(16)))
    out += [
        "};",
        "",
        "// Per slot and code point: 0 no cell; 0x01..0x7F a pair base, the number of",
        "// its row in _vel_x0213_pair_bases; 0x80..0x9F a C1 byte; 0x8EA1..0x8EDF",
        "// katakana; a plane-1 cell's two bytes; a plane-2 cell's row byte and its",
        "// cell byte less 0x80, after the lead byte 0x8F.",
        f"const uint16_t _vel_x0213_inverse_cells[{len(slots)}][256] = {{",
    ]
    for number, slot in enumerate(slots):
        pages = [p for p in range(INVERSE_PAGE_COUNT) if page_slot[p] == number]
        title = f"U+{pages[0] * 256:04X}..U+{pages[0] * 256 + 255:04X}" if number else "empty"
        out.append(f"    {{  /* slot {number}: {title} */")
        out += format_values(slot, 8, 4, "        ")
        out.append("    },")
    out += [
        "};",
        "",
        "// Characters that combine with a following mark into one cell: the base's",
        "// own cell, then each mark with the cell of the pair (0 where unused).",
        "// {base, code, {mark, mark}, {pair code, pair code}}.",
        f"const x0213_pair_base _vel_x0213_pair_bases[{len(bases)}] = {{",
    ]
    for number, (base, marks) in enumerate(bases, 1):
        padded = marks + [(0, 0)] * (PAIR_BASE_MARKS - len(marks))
        mark_list = ", ".join(f"0x{m:04X}" for m, _ in padded)
        code_list = ", ".join(f"0x{c:04X}" for _, c in padded)
        out.append(f"    {{0x{base:04X}, 0x{codes[base]:04X}, {{{mark_list}}}, {{{code_list}}}}},"
                   f"  /* {number} */")
    out += [
        "};",
        "",
        "// clang-format on",
        "",
    ]
    return "\n".join(out), len(slots), len(bases)


def compare(path, text):
    """0 when the committed file at path is text, else 1 with a short diff."""
    try:
        with open(path, encoding="ascii") as committed:
            current = committed.read()
    except OSError as error:
        print(f"cannot read {path}: {error}", file=sys.stderr)
        return 1
    if current == text:
        return 0
    diff = difflib.unified_diff(current.splitlines(), text.splitlines(), path, "regenerated",
                                lineterm="", n=1)
    for number, line in enumerate(diff):
        if number == 40:
            print("...", file=sys.stderr)
            break
        print(line, file=sys.stderr)
    print(f"{path} differs from what the generator writes", file=sys.stderr)
    return 1


def write(path, text):
    temporary = path + ".tmp"
    with open(temporary, "w", encoding="ascii", newline="\n") as output:
        output.write(text)
    os.replace(temporary, path)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--charmap", default=DEFAULT_CHARMAP, help="gzip POSIX charmap to read")
    parser.add_argument("--output", default=DEFAULT_OUTPUT, help="decoding tables to write")
    parser.add_argument("--inverse-output", default=DEFAULT_INVERSE_OUTPUT,
                        help="encoding (inverse) tables to write")
    parser.add_argument("--tables", choices=("all", "decoding", "inverse"), default="all",
                        help="which of the two files to write or check")
    parser.add_argument("--check", action="store_true",
                        help="compare with the outputs instead of writing them")
    parser.add_argument("charmap_path", nargs="?", help="same as --charmap")
    args = parser.parse_args(argv)
    charmap_path = args.charmap_path or args.charmap

    try:
        charmap = read_charmap(charmap_path)
    except OSError as error:
        print(f"cannot read charmap {charmap_path}: {error}", file=sys.stderr)
        return EXIT_NO_SOURCE
    except (SourceError, UnicodeDecodeError, ValueError) as error:
        print(f"charmap {charmap_path}: {error}", file=sys.stderr)
        return 1

    for note in charmap.ignored:
        print(f"ignored, outside the tables: {note}", file=sys.stderr)

    problems = []
    tables = build_tables(charmap, problems)
    if not problems:
        check_tables(charmap, tables, problems)
    inverse_text = ""
    if not problems:
        inverse_text, slots, bases = render_inverse(tables, charmap.name, problems)
        if slots != INVERSE_SLOTS or bases != PAIR_BASES:
            problems.append(f"inverse: {slots} page slots and {bases} pair bases, the header "
                            f"declares {INVERSE_SLOTS} and {PAIR_BASES}")
    if problems:
        for problem in problems:
            print(f"check failed: {problem}", file=sys.stderr)
        print("nothing written", file=sys.stderr)
        return 1

    outputs = []
    if args.tables in ("all", "decoding"):
        outputs.append((args.output, render(tables, charmap.name)))
    if args.tables in ("all", "inverse"):
        outputs.append((args.inverse_output, inverse_text))
    if args.check:
        return max(compare(path, text) for path, text in outputs)
    for path, text in outputs:
        write(path, text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
