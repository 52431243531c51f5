"""The machine's register of installed applications, through libVNAppRepo.

    import vnapprepo
    vnapprepo.install(vnapprepo.App("ed", "1.0", r"C:\\Apps\\Ed", name="Editor", ext={"Channel": "beta"}))
    app = vnapprepo.query("ed")          # an App, or None when "ed" is not registered
    vnapprepo.update("ed", "1.1", app.path)
    vnapprepo.pids()                     # most recently registered first
    vnapprepo.remove("ed")
    vnapprepo.backup("register.bak")     # through the apprepo command, as restore

Every call opens the register, does its work and closes it again. Failures raise a subclass of
RegisterError that names the cause; a text of the wrong type raises TypeError. The library is
found by its SONAME (libVNAppRepo.so.1; VNAppRepo.dll on Windows) unless VNAPPREPO_LIBRARY names a
file, or a Register is made with a path of its own.
"""

from __future__ import annotations

import dataclasses
import json
import re
import sys
import threading
from typing import Dict, Iterator, List, Mapping, Optional

from . import _command, _library
from ._errors import (InvalidTextError, LibraryNotFoundError, NoSuchFieldError, NoSuchPIDError,
                      NotAccessibleError, RegisterError)

__all__ = [
    "App", "Register", "INFO_NAMES", "MAX_PID_LENGTH", "MAX_VERSION_LENGTH", "MAX_PATH_LENGTH",
    "MAX_VALUE_LENGTH", "MAX_EXT_NAME_LENGTH", "MAX_EXT_VALUE_LENGTH",
    "RegisterError", "LibraryNotFoundError", "NotAccessibleError", "NoSuchPIDError",
    "NoSuchFieldError", "InvalidTextError",
    "query", "install", "update", "remove", "pids", "applications",
    "ext_get", "ext_set", "ext_clear", "ext_names", "ext_values",
    "windows_drive", "expand_win_drive", "watch", "backup", "restore", "dates",
]
__version__ = "1.0"

# The info string's names, in the order the library writes them, and the App attribute of each.
INFO_NAMES = {"Name": "name", "Main": "main", "Exccmd": "exccmd", "SvcID": "svc_id",
              "SvcBin": "svc_bin", "EventPlan": "event_plan"}
# The longest texts the register keeps, in UTF-16 units (the library's VNAPPREPO_MAX_*_LENGTH;
# a path, Main and SvcBin measured with "%WinDrive%" replaced). The library refuses a longer one
# with the answer it gives for a register it cannot use, so they are refused here first.
MAX_PID_LENGTH = 255
MAX_VERSION_LENGTH = 255
MAX_PATH_LENGTH = 32767
MAX_VALUE_LENGTH = 32767
MAX_EXT_NAME_LENGTH = 251  # the field's name without "ext_"
MAX_EXT_VALUE_LENGTH = 32767
# A PID to look up or remove may be longer: an older library stored any.
_MAX_LOOKUP_LENGTH = _library.FALLBACK_TEXT_CAPACITY - 1

# Separates the pairs of an info string and the PIDs of the list; never part of a PID.
_PAIR_SEPARATOR = ";"
_VALUE_SEPARATOR = "="
# How the separators are written inside an info value.
_ESCAPES = (("=", "&eq%"), (";", "&lim%"))
_EXT_PREFIX = "ext_"
# The info names whose values the library stores with "%WinDrive%" replaced.
_EXPANDED = ("Main", "SvcBin")
_EXT_NAME = re.compile(r"[A-Za-z0-9_]+\Z")
_WIN_DRIVE = re.compile(re.escape("%WinDrive%"), re.IGNORECASE)


@dataclasses.dataclass(frozen=True)
class App:
    """One registered application: its nine fields and its extension values (name to value)."""

    pid: str
    version: str = ""
    path: str = ""
    name: str = ""
    main: str = ""
    exccmd: str = ""
    svc_id: str = ""
    svc_bin: str = ""
    event_plan: str = ""
    ext: Mapping[str, str] = dataclasses.field(default_factory=dict)

    def info(self) -> str:
        """The info string InstallAppToRepo reads the six descriptive values from."""
        return "".join(f"{label}{_VALUE_SEPARATOR}{_escape(getattr(self, attribute))}{_PAIR_SEPARATOR}"
                       for label, attribute in INFO_NAMES.items())

    def as_dict(self) -> Dict[str, object]:
        """The application as plain data (for JSON)."""
        values: Dict[str, object] = {field.name: getattr(self, field.name) for field in dataclasses.fields(self)}
        values["ext"] = dict(self.ext)
        return values


