"""backup and restore, which run the apprepo command (APPREPO_CLI, else the one on the PATH)."""

import os

import pytest

import vnapprepo
from vnapprepo import App

CLI = os.environ.get("APPREPO_CLI")

# The smallest plain table with one record "abc": a sound table, but of another class.
PLAIN_TABLE = (b"abc\x01\x00\x00\x01\x01\x03\x04\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x01"
               b"\x04\x03\x1d\x00\x00\x00\x06\x00\xab\xab")


@pytest.fixture
def register(prefix):
    return vnapprepo.Register(os.environ.get("VNAPPREPO_LIBRARY"))


def test_backup_and_restore_round_trip(register, tmp_path):
    register.install(App("ed", "1.0", r"C:\Apps\Ed", ext={"Channel": "beta"}))
    copy = tmp_path / "register.bak"
    assert vnapprepo.backup(copy, apprepo=CLI).startswith("backed up 1 application (")
    register.remove("ed")
    register.install(App("calc", "2.0"))
    assert vnapprepo.restore(str(copy), apprepo=CLI).startswith("restored 1 application from ")
    assert register.pids() == ["ed"]
    assert register.ext_values("ed") == {"Channel": "beta"}


@pytest.mark.parametrize("content, reason", [
    (PLAIN_TABLE, "a sound table of the class TBigTable"),
    (b"no table at all, but long enough", "not a sound table file"),
], ids=["another class", "damaged"])
def test_restore_refuses_what_is_no_register(register, tmp_path, content, reason):
    register.install(App("ed", "1.0"))
    bad = tmp_path / "bad.bak"
    bad.write_bytes(content)
    with pytest.raises(vnapprepo.RegisterError, match=reason):
        vnapprepo.restore(bad, apprepo=CLI)
    assert register.pids() == ["ed"]


def test_failures_name_their_cause(prefix, tmp_path):
    with pytest.raises(vnapprepo.RegisterError, match="no register at .* to back up"):
        vnapprepo.backup(tmp_path / "register.bak", apprepo=CLI)
    with pytest.raises(vnapprepo.RegisterError, match="cannot be run"):
        vnapprepo.backup(tmp_path / "register.bak", apprepo=str(tmp_path / "no-such-apprepo"))


def test_dates_come_from_the_change_log(register):
    register.install(App("ed", "1.0"))
    register.update("ed", "1.1", r"C:\Apps\Ed")
    dated = vnapprepo.dates(apprepo=CLI)
    assert set(dated) == {"ed"}
    assert dated["ed"]["installed"].endswith("Z") and dated["ed"]["changed"] >= dated["ed"]["installed"]
