# -*- coding: utf-8 -*-
# Copyright: 2026 VNAppRepo developers
"""The register on the managed host, through the Python binding vnapprepo where it is installed and
through `apprepo ... --json` where it is not. Applications are plain dicts:
pid, version, path, name, main, exccmd, svc_id, svc_bin, event_plan, ext (name to value)."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import fnmatch
import json
import re

# The descriptive values: the module's option and the info string's name of each, in the
# library's order.
INFO_LABELS = (
    ("name", "Name"), ("main", "Main"), ("exccmd", "Exccmd"),
    ("svc_id", "SvcID"), ("svc_bin", "SvcBin"), ("event_plan", "EventPlan"),
)
# The values the library stores with "%WinDrive%" replaced by the drive.
EXPANDED = ("path", "main", "svc_bin")
EXT_NAME = re.compile(r"[A-Za-z0-9_]+\Z")
_WIN_DRIVE = re.compile(re.escape("%WinDrive%"), re.IGNORECASE)
# Exit codes of apprepo.
_CLI_NO_SUCH_PID = 1
_CLI_NOT_ACCESSIBLE = 3


class RegisterUnavailable(Exception):
    """The register cannot be used on this host; the message says why."""


def check_pid(pid):
    """The reason the PID cannot be registered, or None."""
    if not pid:
        return "the PID is empty"
    if ";" in pid:
        return "the PID %r contains ';', which separates PIDs in the register's list" % pid
    if "\0" in pid:
        return "the PID contains a NUL character"
    return None


def check_ext_name(name):
    """The reason the name cannot be an extension field's, or None."""
    if not EXT_NAME.match(name):
        return "the extension name %r must be ASCII letters, digits and '_'" % name
    return None


def empty_app(pid):
    app = dict(pid=pid, version="", path="", ext={})
    for option, _label in INFO_LABELS:
        app[option] = ""
    return app


def matching(applications, pattern):
    """The applications whose PID matches the glob (case-sensitive, as PIDs compare)."""
    return [app for app in applications if fnmatch.fnmatchcase(app["pid"], pattern)]


class _Binding:
    name = "binding"

    def __init__(self, vnapprepo):
        self._v = vnapprepo
        try:
            self._register = vnapprepo.Register()
        except vnapprepo.LibraryNotFoundError as error:
            raise RegisterUnavailable(str(error))

    def _call(self, operation, *arguments):
        try:
            return operation(*arguments)
        except self._v.RegisterError as error:
            raise RegisterUnavailable(str(error))

    def expand(self, text):
        return self._v.expand_win_drive(text)

    def get(self, pid):
        app = self._call(self._register.query, pid)
        return None if app is None else app.as_dict()

    def all(self):
        return [app.as_dict() for app in self._call(self._register.applications)]

    def install(self, app):
        values = dict((key, app[key]) for key in ["pid", "version", "path"] + [o for o, _l in INFO_LABELS])
        self._call(self._register.install, self._v.App(**values))

    def update(self, pid, version, path):
        self._call(self._register.update, pid, version, path)

    def remove(self, pid):
        self._call(self._register.remove, pid)

    def ext_set(self, pid, name, value):
        self._call(self._register.ext_set, pid, name, value)


class _CommandLine:
    name = "cli"

    def __init__(self, module, program):
        self._module = module
        self._program = program

    def _run(self, *arguments, **options):
        # Options first, then "--": a PID or value may begin with "-".
        command = [self._program] + list(arguments[0]) + ["--"] + list(arguments[1:])
        rc, out, err = self._module.run_command(command, encoding="utf-8")
        if rc == _CLI_NO_SUCH_PID and options.get("missing_ok"):
            return None
        if rc != 0:
            raise RegisterUnavailable("the register could not be used: %s exited with %d: %s"
                                      % (" ".join(command[:2]), rc, err.strip()))
        return out

    @staticmethod
    def _app(document):
        app = empty_app(document["pid"])
        app["version"] = document["version"]
        app["path"] = document["path"]
        for option, label in INFO_LABELS:
            app[option] = document.get("info", {}).get(label, "")
        app["ext"] = dict(document.get("ext", {}))
        return app

    def expand(self, text):
        # The library on posix sees the emulated drive C:.
        return _WIN_DRIVE.sub(lambda _match: "C:\\", text)

    def get(self, pid):
        out = self._run(["show", "--json"], pid, missing_ok=True)
        return None if out is None else self._app(json.loads(out))

    def all(self):
        return [self._app(document) for document in json.loads(self._run(["list", "--json"]))]

    def install(self, app):
        info = "".join("%s=%s;" % (label, app[option].replace("=", "&eq%").replace(";", "&lim%"))
                       for option, label in INFO_LABELS)
        self._run(["install"], app["pid"], app["version"], app["path"], info)

    def update(self, pid, version, path):
        self._run(["update"], pid, version, path)

    def remove(self, pid):
        self._run(["remove"], pid)

    def ext_set(self, pid, name, value):
        self._run(["ext", "set"], pid, name, value)


def dates_of(log_lines):
    """PID -> (installed, changed) from the change log's entries (apprepo log --json): installed
    when the log last saw the application registered anew, changed when it last changed."""
    dates = {}
    for line in log_lines:
        try:
            entry = json.loads(line)
        except ValueError:
            continue
        if not isinstance(entry, dict) or not isinstance(entry.get("pid"), str):
            continue
        pid, action, time = entry["pid"], entry.get("action"), entry.get("time", "")
        if action == "remove":
            dates.pop(pid, None)
            continue
        installed, _changed = dates.get(pid, ("", ""))
        if action == "install" and "old" not in entry:
            installed = time
        dates[pid] = (installed, time)
    return dates


def add_dates(module, applications):
    """Gives each application its installed and changed times from the change log, as apprepo log
    reads it; empty where the log knows none or apprepo is not there."""
    program = module.get_bin_path("apprepo")
    dates = {}
    if program:
        rc, out, _err = module.run_command([program, "log", "--json"], encoding="utf-8")
        if rc == 0:
            dates = dates_of(out.splitlines())
    for app in applications:
        app["installed"], app["changed"] = dates.get(app["pid"], ("", ""))
    return applications


def open_register(module):
    """The register through the binding, else through apprepo; RegisterUnavailable when neither
    is there."""
    reasons = []
    try:
        import vnapprepo
    except ImportError as error:
        reasons.append("the Python binding vnapprepo is not installed (%s)" % error)
    else:
        try:
            return _Binding(vnapprepo)
        except RegisterUnavailable as error:
            reasons.append(str(error))
    program = module.get_bin_path("apprepo")
    if program:
        return _CommandLine(module, program)
    reasons.append("no apprepo command on the PATH")
    raise RegisterUnavailable("the register cannot be reached on this host: " + "; ".join(reasons) +
                              " (install python3-vnapprepo or apprepo)")
