"""backup, restore and the dates of the change log: the library has no call for them, so the apprepo
command line does them."""

from __future__ import annotations

import os
import shutil
import subprocess
from typing import Dict, List, Optional, Union

from ._errors import RegisterError

PathLike = Union[str, "os.PathLike[str]"]


def _apprepo(arguments: List[str], what: str, apprepo: Optional[str]) -> str:
    """Runs apprepo with the arguments; its output, or RegisterError with apprepo's reason."""
    program = apprepo or shutil.which("apprepo")
    if program is None:
        raise RegisterError(f"{what}: the apprepo command is not on the PATH (install apprepo)")
    try:
        done = subprocess.run([program] + arguments, capture_output=True,
                              text=True, encoding="utf-8", errors="replace", check=False)
    except OSError as error:
        raise RegisterError(f"{what}: {program} cannot be run: {error}") from error
    if done.returncode != 0:
        reason = done.stderr.strip()
        if reason.startswith("apprepo: "):
            reason = reason[len("apprepo: "):]
        raise RegisterError(f"{what}: {reason or 'exit %d' % done.returncode}")
    return done.stdout


def run(operation: str, file: PathLike, apprepo: Optional[str]) -> str:
    """Runs `apprepo OPERATION -- FILE`; its report line, or RegisterError with apprepo's reason."""
    return _apprepo([operation, "--", os.fspath(file)], f"{operation} {os.fspath(file)}", apprepo).strip()


def dates(apprepo: Optional[str]) -> Dict[str, Dict[str, str]]:
    """PID -> {"installed": ..., "changed": ...}, as `apprepo list` gives them from the change log
    (UTC, ISO 8601); an application the log knows nothing of is left out. A PID holds no control
    character, so a tab ends it."""
    listed = _apprepo(["list", "--format", "${PID}\\t${Installed}\\t${Changed}\\n"], "dates", apprepo)
    found: Dict[str, Dict[str, str]] = {}
    for line in listed.splitlines():
        pid, _, rest = line.partition("\t")
        installed, _, changed = rest.partition("\t")
        known = {name: value for name, value in (("installed", installed), ("changed", changed)) if value}
        if known:
            found[pid] = known
    return found
