"""backup and restore: the library has no call for them, so the apprepo command line does them."""

from __future__ import annotations

import os
import shutil
import subprocess
from typing import Optional, Union

from ._errors import RegisterError

PathLike = Union[str, "os.PathLike[str]"]


def run(operation: str, file: PathLike, apprepo: Optional[str]) -> str:
    """Runs `apprepo OPERATION -- FILE`; its report line, or RegisterError with apprepo's reason."""
    program = apprepo or shutil.which("apprepo")
    if program is None:
        raise RegisterError(f"{operation}: the apprepo command is not on the PATH (install apprepo)")
    try:
        done = subprocess.run([program, operation, "--", os.fspath(file)], capture_output=True,
                              text=True, encoding="utf-8", errors="replace", check=False)
    except OSError as error:
        raise RegisterError(f"{operation}: {program} cannot be run: {error}") from error
    if done.returncode != 0:
        reason = done.stderr.strip()
        if reason.startswith("apprepo: "):
            reason = reason[len("apprepo: "):]
        raise RegisterError(f"{operation} {os.fspath(file)}: {reason or 'exit %d' % done.returncode}")
    return done.stdout.strip()
