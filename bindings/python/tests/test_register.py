import ctypes
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import vnapprepo
from vnapprepo import App

FULL = App("ed", "1.0", r"C:\Apps\Ed", name="Editor", main=r"C:\Apps\Ed\ed.exe", exccmd="ed --run",
           svc_id="EdSvc", svc_bin=r"C:\Apps\Ed\svc.exe", event_plan="daily")


@pytest.mark.parametrize("app", [
    FULL,
    App("bare"),
    # The separators inside values are escaped on the way in and back out.
    App("sep", "1;2=3", "a;b", name="x=y;z", exccmd="run &amp; = ; done"),
    App("ünï", "1.0-ß", "C:\\Prog\\é", name="𝄞 Clef", main="主程序"),
    App("Ed"),  # another application than "ed": PIDs match case-sensitively
], ids=["full", "bare", "separators", "unicode", "case"])
def test_install_query_round_trip(register, app):
    register.install(app)
    assert register.query(app.pid) == app


def test_win_drive_is_expanded_where_the_library_expands_it(register):
    register.install(App("wd", "1", "%WinDrive%Apps\\W", main="%windrive%Apps\\W\\w.exe",
                         svc_bin="%WINDRIVE%s.exe", exccmd="%WinDrive%kept"))
    app = register.query("wd")
    drive = vnapprepo.windows_drive()
    assert (app.path, app.main, app.svc_bin, app.exccmd) == (
        drive + "Apps\\W", drive + "Apps\\W\\w.exe", drive + "s.exe", "%WinDrive%kept")
    assert vnapprepo.expand_win_drive("%WinDrive%Apps\\W") == app.path


def test_install_overwrites_every_field_and_keeps_extension_values(register):
    register.install(App("ed", "1", "p", name="Old", main="m", ext={"Channel": "beta"}))
    register.install(App("ed", "2", "q", name="New"))
    assert register.pids() == ["ed"]
    assert register.query("ed") == App("ed", "2", "q", name="New", ext={"Channel": "beta"})


def test_pids_most_recent_first(register):
    assert register.pids() == []
    for pid in ("A", "B", "C"):
        register.install(App(pid))
    assert register.pids() == ["C", "B", "A"]
    register.remove("B")
    assert register.pids() == ["C", "A"]
    assert [app.pid for app in register.applications()] == ["C", "A"]


def test_update_and_remove(register):
    register.install(FULL)
    register.update("ed", "1.1", "%WinDrive%New")
    assert register.query("ed") == App(**{**FULL.as_dict(), "version": "1.1",
                                          "path": vnapprepo.windows_drive() + "New"})
    register.remove("ed")
    assert register.query("ed") is None


@pytest.mark.parametrize("call", [
    lambda r: r.update("ghost", "1", "p"),
    lambda r: r.remove("ghost"),
    lambda r: r.ext_get("ghost", "Color"),
    lambda r: r.ext_set("ghost", "Color", "red"),
    lambda r: r.ext_clear("ghost", "Color"),
    lambda r: r.ext_names("ghost"),
], ids=["update", "remove", "ext_get", "ext_set", "ext_clear", "ext_names"])
def test_unknown_pid_raises_naming_it(register, call):
    register.install(App("ed"))
    with pytest.raises(vnapprepo.NoSuchPIDError, match="'ghost'") as raised:
        call(register)
    assert raised.value.pid == "ghost"
    assert isinstance(raised.value, LookupError)


def test_extension_values(register):
    register.install(App("ed"))
    register.install(App("vi"))
    with pytest.raises(vnapprepo.NoSuchFieldError, match="'Color'"):
        register.ext_get("ed", "Color")
    register.ext_set("ed", "Color", "red = ; &")
    register.ext_set("ed", "Size", "10")
    assert register.ext_get("ed", "color") == "red = ; &"  # names match without regard to case
    assert register.ext_values("ed") == {"Color": "red = ; &", "Size": "10"}
    # A field belongs to every application; its value is the application's own.
    assert register.ext_names("vi") == ["Color", "Size"]
    assert register.ext_get("vi", "Color") == ""
    register.ext_clear("ed", "Color")
    assert register.ext_values("ed") == {"Color": "", "Size": "10"}
    assert register.query("ed").ext == {"Color": "", "Size": "10"}
    with pytest.raises(vnapprepo.NoSuchFieldError):
        register.ext_clear("ed", "Never")


def test_extension_field_defined_even_for_an_unknown_pid(register):
    register.install(App("ed"))
    with pytest.raises(vnapprepo.NoSuchPIDError):
        register.ext_set("ghost", "Late", "x")
    assert register.ext_names("ed") == ["Late"]


def test_extension_fields_run_out(register):
    register.install(App("ed"))
    # Nine fields of the register's own and at most 63 in all.
    for number in range(54):
        register.ext_set("ed", f"f{number}", str(number))
    with pytest.raises(vnapprepo.NoSuchFieldError, match="cannot be made"):
        register.ext_set("ed", "one_too_many", "x")
    assert len(register.ext_values("ed")) == 54