def _escape(value: str) -> str:
    for character, escape in _ESCAPES:
        value = value.replace(character, escape)
    return value


def _unescape(value: str) -> str:
    for character, escape in _ESCAPES:
        value = value.replace(escape, character)
    return value


def _info_values(info: str) -> Dict[str, str]:
    """The unescaped values of the six names in an info string the library wrote."""
    values: Dict[str, str] = {}
    for pair in info.split(_PAIR_SEPARATOR):
        label, separator, value = pair.partition(_VALUE_SEPARATOR)
        if separator and label in INFO_NAMES and label not in values:
            values[label] = _unescape(value)
    return values


def _units(text: str) -> int:
    return len(text) + sum(1 for character in text if ord(character) > 0xFFFF)


def _text(value: object, what: str, limit: int, expanded: bool = False) -> bytes:
    """The text as the library takes it, after the checks every text gets."""
    if not isinstance(value, str):
        raise TypeError(f"{what} must be a str, not {type(value).__name__}")
    if "\0" in value:
        raise InvalidTextError(f"{what} contains a NUL character, which would end it early")
    try:
        encoded = _library.encode(value)
    except UnicodeEncodeError as error:
        raise InvalidTextError(f"{what} is not valid Unicode text: {error.reason}") from None
    if _units(expand_win_drive(value) if expanded else value) > limit:
        raise InvalidTextError(f"{what} is longer than the register keeps ({limit} UTF-16 units)")
    return encoded


def _pid(pid: object, stored: bool = True) -> bytes:
    encoded = _text(pid, "the PID", MAX_PID_LENGTH if stored else _MAX_LOOKUP_LENGTH)
    if pid == "":
        raise InvalidTextError("the PID is empty")
    if _PAIR_SEPARATOR in pid:  # type: ignore[operator]
        raise InvalidTextError(f"the PID {pid!r} contains {_PAIR_SEPARATOR!r}, which separates PIDs in the list")
    return encoded


def _ext_name(name: object) -> bytes:
    encoded = _text(name, "the extension name", MAX_EXT_NAME_LENGTH)
    if not _EXT_NAME.match(name):  # type: ignore[arg-type]
        raise InvalidTextError(f"the extension name {name!r} must be ASCII letters, digits and '_' (and not empty)")
    return encoded


def windows_drive() -> str:
    """The root of the Windows drive that "%WinDrive%" stands for (C:\\ on posix)."""
    if sys.platform != "win32":
        return "C:\\"
    import ctypes
    buffer = ctypes.create_unicode_buffer(261)
    ctypes.windll.kernel32.GetWindowsDirectoryW(buffer, len(buffer))  # type: ignore[attr-defined]
    directory = buffer.value
    if directory[1:2] == ":":
        drive = directory[:2]
    elif directory.startswith("\\\\"):
        share_end = directory.find("\\", directory.find("\\", 2) + 1)
        drive = directory if share_end == -1 else directory[:share_end]
    else:
        drive = ""
    return drive if drive.endswith("\\") else drive + "\\"


def expand_win_drive(text: str) -> str:
    """The text as the library stores a path: every "%WinDrive%" (any case) replaced by the drive."""
    drive = windows_drive()
    return _WIN_DRIVE.sub(lambda _: drive, text)


