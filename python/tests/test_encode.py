"""Encoding (needs the encoder module): round trips, errors, and the base
character of a pair across calls."""

import codecs
import io

import pytest

import vel_iconv
from conftest import needs_encoder

NAME = vel_iconv.NAME
pytestmark = needs_encoder


def test_sample_round_trips(sample):
    assert sample.decode(NAME).encode(NAME) == sample


# text, index of the strict error, then what replace, ignore and vel-hex give.
ERRORS = [
    # No cell in JIS X 0213.
    ("A\U0001F600B", 1, b"A?B", b"AB", b"ANI--F0NI--9FNI--98NI--80B"),
    # A combining mark with no base to join, and no cell of its own.
    ("\u309a", 0, b"?", b"", b"NI--E3NI--82NI--9A"),
    # A lone surrogate is one character, not three bytes.
    ("A\ud800B", 1, b"A?B", b"AB", b"AIL--EDIL--A0IL--80B"),
]


@pytest.mark.parametrize("text,index,replaced,ignored,hexed", ERRORS)
def test_errors_and_policies(text, index, replaced, ignored, hexed):
    with pytest.raises(UnicodeEncodeError) as raised:
        text.encode(NAME)
    assert (raised.value.start, raised.value.end) == (index, index + 1)
    assert raised.value.encoding == NAME
    assert text.encode(NAME, "replace") == replaced
    assert text.encode(NAME, "ignore") == ignored
    assert text.encode(NAME, "vel-hex") == hexed


# Long text is read where the str keeps its code units (2 or 4 bytes each),
# and the output written into the bytes object itself: errors, policies and a
# base at the end come out as Python's codec has them.
LONG = "\u6f22\u3042" * 10000
WIDE = "\U00020089" * 10000


@pytest.mark.parametrize("text,index", [
    (LONG + "\u0e01" + LONG, 20000),  # no cell
    (LONG + "\ud800" + LONG, 20000),  # a lone surrogate
    (LONG + "\u3042\u309a" + LONG, 20001),  # a mark that joins no base
    (LONG + "\u304b\u309a\u00e9" + LONG + "\u304b", None),  # a pair; a base at the end
    ("\u00e9" * 20000 + "\u3042", None),  # ends in a character of 2-byte units
    ("\u4e02" * 20000 + "\u304b", None),  # three bytes a character: the output grows
    # Strs of 4-byte units, read where they are kept, as UCS-4.
    (WIDE + "\u0e01" + LONG, 10000),  # no cell
    (WIDE + "\U0001f600" + WIDE, 10000),  # no cell above the BMP
    (WIDE + "\udc00" + WIDE, 10000),  # a lone surrogate
    (WIDE + "\u3042\u309a" + LONG, 10001),  # a mark that joins no base
    (WIDE + "\u304b\u309a\u00e6\u0300" + LONG + "\u304b", None),  # pairs; a base at the end
], ids=["no-cell", "lone-surrogate", "lone-mark", "pairs", "latin1-then-kana", "plane2",
        "wide-no-cell", "wide-emoji", "wide-lone-surrogate", "wide-lone-mark", "wide-pairs"])
def test_long_text(text, index):
    if index is None:
        assert text.encode(NAME) == text.encode("euc_jis_2004")
        return
    with pytest.raises(UnicodeEncodeError) as raised:
        text.encode(NAME)
    assert (raised.value.start, raised.value.end) == (index, index + 1)
    for errors in ("replace", "ignore"):
        assert text.encode(NAME, errors) == text.encode("euc_jis_2004", errors)


def test_other_handlers_and_errors_far_into_a_long_text():
    text = "x" * 4095 + "\u304b\u309a" + "\U0001F600" + "y" * 5000 + "\ud800"
    encoded = text.encode(NAME, "backslashreplace")
    assert encoded == b"x" * 4095 + b"\xa4\xf7\\U0001f600" + b"y" * 5000 + b"\\ud800"
    assert text.encode(NAME, "xmlcharrefreplace").endswith(b"y&#55296;")
    with pytest.raises(UnicodeEncodeError) as raised:
        text.encode(NAME)
    assert raised.value.start == 4097


