"""The library's exported functions through ctypes, texts as UTF-16 on both sides.

Every function here answers the library's result code together with what it wrote; turning the
codes into exceptions is the caller's (the package's __init__). A library that has the sized
exports gets buffers of the size it asks for; one with only the ten original exports gets
buffers of a fixed capacity, twice the register's longest text (the PID list has no such bound:
4 Mi units hold some 16,000 PIDs of the longest kind).
"""

from __future__ import annotations

import ctypes
import os
import sys
from typing import Callable, List, Optional, Tuple

from ._errors import LibraryNotFoundError

# The environment variable that names the library file to load instead of the installed one.
LIBRARY_VARIABLE = "VNAPPREPO_LIBRARY"
# The library by its SONAME on posix, by its name on Windows (a 32-bit DLL: 32-bit Python only).
POSIX_SONAME = "libVNAppRepo.so.1"
WINDOWS_DLL = "VNAppRepo.dll"

# Capacities, in UTF-16 units with the terminator, of the buffers for the original exports, which
# take none: one text (a version, a path, an extension name or value), the info string (six
# values, each up to five times longer once escaped) and the PID list.
FALLBACK_TEXT_CAPACITY = 1 << 16
FALLBACK_INFO_CAPACITY = 1 << 21
FALLBACK_LIST_CAPACITY = 1 << 22

_WCHAR_SIZE = 2
_ENCODING = "utf-16-le"

_wchar_p = ctypes.c_void_p  # a WCHAR* (the address of a UTF-16 buffer)
_wchar_pp = ctypes.POINTER(ctypes.c_void_p)  # a WCHAR** (the address of the caller's pointer)
_int32 = ctypes.c_int32

# The original exports: name, argument types.
_ORIGINAL = {
    "InstallAppToRepo": (_wchar_p, _wchar_p, _wchar_p, _wchar_pp),
    "UpdateAppRepo": (_wchar_p, _wchar_p, _wchar_p),
    "DeleteAppRepo": (_wchar_p,),
    "QueryAppRepo": (_wchar_p, _wchar_pp, _wchar_pp, _wchar_pp),
    "GetAppRepoPIDList": (_wchar_pp,),
    "SetAppRepoExt": (_wchar_p, _wchar_p, _wchar_p),
    "GetAppRepoExt": (_wchar_p, _wchar_p, _wchar_pp),
    "GetAppRepoExtA": (_wchar_p, _int32, _wchar_pp, _wchar_pp),
    "GetAppRepoExtCount": (_wchar_p, ctypes.POINTER(_int32)),
    "DeleteAppRepoExt": (_wchar_p, _wchar_p),
}

# The sized exports (ordinals 11 to 14), where the library has them: each output buffer is
# followed by its capacity (UTF-16 units, terminator included) and the address of the count the
# library sets to the room its answer takes. A buffer too small is answered with
# SIZED_MORE_DATA, and no buffer is written.
_cap = _int32
_needed = ctypes.POINTER(_int32)
_SIZED = {
    "QueryAppRepoEx": (_wchar_p, _wchar_p, _cap, _needed, _wchar_p, _cap, _needed, _wchar_p, _cap, _needed),
    "GetAppRepoPIDListEx": (_wchar_p, _cap, _needed),
    "GetAppRepoExtEx": (_wchar_p, _wchar_p, _wchar_p, _cap, _needed),
    "GetAppRepoExtAEx": (_wchar_p, _int32, _wchar_p, _cap, _needed, _wchar_p, _cap, _needed),
}
SIZED_MORE_DATA = 234
# WaitAppRepoChangeEx (ordinal 15), where the library has it: waits for the register's next change.
_WAIT = ("WaitAppRepoChangeEx", (ctypes.c_uint32, _wchar_p, _cap, _needed))
WAIT_TIMEOUT = 258
WAIT_FOREVER = 0xFFFFFFFF
# Room for a change log line: every text of one at its longest, escaped.
_WAIT_CAPACITY = 1 << 18
# The first capacity a sized call gets beyond a preset text: most answers fit at once.
_SIZED_FIRST_CAPACITY = 256


