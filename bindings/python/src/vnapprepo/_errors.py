"""What the register's calls raise; each names its cause."""

from __future__ import annotations


class RegisterError(Exception):
    """Any failure of the register (bad input aside, which raises TypeError or InvalidTextError)."""


class LibraryNotFoundError(RegisterError, OSError):
    """The VNAppRepo library could not be loaded (not installed, or VNAPPREPO_LIBRARY is wrong)."""


class NotAccessibleError(RegisterError):
    """The register could not be used; nothing was read or changed."""

    def __init__(self, operation: str) -> None:
        super().__init__(
            f"the register could not be used for {operation} (held by another process for too long, "
            "not a valid register file, or its folder missing or not writable); nothing was read or changed")
        self.operation = operation


class NoSuchPIDError(RegisterError, LookupError):
    """No application is registered under the PID."""

    def __init__(self, pid: str) -> None:
        super().__init__(f"no application is registered under the PID {pid!r}")
        self.pid = pid


class NoSuchFieldError(RegisterError, LookupError):
    """The extension field is not defined (or the name cannot be one)."""

    def __init__(self, name: str, reason: str = "is not defined") -> None:
        super().__init__(f"the extension field {name!r} {reason}")
        self.name = name


class InvalidTextError(RegisterError, ValueError):
    """A text the register cannot take: a bad PID or extension name, a NUL, or too long."""
