"""Long input converted in parts side by side: the same text, and errors in the
same places, wherever the parts begin. The sizes that make input long are
made small here, so that a sample of a few KiB is cut into several parts."""

import codecs

import pytest

import vel_iconv
from conftest import needs_encoder
from vel_iconv import _parallel, _storage

NAME = vel_iconv.NAME


@pytest.fixture
def parts(monkeypatch):
    """Four threads, parts of at least 512 bytes; yields a list of what each
    conversion in parts gave (a tuple when all its parts converted)."""
    monkeypatch.setattr(_parallel, "MINIMUM", 2048)
    monkeypatch.setattr(_parallel, "_PART_MINIMUM", 512)
    monkeypatch.setattr(_parallel, "_LOOK_AHEAD", 256)
    monkeypatch.setattr(_parallel, "_idle_processors", lambda: 4)
    convert = _parallel.Pool.convert
    outcomes = []

    def recorded(pool, *arguments):
        outcome = convert(pool, *arguments)
        outcomes.append(outcome if not isinstance(outcome, tuple) else "converted")
        return outcome

    monkeypatch.setattr(_parallel.Pool, "convert", recorded)
    previous = vel_iconv.threads()
    vel_iconv.set_threads(4)
    yield outcomes
    vel_iconv.set_threads(previous)


@pytest.fixture(scope="module")
def body(sample):
    """Text of a few parts, with characters above U+FFFF, that Python's own
    codec decodes alike."""
    return sample * 2


def _boundaries(data):
    """Where the characters of valid EUC-JIS-2004 data begin."""
    places, place = set(), 0
    while place < len(data):
        places.add(place)
        place += {0x8E: 2, 0x8F: 3}.get(data[place], 1 if data[place] < 0x80 else 2)
    return places | {len(data)}


def _around_cuts(data, unit=1):
    """Places just before, at and just after where a part begins, and the end."""
    cuts = [cut // unit for cut in _parallel.cuts(data, unit)[1:]]
    assert len(cuts) == 3
    return sorted({place for cut in cuts for place in (cut - 1, cut, cut + 1)} |
                  {len(data) // unit})


def test_text_in_parts_is_the_text(parts, body):
    bmp = b"".join(line for line in body.splitlines(True)
                   if max(line.decode("euc_jis_2004")) <= "\uffff")
    no_ascii = b"\xa4\xa2\xb4\xc1" * 2000  # no place to cut: one part
    for data in (body, bmp, bmp * 3 + b"".join(body.splitlines(True)[-200:]), no_ascii):
        for errors in ("strict", "replace", "ignore"):
            assert data.decode(NAME, errors) == data.decode("euc_jis_2004")
    assert parts.count("converted") >= 3
    assert _parallel.cuts(no_ascii) == [0]


# A bad sequence, and the length of the strict error it makes.
BAD = [(b"\xff", 1), (b"\x8f\xa2\xa1", 3), (b"\xa4", 1)]


@pytest.mark.parametrize("bad,length", BAD)
def test_errors_in_parts_are_where_they_are_in_one(parts, body, bad, length):
    boundaries = _boundaries(body)
    places = [place for place in _around_cuts(body) if place in boundaries and
              (bad != b"\xa4" or body[place:place + 1] < b"\x80")]  # A4 alone is bad
    assert len(places) >= 4
    for place in places:
        data = body[:place] + bad + body[place:]
        before, after = body[:place].decode("euc_jis_2004"), body[place:].decode("euc_jis_2004")
        with pytest.raises(UnicodeDecodeError) as raised:
            data.decode(NAME)
        assert (raised.value.start, raised.value.end) == (place, place + length), place
        assert data.decode(NAME, "replace") == before + "\ufffd" + after
        assert data.decode(NAME, "ignore") == before + after
        assert data.decode(NAME, "backslashreplace") == before + "".join(
            f"\\x{byte:02x}" for byte in bad) + after
    assert parts  # in parts first


def test_a_cut_character_at_the_end_waits_for_the_next_read(parts, body):
    decoder = codecs.getincrementaldecoder(NAME)()
    assert decoder.decode(body + b"\x8f\xa1") == body.decode("euc_jis_2004")
    assert decoder.decode(b"\xa1") == b"\x8f\xa1\xa1".decode("euc_jis_2004")


@needs_encoder
@pytest.mark.parametrize("in_bmp", [False, True], ids=["above-bmp", "bmp"])
def test_text_encoded_in_parts(parts, body, in_bmp):
    # Text is cut where the str keeps its units: 2 bytes each in the BMP, 4
    # above it. A character without a cell that keeps it so.
    text, no_cell, form, size = body.decode(NAME), "\U0001f600", "utf-32-le", 4
    if in_bmp:
        text = "".join(line for line in text.splitlines(True) if max(line) <= "\uffff") * 2
        no_cell, form, size = "\u0e01", "utf-16-le", 2
        assert len(text) > 4096 and max(text) > "\u00ff"
    assert (_storage.ucs2_units if in_bmp else _storage.ucs4_units)(text) is not None
    assert text.encode(NAME) == text.encode("euc_jis_2004")
    assert "converted" in parts
    units = text.encode(form)
    for unit in _around_cuts(units, size):
        place = len(units[:unit * size].decode(form))
        bad = text[:place] + no_cell + text[place:]
        with pytest.raises(UnicodeEncodeError) as raised:
            bad.encode(NAME)
        assert raised.value.start == place
        assert bad.encode(NAME, "replace") == text[:place].encode(NAME) + b"?" + \
            text[place:].encode(NAME)


@pytest.mark.parametrize("load,count", [(0.3, 4), (6.5, 3), (7.9, 2), (40.0, 1)])
def test_parts_only_for_idle_processors(body, monkeypatch, load, count):
    # Four threads allowed, on a machine of 8 processors under some load.
    monkeypatch.setattr(_parallel, "_PART_MINIMUM", 512)
    monkeypatch.setattr(_parallel, "_threads", 4)
    monkeypatch.setattr(_parallel.os, "cpu_count", lambda: 8)
    monkeypatch.setattr(_parallel.os, "getloadavg", lambda: (load, load, load))
    assert len(_parallel.cuts(body)) == count


def test_thread_count():
    previous = vel_iconv.threads()
    try:
        vel_iconv.set_threads(1)
        assert vel_iconv.threads() == 1
        for wrong in (0, -2, 1.5, "4"):
            with pytest.raises(ValueError):
                vel_iconv.set_threads(wrong)
    finally:
        vel_iconv.set_threads(previous)


def test_a_child_forked_in_the_middle_of_a_conversion_converts(parts, body):
    import os
    import signal
    from vel_iconv import codec
    body.decode(NAME)
    # As if another thread were taking handles for its parts when the fork
    # came: the child has no such thread to let them go.
    with codec._pools_lock:
        pid = os.fork()
        if pid == 0:
            signal.alarm(20)
            os._exit(0 if body.decode(NAME) == body.decode("euc_jis_2004") else 1)
    assert os.waitpid(pid, 0)[1] == 0