class Register:
    """The register through one library file (None: VNAPPREPO_LIBRARY, else the SONAME)."""

    def __init__(self, library_path: Optional[str] = None) -> None:
        self._library = _library.Library(library_path)

    @property
    def sized(self) -> bool:
        """Whether the library has the sized exports (texts of any length are read back)."""
        return self._library.sized

    @staticmethod
    def _check(code: int, operation: str, pid: str = "", name: str = "") -> None:
        if code == 0:
            return
        if code == -1:
            raise NotAccessibleError(operation)
        if code == 1:
            raise NoSuchPIDError(pid)
        if code == 2:
            raise NoSuchFieldError(name)
        raise RegisterError(f"{operation}: the library answered {code}")

    def query(self, pid: str) -> Optional[App]:
        """The application registered under the PID with its extension values, or None."""
        code, texts = self._library.query(_pid(pid, stored=False))
        if code == 1:
            return None
        self._check(code, "query", pid)
        version, path, info = texts
        try:
            ext = self.ext_values(pid)
        except NoSuchPIDError:
            return None  # removed by another process in between
        values = _info_values(info)
        return App(pid, version, path, ext=ext,
                   **{attribute: values.get(label, "") for label, attribute in INFO_NAMES.items()})

    def install(self, app: App) -> None:
        """Registers the application, or overwrites its nine fields; then sets its extension
        values (values of other extension fields stay as they are)."""
        if not isinstance(app, App):
            raise TypeError(f"install takes an App, not {type(app).__name__}")
        pid = _pid(app.pid)
        version = _text(app.version, "the version", MAX_VERSION_LENGTH)
        path = _text(app.path, "the path", MAX_PATH_LENGTH, expanded=True)
        for label, attribute in INFO_NAMES.items():
            _text(getattr(app, attribute), f"the value of {label}", MAX_VALUE_LENGTH, expanded=label in _EXPANDED)
        # Escaping lengthens a value; what the register keeps is the unescaped one, checked above.
        info = _library.encode(app.info())
        ext = [(name, _ext_name(name), _text(value, f"the value of extension {name!r}", MAX_EXT_VALUE_LENGTH))
               for name, value in app.ext.items()]
        self._check(self._library.install(pid, version, path, info), "install", app.pid)
        for name, encoded_name, encoded_value in ext:
            self._ext_set(app.pid, pid, name, encoded_name, encoded_value)

    def update(self, pid: str, version: str, path: str) -> None:
        """Changes the version and path of a registered application."""
        encoded = _pid(pid)
        code = self._library.update(encoded, _text(version, "the version", MAX_VERSION_LENGTH),
                                    _text(path, "the path", MAX_PATH_LENGTH, expanded=True))
        self._check(code, "update", pid)

    def remove(self, pid: str) -> None:
        """Removes the application and its extension values."""
        self._check(self._library.delete(_pid(pid, stored=False)), "remove", pid)

    def pids(self) -> List[str]:
        """Every registered PID, most recently registered first."""
        code, text = self._library.pid_list()
        self._check(code, "pids")
        return text.split(_PAIR_SEPARATOR)[:-1] if text else []

    def applications(self) -> List[App]:
        """Every registered application, most recently registered first."""
        found = (self.query(pid) for pid in self.pids())
        return [app for app in found if app is not None]

    def ext_get(self, pid: str, name: str) -> str:
        """The application's value of the extension field."""
        code, value = self._library.ext_get(_pid(pid, stored=False), _ext_name(name))
        self._check(code, "ext_get", pid, name)
        return value

    def ext_set(self, pid: str, name: str, value: str) -> None:
        """Sets the value, defining the extension field (for every application) first."""
        encoded = _pid(pid)
        self._ext_set(pid, encoded, name, _ext_name(name),
                      _text(value, f"the value of extension {name!r}", MAX_EXT_VALUE_LENGTH))

    def _ext_set(self, pid: str, encoded_pid: bytes, name: str, encoded_name: bytes, value: bytes) -> None:
        code = self._library.ext_set(encoded_pid, encoded_name, value)
        if code == 2:
            raise NoSuchFieldError(name, "cannot be made (a register holds at most 54 extension fields)")
        self._check(code, "ext_set", pid, name)

    def ext_clear(self, pid: str, name: str) -> None:
        """Empties the application's value; the field stays defined."""
        self._check(self._library.ext_delete(_pid(pid), _ext_name(name)), "ext_clear", pid, name)

    def ext_names(self, pid: str) -> List[str]:
        """The extension fields' names (without "ext_"), the same for every application."""
        return list(self.ext_values(pid))

    def ext_values(self, pid: str) -> Dict[str, str]:
        """The application's value of every extension field, by name (without "ext_")."""
        encoded = _pid(pid, stored=False)
        code, count = self._library.ext_count(encoded)
        self._check(code, "ext_values", pid)
        values: Dict[str, str] = {}
        for index in range(count):
            code, name, value = self._library.ext_at(encoded, index)
            self._check(code, "ext_values", pid, str(index))
            values[name[len(_EXT_PREFIX):] if name[:len(_EXT_PREFIX)].lower() == _EXT_PREFIX else name] = value
        return values


    def watch(self, timeout: Optional[float] = None) -> Iterator[Dict[str, object]]:
        """Each change of the register as it is committed, by any program: its change log entry
        as a dict (time, action, pid, old, new, field, user, program; empty when the log has no
        line for it). Woken by the system's notification of changes, never by polling. Ends when
        timeout seconds pass without a change (None: never). Each step waits afresh: a change
        committed while the caller is between two steps is not seen (apprepo watch follows the
        log itself and misses none). Raises NotAccessibleError when the register's folder cannot be
        watched, RegisterError when the library cannot wait (older than ordinal 15)."""
        if not self._library.can_wait:
            raise RegisterError("watch: the library has no WaitAppRepoChangeEx")
        milliseconds = _library.WAIT_FOREVER if timeout is None else max(0, min(int(timeout * 1000),
                                                                                 _library.WAIT_FOREVER - 1))
        while True:
            code, line = self._library.wait(milliseconds)
            if code == _library.WAIT_TIMEOUT:
                return
            self._check(code, "watch")
            try:
                entry = json.loads(line) if line else {}
            except ValueError:
                entry = {}
            yield entry if isinstance(entry, dict) else {}


