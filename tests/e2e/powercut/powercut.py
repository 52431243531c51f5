#!/usr/bin/env python3
"""Power cuts below the platform layer.

For each changing command of `apprepo`, and a host program's change that only its table's close
stores (e2e_closing_change, given by --closer), on a small and a large register: the file calls the command
really makes are recorded by an LD_PRELOAD library (powercut_shim.c); from the files before and
that record, the states a power cut could leave on the disk are built, and each must open as the
register before the command or the one after it (compared by content: `apprepo export -`), and
`apprepo check` must find the file sound after that open. After the command answered success,
only the register after it may show where the command pushes its change (install, and the rewrite
that a new extension field causes, also an import's), and the change log it leaves must read (a torn
last entry skipped), whatever the cut kept of it. Setting a new extension field is two changes, the field first:
the register with only the field defined may show too.

What a power cut keeps: data a push (fsync) covered, and folder entries (create, rename, link,
unlink) of a folder pushed after them. Of the rest any part may reach the disk: each write in
pieces at 512-byte sector boundaries (a sector whole, or for a write's first sector also cut
inside it, as a device without atomic sectors leaves it), in any subset, a file's size grown with
zeros where its data did not arrive, and each folder entry kept or not. A crash point is taken after
every recorded call; at each a deterministic sample of these states is checked.

Before the command, one smaller change (the setup) runs recorded too on a register whose journal is
not there yet, so that the command starts from what a previous program leaves: a journal whose
last invalidation and maybe whose name are not yet on the disk.

Exit status: 0 when every state opened as it should, 1 otherwise (each failure printed with the
calls before its crash point and what was kept).
"""
import argparse
import concurrent.futures
import hashlib
import itertools
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile

SLOTS = itertools.count()  # a folder of its own for each state checked
SECTOR = 512
PAGE = 4096
REGISTER_FOLDER = os.path.join("drive_c", "Varnolt", "Common")


# ---------------------------------------------------------------- the record of one program run

def read_record(path):
    """The calls of a record as (call, number, number, payload)."""
    with open(path, "rb") as f:
        data = f.read()
    calls, at = [], 0
    while at < len(data):
        end = data.index(b"\n", at)
        call, a, b, n = data[at:end].decode().split()
        n = int(n)
        calls.append((call, int(a), int(b), data[end + 1:end + 1 + n]))
        at = end + 1 + n
    return calls


# ---------------------------------------------------------------- the disk as a power cut sees it

class Inode:
    def __init__(self, content=b""):
        self.durable = bytes(content)   # what a power cut keeps for sure
        self.current = bytearray(content)
        self.pending = []               # ("w", offset, bytes, first-of-write) / ("t", length), in order