def test_longest_texts_read_back(register):
    v = vnapprepo
    longest = App("p" * v.MAX_PID_LENGTH, "v" * v.MAX_VERSION_LENGTH,
                  # Measured once "%WinDrive%" is replaced: longer as given.
                  "%WinDrive%" + "a" * (v.MAX_PATH_LENGTH - len(v.windows_drive())),
                  # Each ";" becomes five characters in the info string.
                  name=";" * v.MAX_VALUE_LENGTH, svc_bin="b" * v.MAX_VALUE_LENGTH,
                  ext={"e" * v.MAX_EXT_NAME_LENGTH: "x" * v.MAX_EXT_VALUE_LENGTH})
    register.install(longest)
    assert register.query(longest.pid) == App(**{**longest.as_dict(), "path": v.expand_win_drive(longest.path)})
    many = [f"app-{number:04}" for number in range(300)]
    for pid in many:
        register.install(App(pid))
    assert register.pids() == many[::-1] + [longest.pid]


# Each call with bad input raises before anything reaches the register.
BAD_INPUT = [
    ("pid None", lambda r: r.query(None), TypeError, "must be a str"),
    ("pid int", lambda r: r.remove(7), TypeError, "must be a str"),
    ("pid bytes", lambda r: r.install(App(b"ed")), TypeError, "must be a str"),
    ("pid empty", lambda r: r.query(""), vnapprepo.InvalidTextError, "empty"),
    ("pid separator", lambda r: r.install(App("a;b")), vnapprepo.InvalidTextError, "';'"),
    ("pid separator at end", lambda r: r.update("ab;", "1", "p"), vnapprepo.InvalidTextError, "';'"),
    ("pid NUL", lambda r: r.install(App("a\0b")), vnapprepo.InvalidTextError, "NUL"),
    ("pid too long", lambda r: r.install(App("p" * (vnapprepo.MAX_PID_LENGTH + 1))),
     vnapprepo.InvalidTextError, "longer than"),
    ("version too long", lambda r: r.install(App("ed", "v" * (vnapprepo.MAX_VERSION_LENGTH + 1))),
     vnapprepo.InvalidTextError, "longer than"),
    ("path too long", lambda r: r.update("ed", "1", "p" * (vnapprepo.MAX_PATH_LENGTH + 1)),
     vnapprepo.InvalidTextError, "longer than"),
    ("non-BMP counts twice", lambda r: r.install(App("ed", "1", "𝄞" * (vnapprepo.MAX_PATH_LENGTH // 2 + 1))),
     vnapprepo.InvalidTextError, "longer than"),
    ("Main too long", lambda r: r.install(App("ed", main="m" * (vnapprepo.MAX_VALUE_LENGTH + 1))),
     vnapprepo.InvalidTextError, "Main is longer"),
    ("value too long", lambda r: r.install(App("ed", event_plan="e" * (vnapprepo.MAX_VALUE_LENGTH + 1))),
     vnapprepo.InvalidTextError, "EventPlan is longer"),
    ("ext name too long", lambda r: r.ext_set("ed", "n" * (vnapprepo.MAX_EXT_NAME_LENGTH + 1), "x"),
     vnapprepo.InvalidTextError, "longer than"),
    ("ext value too long", lambda r: r.ext_set("ed", "Color", "x" * (vnapprepo.MAX_EXT_VALUE_LENGTH + 1)),
     vnapprepo.InvalidTextError, "longer than"),
    ("lone surrogate", lambda r: r.install(App("ed", "\ud800")), vnapprepo.InvalidTextError, "Unicode"),
    ("version int", lambda r: r.install(App("ed", 1)), TypeError, "version"),
    ("path None", lambda r: r.update("ed", "1", None), TypeError, "path"),
    ("info value None", lambda r: r.install(App("ed", name=None)), TypeError, "Name"),
    ("not an App", lambda r: r.install({"pid": "ed"}), TypeError, "App"),
    ("ext name hyphen", lambda r: r.ext_set("ed", "a-b", "x"), vnapprepo.InvalidTextError, "letters"),
    ("ext name empty", lambda r: r.ext_get("ed", ""), vnapprepo.InvalidTextError, "letters"),
    ("ext name non-ASCII", lambda r: r.ext_set("ed", "Größe", "x"), vnapprepo.InvalidTextError, "letters"),
    ("ext name int", lambda r: r.ext_set("ed", 1, "x"), TypeError, "extension name"),
    ("ext value None", lambda r: r.ext_set("ed", "Color", None), TypeError, "Color"),
    ("ext in App", lambda r: r.install(App("ed", ext={"bad name": "x"})), vnapprepo.InvalidTextError, "letters"),
]


@pytest.mark.parametrize("call,error,message", [case[1:] for case in BAD_INPUT], ids=[case[0] for case in BAD_INPUT])
def test_bad_input_is_refused_before_the_register(register, prefix, call, error, message):
    with pytest.raises(error, match=message):
        call(register)
    assert not (prefix / "drive_c" / "Varnolt" / "Common" / "AppRepo.info").exists()


@pytest.mark.parametrize("call", [
    lambda r: r.pids(), lambda r: r.query("ed"), lambda r: r.install(App("ed")),
    lambda r: r.ext_set("ed", "Color", "x"),
], ids=["pids", "query", "install", "ext_set"])
def test_register_that_cannot_be_used(register, tmp_path, monkeypatch, call):
    # No folders: the library creates none, so there is no register to use.
    monkeypatch.setenv("VNAPPREPO_PREFIX", str(tmp_path / "nowhere"))
    with pytest.raises(vnapprepo.NotAccessibleError, match="could not be used"):
        call(register)


def test_library_that_cannot_be_loaded(tmp_path):
    with pytest.raises(vnapprepo.LibraryNotFoundError, match="could not be loaded"):
        vnapprepo.Register(str(tmp_path / "libVNAppRepo.so.1"))
    # A shared library, but not ours.
    with pytest.raises(vnapprepo.LibraryNotFoundError, match="not a VNAppRepo library"):
        vnapprepo.Register("libm.so.6")


def test_module_functions_use_the_default_register(prefix):
    vnapprepo.install(App("ed", "1", ext={"Color": "red"}))
    vnapprepo.update("ed", "2", "p")
    vnapprepo.ext_set("ed", "Size", "3")
    assert vnapprepo.pids() == ["ed"]
    assert vnapprepo.ext_get("ed", "Color") == "red"
    assert vnapprepo.ext_names("ed") == ["Color", "Size"]
    vnapprepo.ext_clear("ed", "Color")
    assert vnapprepo.query("ed") == App("ed", "2", "p", ext={"Color": "", "Size": "3"})
    assert vnapprepo.applications() == [vnapprepo.query("ed")]
    vnapprepo.remove("ed")
    assert vnapprepo.query("ed") is None


def test_pip_installs_the_package(tmp_path, prefix):
    """pip install of the source folder gives a package that works from anywhere."""
    # A copy, so that the build leaves nothing in the source folder.
    source = shutil.copytree(Path(__file__).resolve().parents[1], tmp_path / "source",
                             ignore=shutil.ignore_patterns("__pycache__", "build", "*.egg-info"))
    site = tmp_path / "site"
    # The system's setuptools builds it: no package index is needed.
    subprocess.run([sys.executable, "-m", "pip", "install", "--quiet", "--no-build-isolation", "--no-index",
                    "--no-deps", "--target", str(site), str(source)], check=True, cwd=tmp_path)
    program = "import vnapprepo; vnapprepo.install(vnapprepo.App('ed', '1')); print(vnapprepo.__file__, vnapprepo.pids())"
    result = subprocess.run([sys.executable, "-c", program], env={**os.environ, "PYTHONPATH": str(site)},
                            cwd=tmp_path, capture_output=True, text=True, check=True)
    assert result.stdout == f"{site / 'vnapprepo' / '__init__.py'} ['ed']\n"
    assert (site / "vnapprepo" / "py.typed").exists()


def test_sized_export_is_asked_again_with_the_size_it_reported(prefix):
    register = vnapprepo.Register(os.environ.get("VNAPPREPO_LIBRARY"))
    text = ("p" * 300 + ";") * 3
    capacities = []

    def pid_list(buffer, capacity, needed):
        capacities.append(capacity)
        needed._obj.value = len(text) + 1
        if capacity < len(text) + 1:
            return vnapprepo._library.SIZED_MORE_DATA
        data = vnapprepo._library.encode(text)
        ctypes.memmove(buffer.value, data, len(data))
        return 0

    register._library._sized = {"GetAppRepoPIDListEx": pid_list}
    assert register.pids() == ["p" * 300] * 3
    assert capacities == [256, len(text) + 1]


def test_watch_sees_another_process_change_and_ends_on_its_timeout(prefix):
    register = vnapprepo.Register(os.environ.get("VNAPPREPO_LIBRARY"))
    if not register._library.can_wait:
        pytest.skip("the library has no WaitAppRepoChangeEx")
    register.install(App("ed", "1"))
    assert list(register.watch(timeout=0.05)) == []
    # Another process changes the register once this one waits.
    other = subprocess.Popen([sys.executable, "-c",
                              "import time, vnapprepo; time.sleep(0.3); vnapprepo.update('ed', '2', 'p')"],
                             env={**os.environ, "PYTHONPATH": str(Path(vnapprepo.__file__).parents[1])})
    changes = register.watch(timeout=30)
    entry = next(changes)
    assert other.wait(30) == 0
    assert (entry["action"], entry["pid"], entry["old"], entry["new"]) == ("update", "ed", "1", "2")
    assert set(entry["user"]) >= {"name"} and entry["program"]["pid"] == other.pid