def encode(text: str) -> bytes:
    """The text as zero-terminated UTF-16 (the caller has checked it holds no NUL)."""
    return text.encode(_ENCODING) + b"\0\0"


class _Output:
    """A caller's buffer and the pointer variable whose address the library receives."""

    def __init__(self, capacity: int, preset: str = "") -> None:
        self.capacity = capacity
        self.buffer = ctypes.create_string_buffer(capacity * _WCHAR_SIZE)
        if preset:
            data = encode(preset)
            ctypes.memmove(self.buffer, data, len(data))
        self.pointer = ctypes.c_void_p(ctypes.addressof(self.buffer))
        self.needed = _int32(0)

    def address(self) -> "ctypes._Pointer[ctypes.c_void_p]":
        return ctypes.pointer(self.pointer)

    def text(self) -> str:
        # Most texts are short: look for the terminator in a growing prefix, not the whole buffer.
        address, size, length = ctypes.addressof(self.buffer), self.capacity * _WCHAR_SIZE, 4096
        while True:
            length = min(length, size)
            raw = ctypes.string_at(address, length)
            end = raw.find(b"\0\0")
            while end != -1 and end % _WCHAR_SIZE:
                end = raw.find(b"\0\0", end + 1)
            if end != -1:
                return raw[:end].decode(_ENCODING, errors="replace")
            if length == size:
                # Unterminated: the library wrote past what it was given; nothing here can be trusted.
                raise OverflowError("the library wrote more than the buffer holds")
            length *= 4


def _load(path: Optional[str]) -> ctypes.CDLL:
    windows = sys.platform == "win32"
    name = path or os.environ.get(LIBRARY_VARIABLE) or (WINDOWS_DLL if windows else POSIX_SONAME)
    try:
        return ctypes.WinDLL(name) if windows else ctypes.CDLL(name)  # type: ignore[attr-defined]
    except OSError as error:
        raise LibraryNotFoundError(f"the VNAppRepo library could not be loaded from {name!r}: {error}") from error


def _bind(library: ctypes.CDLL, name: str, argtypes: tuple) -> Callable[..., int]:
    function = getattr(library, name)
    function.argtypes = argtypes
    function.restype = _int32
    return function


