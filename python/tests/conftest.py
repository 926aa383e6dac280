import os
import sys
from pathlib import Path

import pytest

# The package from this source tree, unless the environment says otherwise.
sys.path.insert(0, str(Path(__file__).resolve().parents[1]))

import vel_iconv  # noqa: E402  (registers the codec)

SAMPLE = Path(os.environ.get("VEL_SAMPLE", Path(__file__).resolve().parents[2] / "data" /
                             "sample.euc-jis-2004.txt"))


def _encoder_available():
    try:
        "\u3042".encode(vel_iconv.NAME)  # ASCII needs no module
        return True
    except LookupError:
        return False


needs_encoder = pytest.mark.skipif(
    not _encoder_available(), reason="no encoder module (UTF-16LE or UTF-8 to EUC-JIS-2004)")


@pytest.fixture(scope="session")
def sample():
    return SAMPLE.read_bytes()