class Disk:
    """Files of one folder tree: what the programs see, and what is sure to last a power cut."""

    def __init__(self, root):
        self.root = root
        self.inodes = []
        self.names = {}          # relative path -> inode number (what programs see)
        self.durable_names = {}  # what a power cut keeps for sure
        self.pending_names = {}  # folder -> [("create"|"unlink"|"rename"|"link", ...)]
        self.fds = {}            # descriptor -> inode number, or ("folder", path)
        for folder, _, files in os.walk(root):
            for name in files:
                full = os.path.join(folder, name)
                with open(full, "rb") as f:
                    self.names[os.path.relpath(full, root)] = self._new_inode(f.read())
        self.durable_names = dict(self.names)

    def _new_inode(self, content=b""):
        self.inodes.append(Inode(content))
        return len(self.inodes) - 1

    def _relative(self, absolute):
        return os.path.relpath(absolute.decode(), self.root)

    def _name_op(self, op):
        path = op[1] if op[0] in ("create", "unlink") else op[2]
        self.pending_names.setdefault(os.path.dirname(path), []).append(op)

    def apply(self, call):
        kind, a, b, payload = call
        if kind == "open":
            path = self._relative(payload)
            if b:
                self.fds[a] = ("folder", path)
                return
            if path not in self.names:
                self.names[path] = self._new_inode()
                self._name_op(("create", path, self.names[path]))
            self.fds[a] = self.names[path]
        elif kind == "close":
            self.fds.pop(a, None)
        elif kind == "write":
            inode = self.inodes[self.fds[a]]
            end = b + len(payload)
            if len(inode.current) < b:
                inode.current.extend(bytes(b - len(inode.current)))
            inode.current[b:end] = payload
            # Pieces at sector boundaries of the file; each reaches the disk whole or not at all.
            offset, first = b, True
            while offset < end:
                piece_end = min(end, (offset // SECTOR + 1) * SECTOR)
                inode.pending.append(("w", offset, payload[offset - b:piece_end - b], first))
                offset, first = piece_end, False
        elif kind == "trunc":
            inode = self.inodes[self.fds[a]]
            del inode.current[b:]
            inode.current.extend(bytes(b - len(inode.current)))
            inode.pending.append(("t", b))
        elif kind == "push":
            target = self.fds[a]
            if isinstance(target, tuple):
                folder = target[1]
                for path in list(self.durable_names):
                    if os.path.dirname(path) == folder:
                        del self.durable_names[path]
                for path, number in self.names.items():
                    if os.path.dirname(path) == folder:
                        self.durable_names[path] = number
                self.pending_names.pop(folder, None)
            else:
                inode = self.inodes[target]
                inode.durable = bytes(inode.current)
                inode.pending = []
        elif kind in ("rename", "link"):
            source, target = (self._relative(p) for p in payload.split(b"\0"))
            number = self.names[source]
            self.names[target] = number
            if kind == "rename":
                del self.names[source]
            self._name_op((kind, source, target, number))
        elif kind == "unlink":
            path = self._relative(payload)
            number = self.names.pop(path)
            self._name_op(("unlink", path, number))
        elif kind in ("mkdir", "rmdir"):
            pass  # the register's folders exist before; a folder itself holds no register
        else:
            raise ValueError("unknown call " + kind)

    # -- one state a power cut may leave

    def name_of(self, number):
        names = [p for p, n in self.names.items() if n == number]
        return os.path.basename(names[0]) if names else "a removed file"

    def pending_inodes(self):
        return [n for n, inode in enumerate(self.inodes) if inode.pending]

    def pending_name_ops(self):
        return [op for ops in self.pending_names.values() for op in ops]

    def state(self, keep_name, keep_piece, zero_grown, torn_first):
        """Files a power cut leaves: keep_name(op) and keep_piece(inode, index) say what of the
        unsure reached the disk; zero_grown(inode) whether a size grew without its data;
        torn_first(inode, index) the bytes of a write's first sector that arrived, or None."""
        names = dict(self.durable_names)
        for op in self.pending_name_ops():
            if not keep_name(op):
                continue
            if op[0] == "create":
                names[op[1]] = op[2]
            elif op[0] == "unlink":
                if names.get(op[1]) == op[2]:
                    del names[op[1]]
            elif names.get(op[1]) == op[3]:  # a rename or link of a name that reached the disk
                names[op[2]] = op[3]
                if op[0] == "rename":
                    del names[op[1]]
        files = {}
        contents = {}
        for path, number in sorted(names.items()):
            if number not in contents:
                contents[number] = self._content(number, keep_piece, zero_grown, torn_first)
            files[path] = contents[number]
        return files

    def _content(self, number, keep_piece, zero_grown, torn_first):
        inode = self.inodes[number]
        content = bytearray(inode.durable)
        for index, op in enumerate(inode.pending):
            if op[0] == "t":
                if keep_piece(number, index):
                    del content[op[1]:]
                    content.extend(bytes(op[1] - len(content)))
                continue
            _, offset, data, first = op
            if not keep_piece(number, index):
                cut = torn_first(number, index) if first else None
                if cut is None:
                    continue
                data = data[:cut]
            if len(content) < offset:
                content.extend(bytes(offset - len(content)))
            content[offset:offset + len(data)] = data
        if zero_grown(number) and len(content) < len(inode.current):
            content.extend(bytes(len(inode.current) - len(content)))
        return bytes(content)


def sample_states(disk, rng, random_count):
    """A deterministic sample of the states a power cut could leave now."""
    name_ops = disk.pending_name_ops()
    pending = disk.pending_inodes()
    never = lambda *_: False
    always = lambda *_: True
    no_tear = lambda *_: None
    states = [disk.state(never, never, never, no_tear), disk.state(always, always, never, no_tear)]
    torn = []  # states with a sector torn inside it
    # Each folder entry alone lost, or alone kept.
    for op in name_ops:
        states.append(disk.state(lambda o, op=op: o is not op, always, never, no_tear))
        states.append(disk.state(lambda o, op=op: o is op, never, never, no_tear))
    for number in pending:
        ops = disk.inodes[number].pending
        writes = [i for i, op in enumerate(ops) if op[0] == "w"]
        # This file's unsure writes up to a page or sector boundary, the rest lost; or only they
        # lost; the other files' unsure writes all kept or all lost.
        page_cuts = [k for k in range(1, len(writes)) if ops[writes[k]][1] % PAGE == 0]
        cuts = {1, len(writes) // 2, len(writes) - 1} | set(page_cuts[::max(1, len(page_cuts) // 8)])
        for k in sorted(c for c in cuts if 0 < c < len(writes)):
            kept = set(writes[:k])
            for others in (always, never):
                piece = lambda n, i, number=number, kept=kept, others=others: i in kept if n == number else others(n, i)
                states.append(disk.state(always, piece, never, no_tear))
                states.append(disk.state(always, piece, lambda n, number=number: n == number, no_tear))
        # A write's first sector torn inside it: a header half new, half old.
        for index in [i for i in writes if ops[i][3]]:
            for cut in (4, 8, 16, 24, 32, 36, 40):
                if cut < len(ops[index][2]):
                    piece = lambda n, i, number=number, index=index: not (n == number and i >= index)
                    tear = lambda n, i, number=number, index=index, cut=cut: cut if (n, i) == (number, index) else None
                    torn.append((disk.state(always, piece, never, tear),
                                 "%s's write at %d torn %d bytes after its start" % (
                                     disk.name_of(number), ops[index][1], cut)))
    # Any subsets: pieces by sector or by page, each kept with a chance drawn per state.
    for _ in range(random_count if (pending or name_ops) else 0):
        chance = rng.choice((0.1, 0.5, 0.9))
        by_page = rng.random() < 0.5
        names_kept = {id(op): rng.random() < 0.5 for op in name_ops}
        pieces_kept, pages_kept = {}, {}
        for number in pending:
            for index, op in enumerate(disk.inodes[number].pending):
                if by_page and op[0] == "w":
                    page = (number, op[1] // PAGE)
                    pieces_kept[(number, index)] = pages_kept.setdefault(page, rng.random() < chance)
                else:
                    pieces_kept[(number, index)] = rng.random() < chance
        grown = {number: rng.random() < 0.3 for number in pending}
        states.append(disk.state(lambda op: names_kept[id(op)], lambda n, i: pieces_kept[(n, i)],
                                 lambda n: grown.get(n, False), no_tear))
    return [(files, None) for files in states] + torn


def state_key(files):
    digest = hashlib.sha256()
    for path in sorted(files):
        digest.update(path.encode() + b"\0" + hashlib.sha256(files[path]).digest())
    return digest.hexdigest()


# ---------------------------------------------------------------- running apprepo

class Runner:
    def __init__(self, apprepo, shim, work, closer=None):
        self.apprepo, self.shim, self.work, self.closer = apprepo, shim, work, closer

    def run(self, prefix, arguments, record=None, check=True):
        environment = dict(os.environ, VNAPPREPO_PREFIX=prefix)
        if record:
            environment.update(LD_PRELOAD=self.shim, POWERCUT_LOG=record, POWERCUT_ROOT=prefix)
        program = [self.apprepo] + arguments
        if arguments and arguments[0] == "{closer}":
            program = [self.closer] + arguments[1:]
        result = subprocess.run(program, env=environment, capture_output=True)
        if check and result.returncode != 0:
            raise RuntimeError("apprepo %s: exit %d: %s" % (" ".join(arguments), result.returncode,
                                                           result.stderr.decode(errors="replace")))
        return result

    def export(self, prefix):
        """The register's content, read from a copy so that the open changes nothing here."""
        copy = tempfile.mkdtemp(dir=self.work)
        try:
            shutil.copytree(os.path.join(prefix, REGISTER_FOLDER), os.path.join(copy, REGISTER_FOLDER))
            return self.run(copy, ["export", "-"]).stdout
        finally:
            shutil.rmtree(copy)


def application(number):
    pid = "app%05d" % number
    return {"pid": pid, "version": "%d.%d" % (number % 7, number % 13),
            "path": "C:\\Programs\\Vendor %d\\%s" % (number % 50, pid),
            "info": {"Name": "Application number %d" % number, "Main": "C:\\Programs\\%s\\main.exe" % pid,
                     "Exccmd": "", "SvcID": "", "SvcBin": "", "EventPlan": ""},
            "ext": {"Publisher": "Vendor %d" % (number % 50)}}


def document(numbers):
    return {"format": "VNAppRepo register", "formatVersion": 1, "extensionFields": ["Publisher"],
            "applications": [application(n) for n in numbers]}


# Each changing command (after the setup's install of "setup"); the register holds app00001 up.
COMMANDS = {
    "install_first": ["install", "first", "1.0", "C:\\Apps\\First", "Name=First"],
    "install_new": ["install", "newcomer", "1.0", "C:\\Apps\\Newcomer", "Name=Newcomer;Main=C:\\Apps\\Newcomer\\n.exe"],
    "install_existing": ["install", "app00002", "9.9", "C:\\Apps\\Two", "Name=Two again"],
    "update": ["update", "app00003", "3.1", "C:\\Apps\\Three"],
    "remove": ["remove", "app00004"],
    "ext_set_existing": ["ext", "set", "app00005", "Publisher", "Someone else"],
    "ext_set_new_field": ["ext", "set", "app00005", "Licence", "Free"],
    "ext_clear": ["ext", "clear", "app00001", "Publisher"],
    "import": ["import", "{import}"],
    "import_new_field": ["import", "{import-new-field}"],
    # A host program's change, stored by its table's close without a forced flush (--closer).
    "close_pending": ["{closer}", "app00003", "4.2"],
    # A removal that shortens the register by 7 bytes (small) or 6 (large, past 42,405 bytes): a
    # flush stopped before its cut leaves a trailer of the table's own class at the file's end.
    "remove_shrinking": ["remove", "{shrinking}"],
}
# How many bytes remove_shrinking's removal shortens the register by, per size.
SHRINKING = {"small": 7, "large": 6}
SHRINKING_COMMANDS = {"remove_shrinking"}
# Commands whose change is pushed before they answer success: after it only the new register shows.
DURABLE = {"install_first", "install_new", "install_existing", "ext_set_new_field", "import_new_field"}
# Commands made of two changes, and the first alone: a new field is defined for every application
# (a rewrite, pushed), then the value set.
TWO_STEPS = {"ext_set_new_field": ["ext", "set", "no-such-application", "Licence", "x"]}
TWO_STEPS_DONE = {"ext_set_new_field": "the new field defined"}
SETUP = ["install", "setup", "0.1", "C:\\Apps\\Setup", "Name=Setup"]
# Commands on a register that has no file yet (its folders made, as an installer does), without
# the setup: the command creates the table file and the journal.
FIRST = {"install_first"}


def register_size(prefix):
    return os.path.getsize(os.path.join(prefix, REGISTER_FOLDER, "AppRepo.info"))


def find_shrinking(runner, prefix, work, shorter):
    """Changes the register at random (the same changes every run) until removing one of its
    applications after the setup shortens the file by `shorter` bytes; answers that PID. How much
    a removal shortens the index by depends on the runs of its ID lists, which a few hundred mixed
    changes make varied enough."""
    rng = random.Random("shrinking/%d" % shorter)
    # A few hundred of its applications, so that the changes break up the runs of their IDs.
    pids = [app["pid"] for app in json.loads(runner.export(prefix))["applications"]][:300]
    trial = os.path.join(work, "trial")
    for step in range(1500):
        which = rng.randrange(len(pids))
        kind = rng.randrange(4)
        if kind == 0:
            runner.run(prefix, ["update", pids[which], "2.%d" % step, "C:\\Apps\\Updated"])
        elif kind == 1 and len(pids) > 2:
            runner.run(prefix, ["remove", pids.pop(which)])
        else:
            pids.append("new%05d" % step)
            runner.run(prefix, ["install", pids[-1], "1.0", "C:\\Apps\\New", "Name=New"])
        candidate = pids[rng.randrange(len(pids))]
        shutil.rmtree(trial, ignore_errors=True)
        shutil.copytree(prefix, trial)
        runner.run(trial, SETUP)
        before = register_size(trial)
        runner.run(trial, ["remove", candidate])
        if before - register_size(trial) == shorter:
            shutil.rmtree(trial, ignore_errors=True)
            return candidate
    raise RuntimeError("no removal shortens the register by %d bytes" % shorter)


def make_register(runner, prefix, count):
    runner.run(prefix, ["init"])
    path = os.path.join(runner.work, "register-%d.json" % count)
    with open(path, "w") as f:
        json.dump(document(range(1, count + 1)), f)
    runner.run(prefix, ["import", path])
    # Before the setup nothing waits on the disk, and no journal is there.
    journal = os.path.join(prefix, REGISTER_FOLDER, "AppRepo.info.~jrn")
    if os.path.exists(journal):
        os.remove(journal)


def judge(runner, files, allowed, known, slot):
    """None when the state opens as one of the allowed registers, else what it did (the state is
    then kept in the work folder). allowed and known map the exported registers that may show, and
    all that are known, to their names."""
    prefix = os.path.join(runner.work, "state-%d" % slot)
    shutil.rmtree(prefix, ignore_errors=True)
    os.makedirs(os.path.join(prefix, REGISTER_FOLDER))
    for path, content in files.items():
        target = os.path.join(prefix, path)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as f:
            f.write(content)
    verdict = None
    exported = runner.run(prefix, ["export", "-"], check=False)
    if exported.returncode != 0:
        verdict = "does not open (export: exit %d): %s" % (exported.returncode,
                                                          exported.stderr.decode(errors="replace").strip())
    elif exported.stdout not in allowed:
        verdict = "opens as %s; may only open as %s" % (known.get(exported.stdout, "another register"),
                                                        " or ".join(allowed.values()))
    else:
        checked = runner.run(prefix, ["check"], check=False)
        if checked.returncode != 0:
            verdict = "opens, yet check then finds (exit %d): %s%s" % (
                checked.returncode, checked.stdout.decode(errors="replace"), checked.stderr.decode(errors="replace"))
        else:
            verdict = judge_log(runner, prefix, files)
    if verdict is None:
        shutil.rmtree(prefix, ignore_errors=True)
        return None
    # What the open made of it stays in the state's folder; the files as the power cut left them beside.
    for path, content in files.items():
        with open(os.path.join(prefix, path + ".as-left"), "wb") as f:
            f.write(content)
    return verdict + "\n    kept in " + prefix


LOGS_READ = set()  # the change logs a state has left that read already


def judge_log(runner, prefix, files):
    """None when the change log the state left reads (each of its lines an entry or skipped), else
    what went wrong. Each content of the log is read once."""
    log = files.get(os.path.join(REGISTER_FOLDER, "AppRepo.log"), b"")
    key = hashlib.sha256(log).digest()
    if key in LOGS_READ:
        return None
    shown = runner.run(prefix, ["log", "--json"], check=False)
    if shown.returncode != 0:
        return "the change log does not read (log: exit %d): %s" % (shown.returncode,
                                                                  shown.stderr.decode(errors="replace").strip())
    for line in shown.stdout.decode().splitlines():
        entry = json.loads(line)
        if not isinstance(entry, dict) or "time" not in entry or "action" not in entry:
            return "the change log shows a line that is no entry: %r" % line
    LOGS_READ.add(key)
    return None


def describe(calls, point):
    """The calls before a crash point, short."""
    shown = []
    for kind, a, b, payload in calls[:point]:
        names = " -> ".join(os.path.basename(p) for p in payload.decode(errors="replace").split("\0"))
        if kind == "open":
            shown.append("open %s as fd %d" % (names, a))
        elif kind == "write":
            shown.append("write fd %d at %d, %d bytes" % (a, b, len(payload)))
        elif kind == "trunc":
            shown.append("trunc fd %d to %d" % (a, b))
        elif kind in ("push", "close"):
            shown.append("%s fd %d" % (kind, a))
        else:
            shown.append("%s %s" % (kind, names))
    return "; ".join(shown)


def scenario(runner, name, size, args, pool, random_count, empty):
    """Checks one command on one register; returns the failures as text."""
    work = os.path.join(runner.work, "%s-%s" % (name, size))
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    base = os.path.join(runner.work, "empty" if name in FIRST else "base-%s" % size)
    prefix = os.path.join(work, "prefix")
    shutil.copytree(base, prefix)
    shrinking = None
    if name in SHRINKING_COMMANDS:
        shrinking = find_shrinking(runner, prefix, work, SHRINKING[size])
        # The register the command meets is this one: it is the state before the setup too.
        base = os.path.join(work, "base")
        shutil.copytree(prefix, base)
    start = Disk(prefix)
    setup_record, command_record = os.path.join(work, "setup.rec"), os.path.join(work, "command.rec")
    if name in FIRST:
        open(setup_record, "wb").close()
    else:
        runner.run(prefix, SETUP, record=setup_record)
    old = runner.export(prefix)
    arguments = [a.replace("{import}", os.path.join(runner.work, "import-%s.json" % size))
                 .replace("{import-new-field}", os.path.join(runner.work, "import-new-field-%s.json" % size))
                 .replace("{shrinking}", shrinking or "")
                 for a in args]
    size_before = register_size(prefix)
    runner.run(prefix, arguments, record=command_record)
    new = runner.export(prefix)
    if shrinking is not None and size_before - register_size(prefix) != SHRINKING[size]:
        return ["%s/%s: the removal shortened the register by %d bytes, not %d" % (
            name, size, size_before - register_size(prefix), SHRINKING[size])]
    if old == new:
        return ["%s/%s: the command changed nothing" % (name, size)]
    # What may show while the command runs, and what else a state could open as.
    during = {old: "the register before", new: "the register after"}
    if name in TWO_STEPS:
        # The register before with the first step done, as a second program could see it too.
        middle_prefix = os.path.join(work, "middle")
        shutil.copytree(base, middle_prefix)
        runner.run(middle_prefix, SETUP)
        runner.run(middle_prefix, TWO_STEPS[name], check=False)
        during[runner.export(middle_prefix)] = "the register before with " + TWO_STEPS_DONE[name]
    known = {runner.export(base): "the register before the setup's change", empty: "an empty register"}
    known.update(during)
    # Once the command answered success: its change, and the one before only if it is not pushed.
    after = {content: label for content, label in during.items() if content != old or name not in DURABLE}

    for call in read_record(setup_record):
        start.apply(call)
    calls = read_record(command_record)
    rng = random.Random("%s/%s" % (name, size))
    states = {}  # key -> (files, final, first crash point, from a sector torn inside)
    for point in range(len(calls) + 1):
        if point > 0:
            start.apply(calls[point - 1])
        final = point == len(calls)
        for files, torn in sample_states(start, rng, random_count):
            key = (state_key(files), final)
            if key not in states or (states[key][3] and not torn):
                states[key] = (files, final, point, torn)
    jobs = {}
    for files, final, point, torn in states.values():
        jobs[pool.submit(judge, runner, files, after if final else during, known, next(SLOTS))] = (files, point, torn)
    failures = []
    for future in concurrent.futures.as_completed(jobs):
        verdict = future.result()
        if verdict:
            files, point, torn = jobs[future]
            failures.append("%s/%s: power cut after call %d of %d%s: %s\n    calls: %s\n    files: %s" % (
                name, size, point, len(calls), " (%s)" % torn if torn else "", verdict.strip(),
                describe(calls, point),
                ", ".join("%s (%d bytes)" % (os.path.basename(p), len(c)) for p, c in sorted(files.items()))))
    print("%-18s %-5s %3d calls, %4d states: %s" % (name, size, len(calls), len(states),
                                                   "%d failed" % len(failures) if failures else "all open as before or after"),
          flush=True)
    return sorted(failures)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("apprepo")
    parser.add_argument("shim")
    parser.add_argument("work")
    parser.add_argument("--commands", default=",".join(COMMANDS))
    parser.add_argument("--sizes", default="small,large")
    parser.add_argument("--large", type=int, default=3000, help="applications of the large register")
    parser.add_argument("--random", type=int, default=40, help="random states per crash point")
    parser.add_argument("--jobs", type=int, default=6)
    parser.add_argument("--show", type=int, default=3, help="failures printed per command")
    parser.add_argument("--closer", help="e2e_closing_change, for close_pending (left out without it)")
    options = parser.parse_args()

    work = os.path.abspath(options.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    runner = Runner(os.path.abspath(options.apprepo), os.path.abspath(options.shim), work,
                    os.path.abspath(options.closer) if options.closer else None)
    counts = {"small": 5, "large": options.large}
    # A long import on the large register: a new end over 1 MiB, whose journal is not summed.
    imports = {"small": 5, "large": options.large * 4}
    failures = []
    empty_prefix = os.path.join(work, "empty")
    runner.run(empty_prefix, ["init"])
    empty = runner.run(empty_prefix, ["export", "-"]).stdout
    with concurrent.futures.ThreadPoolExecutor(options.jobs) as pool:
        for size in options.sizes.split(","):
            make_register(runner, os.path.join(work, "base-%s" % size), counts[size])
            # The import adds new applications and changes one the register has.
            with open(os.path.join(work, "import-%s.json" % size), "w") as f:
                imported = document(range(counts[size] + 1, counts[size] + 1 + imports[size]))
                imported["applications"].append(dict(application(2), version="7.7"))
                json.dump(imported, f)
            # An import whose document defines a field the register lacks: a staged rewrite.
            with open(os.path.join(work, "import-new-field-%s.json" % size), "w") as f:
                imported = document(range(counts[size] + 1, counts[size] + 3))
                imported["extensionFields"].append("Licence")
                for app in imported["applications"]:
                    app["ext"]["Licence"] = "Free"
                json.dump(imported, f)
            for name in options.commands.split(","):
                if name in FIRST and size != "small":
                    continue  # no register yet: one size only
                if COMMANDS[name][0] == "{closer}" and runner.closer is None:
                    continue
                found = scenario(runner, name, size, COMMANDS[name], pool, options.random, empty)
                failures += found[:options.show]
                if len(found) > options.show:
                    failures.append("%s/%s: and %d more" % (name, size, len(found) - options.show))
    for failure in failures:
        print("FAILED " + failure)
    if not failures:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