# Text without errors encodes alike under every handler: ASCII (hex groups
# in it are plain text), a pair, a base that ends the text, a NUL.
CLEAN = [("", b""), ("IL--41 NI--8F", b"IL--41 NI--8F"), ("\u304b\u309a", b"\xa4\xf7"),
         ("\u3042\u304b", b"\xa4\xa2\xa4\xab"), ("\x00\u304b\x00", b"\x00\xa4\xab\x00"),
         ("\U00020089\u304b", b"\x8f\xa1\xa1\xa4\xab")]


@pytest.mark.parametrize("text,encoded", CLEAN)
def test_clean_text_encodes_alike_under_every_handler(text, encoded):
    for errors in ("strict", "replace", "ignore", "vel-hex", "backslashreplace",
                   "xmlcharrefreplace", "no-such-handler"):
        assert text.encode(NAME, errors) == encoded, errors
        assert codecs.getincrementalencoder(NAME)(errors).encode(text) == encoded, errors


def test_a_pair_split_between_calls_is_joined_when_the_encoder_holds():
    encoder = vel_iconv.IncrementalEncoder(hold_pairs=True)
    assert encoder.encode("\u304b") == b""  # may be the base of か゚
    assert encoder.encode("\u309a\u304b") == b"\xa4\xf7"
    assert encoder.encode("", final=True) == b"\xa4\xab"
    with pytest.raises(UnicodeEncodeError) as raised:
        vel_iconv.IncrementalEncoder(hold_pairs=True).encode("ab\U0001F600")
    assert raised.value.start == 2


def test_open_writes_the_last_character_too(tmp_path):
    # TextIOWrapper never makes the final call: nothing may stay held.
    path = tmp_path / "out.euc"
    with open(path, "w", encoding=NAME) as file:
        file.write("\u3067\u3059\u304b")  # ですか, ending in a possible base
    assert path.read_bytes() == b"\xa4\xc7\xa4\xb9\xa4\xab"
    with open(path, "w", encoding=NAME, errors="replace") as file:
        file.write("\u304b\U0001F600")
    assert path.read_bytes() == b"\xa4\xab?"


def test_stream_writer_and_default_incremental_encoder_write_everything():
    stream = io.BytesIO()
    writer = codecs.getwriter(NAME)(stream)
    writer.write("A\u3042")
    writer.write("\u304b")
    assert stream.getvalue() == b"A\xa4\xa2\xa4\xab"
    encoder = codecs.getincrementalencoder(NAME)()
    assert encoder.encode("\u304b") + encoder.encode("", final=True) == b"\xa4\xab"
    assert "\x00\u3042\x00".encode(NAME) == b"\x00\xa4\xa2\x00"


def test_every_character_alone_encodes_to_its_cell():
    # One short string per cell, each in one call: a last character that a
    # mark could join is held by the module until the flush call writes it.
    cells = [bytes([row, cell]) for row in range(0xA1, 0xFF) for cell in range(0xA1, 0xFF)]
    cells += [bytes([0x8E, cell]) for cell in range(0xA1, 0xE0)]
    cells += [b"\x8f" + cell for cell in cells[:94 * 94]]
    wrong = []
    for cell in cells:
        try:
            text = cell.decode(NAME)
        except UnicodeDecodeError:
            continue
        if text.encode(NAME) != cell or ("x" + text).encode(NAME) != b"x" + cell:
            wrong.append(cell.hex())
    assert wrong == []


def test_a_shared_encoder_takes_one_call_at_a_time():
    # Long calls release the GIL: threads that share one encoder (and so
    # one handle) must not run its calls at the same time.
    import threading
    encoder = vel_iconv.IncrementalEncoder(hold_pairs=True)
    text = "\u3042\u6f22\u5b57 text \u30ab\u309a\n" * 30000
    expected = text.encode(NAME)
    results = []

    def work():
        results.extend(encoder.encode(text) + encoder.encode("", final=True) == expected
                       for _ in range(4))

    threads = [threading.Thread(target=work) for _ in range(6)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert results == [True] * 24