_default: Optional[Register] = None
_default_lock = threading.Lock()


def _register() -> Register:
    global _default
    with _default_lock:
        if _default is None:
            _default = Register()
        return _default


def query(pid: str) -> Optional[App]:
    """The application registered under the PID, or None."""
    return _register().query(pid)


def install(app: App) -> None:
    """Registers the application or overwrites its fields; sets its extension values."""
    _register().install(app)


def update(pid: str, version: str, path: str) -> None:
    """Changes the version and path of a registered application."""
    _register().update(pid, version, path)


def remove(pid: str) -> None:
    """Removes the application and its extension values."""
    _register().remove(pid)


def pids() -> List[str]:
    """Every registered PID, most recently registered first."""
    return _register().pids()


def applications() -> List[App]:
    """Every registered application, most recently registered first."""
    return _register().applications()


def ext_get(pid: str, name: str) -> str:
    """The application's value of the extension field."""
    return _register().ext_get(pid, name)


def ext_set(pid: str, name: str, value: str) -> None:
    """Sets the application's value of the extension field, defining the field first."""
    _register().ext_set(pid, name, value)


def ext_clear(pid: str, name: str) -> None:
    """Empties the application's value of the extension field."""
    _register().ext_clear(pid, name)


def ext_names(pid: str) -> List[str]:
    """The names of the extension fields (without "ext_")."""
    return _register().ext_names(pid)


def ext_values(pid: str) -> Dict[str, str]:
    """The application's extension values by name (without "ext_")."""
    return _register().ext_values(pid)


def watch(timeout: Optional[float] = None) -> Iterator[Dict[str, object]]:
    """Register.watch on the default register."""
    return _register().watch(timeout)


def backup(file: _command.PathLike, apprepo: Optional[str] = None) -> str:
    """Copies the register to the file as one state a change left (`apprepo backup`); apprepo's
    report. apprepo is the command to run (default: the one on the PATH)."""
    return _command.run("backup", file, apprepo)


def dates(apprepo: Optional[str] = None) -> Dict[str, Dict[str, str]]:
    """The dates the change log knows, by PID: {"installed": ..., "changed": ...} in UTC, from
    `apprepo list`; an application registered before the log existed is left out."""
    return _command.dates(apprepo)


def restore(file: _command.PathLike, apprepo: Optional[str] = None) -> str:
    """Puts the register back from a backup in one step, after checking it (`apprepo restore`);
    apprepo's report. A damaged file, or one that is no register, raises RegisterError naming why."""
    return _command.run("restore", file, apprepo)