class Library:
    """One loaded library file and its exports."""

    def __init__(self, path: Optional[str] = None) -> None:
        self.handle = _load(path)
        self.path = path
        try:
            self._f = {name: _bind(self.handle, name, types) for name, types in _ORIGINAL.items()}
        except AttributeError as error:
            raise LibraryNotFoundError(f"not a VNAppRepo library: {error}") from error
        self._sized = {name: _bind(self.handle, name, types)
                       for name, types in _SIZED.items() if hasattr(self.handle, name)}
        self._wait = _bind(self.handle, *_WAIT) if hasattr(self.handle, _WAIT[0]) else None
        self._wait_buffer: Optional[_Output] = None

    @property
    def sized(self) -> bool:
        """Whether every output goes through a sized export (no fixed capacities)."""
        return len(self._sized) == len(_SIZED)

    def _with_outputs(self, sized_name: str, plain_name: str, inputs: tuple,
                      outputs: List[Tuple[int, str]]) -> Tuple[int, List[str]]:
        """Calls the sized export with buffers grown until they fit, or the original one with the
        fixed capacities; outputs holds (fallback capacity, preset text) per buffer."""
        sized = self._sized.get(sized_name)
        if sized is None:
            buffers = [_Output(capacity, preset) for capacity, preset in outputs]
            code = self._f[plain_name](*inputs, *(b.address() for b in buffers))
            return code, [b.text() for b in buffers] if code == 0 else []
        # Room for the preset and a little more; the library says what more it needs.
        capacities = [len(preset) + _SIZED_FIRST_CAPACITY for _, preset in outputs]
        # The texts may grow meanwhile (another process); each round grows to what was asked.
        for _ in range(8):
            buffers = [_Output(capacity, preset) for capacity, (_, preset) in zip(capacities, outputs)]
            arguments: list = list(inputs)
            for b in buffers:
                arguments += [b.pointer, b.capacity, ctypes.byref(b.needed)]
            code = sized(*arguments)
            if code != SIZED_MORE_DATA:
                return code, [b.text() for b in buffers] if code == 0 else []
            capacities = [max(c, b.needed.value) for c, b in zip(capacities, buffers)]
        raise OverflowError("the texts kept growing while they were read")

    @property
    def can_wait(self) -> bool:
        """Whether the library has WaitAppRepoChangeEx."""
        return self._wait is not None

    def wait(self, milliseconds: int) -> Tuple[int, str]:
        """Waits for the next change: 0 and its log line (maybe empty), WAIT_TIMEOUT, or -1.
        Requires: can_wait."""
        assert self._wait is not None
        if self._wait_buffer is None:
            self._wait_buffer = _Output(_WAIT_CAPACITY)
        output = self._wait_buffer
        code = self._wait(milliseconds, output.pointer, output.capacity, ctypes.byref(output.needed))
        if code == SIZED_MORE_DATA:
            # The change happened; only its line did not fit.
            return 0, ""
        return code, output.text() if code == 0 else ""

    def install(self, pid: bytes, version: bytes, path: bytes, info: bytes) -> int:
        info_pointer = ctypes.cast(ctypes.c_char_p(info), ctypes.c_void_p)
        return self._f["InstallAppToRepo"](pid, version, path, ctypes.pointer(info_pointer))

    def update(self, pid: bytes, version: bytes, path: bytes) -> int:
        return self._f["UpdateAppRepo"](pid, version, path)

    def delete(self, pid: bytes) -> int:
        return self._f["DeleteAppRepo"](pid)

    def query(self, pid: bytes, template: str = "") -> Tuple[int, List[str]]:
        return self._with_outputs("QueryAppRepoEx", "QueryAppRepo", (pid,),
                                  [(FALLBACK_TEXT_CAPACITY, ""), (FALLBACK_TEXT_CAPACITY, ""),
                                   (FALLBACK_INFO_CAPACITY, template)])

    def pid_list(self) -> Tuple[int, str]:
        code, texts = self._with_outputs("GetAppRepoPIDListEx", "GetAppRepoPIDList", (),
                                         [(FALLBACK_LIST_CAPACITY, "")])
        return code, texts[0] if texts else ""

    def ext_set(self, pid: bytes, name: bytes, value: bytes) -> int:
        return self._f["SetAppRepoExt"](pid, name, value)

    def ext_get(self, pid: bytes, name: bytes) -> Tuple[int, str]:
        code, texts = self._with_outputs("GetAppRepoExtEx", "GetAppRepoExt", (pid, name),
                                         [(FALLBACK_TEXT_CAPACITY, "")])
        return code, texts[0] if texts else ""

    def ext_at(self, pid: bytes, index: int) -> Tuple[int, str, str]:
        code, texts = self._with_outputs("GetAppRepoExtAEx", "GetAppRepoExtA", (pid, index),
                                         [(FALLBACK_TEXT_CAPACITY, ""), (FALLBACK_TEXT_CAPACITY, "")])
        return (code, texts[0], texts[1]) if texts else (code, "", "")

    def ext_count(self, pid: bytes) -> Tuple[int, int]:
        count = _int32(0)
        code = self._f["GetAppRepoExtCount"](pid, ctypes.byref(count))
        return code, count.value

    def ext_delete(self, pid: bytes, name: bytes) -> int:
        return self._f["DeleteAppRepoExt"](pid, name)
