"""Each test gets a register of its own: VNAPPREPO_PREFIX points at a fresh folder with the
register's folders made, as an installer makes them. VNAPPREPO_LIBRARY names the library under
test (the build's); without it the installed one is used."""

import os
import sys
from pathlib import Path

import pytest

# The package of this source tree, not one installed elsewhere.
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "src"))
import vnapprepo  # noqa: E402


def make_prefix(root: Path) -> Path:
    (root / "drive_c" / "Varnolt" / "Common").mkdir(parents=True)
    return root


@pytest.fixture
def prefix(tmp_path, monkeypatch):
    folder = make_prefix(tmp_path / "prefix")
    monkeypatch.setenv("VNAPPREPO_PREFIX", str(folder))
    return folder


@pytest.fixture(params=["sized", "fixed buffers"])
def register(request, prefix):
    """The register through the library, once through its sized exports (where it has them) and
    once through the original exports with the fixed buffers."""
    register = vnapprepo.Register(os.environ.get("VNAPPREPO_LIBRARY"))
    if request.param == "sized":
        if not register.sized:
            pytest.skip("the library has no sized exports")
    else:
        register._library._sized = {}
    return register
