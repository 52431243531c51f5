#!/usr/bin/env python3
"""Shows that the power-cut test catches what it is for: plants each fault below in a copy of the
sources, builds `apprepo` from it, runs powercut.py with it and reports whether it failed. The
checkout itself is never touched. Run by hand after a change to the journal, the flush or the
platform's pushes (some minutes: one build per fault):

    tests/e2e/powercut/plant_faults.py build/native/tests/e2e/libe2e_powercut_shim.so [FAULT...]

Exit status 0 when every fault planted was caught; 1 when one was not, or could not be planted
because the code it changes looks different now (then update its entry here).
"""
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, "..", "..", ".."))

# name -> (file, text, replacement): each leaves the build working and every other test passing.
FAULTS = {
    "fsync_does_nothing": (
        "src/platform/posix/FileHandle.cpp",
        '  if (::fsync(static_cast<int>(native_)) != 0) throw EOSError("FlushFileBuffers", path_, ErrorText(errno));\n',
        ""),
    "folder_push_does_nothing": (
        "src/platform/posix/FileSystem.cpp",
        "  if (InjectedFailure({faults::FileOp::FolderPush, path})) return false;\n",
        "  if (InjectedFailure({faults::FileOp::FolderPush, path})) return false;\n  return true;\n"),
    "new_journal_folder_not_pushed": (
        "src/bigtable/Journal.cpp",
        "    tablefile::PushFolder(path);\n",
        ""),
    "new_bytes_checksum_unchecked": (
        "src/bigtable/Journal.cpp",
        "      CrcAt(table, header.start, header.newLength - header.start) == header.newCRC) {",
        "      (CrcAt(table, header.start, header.newLength - header.start), true)) {"),
    "journal_header_checksum_unchecked": (
        "src/bigtable/Journal.cpp",
        "if (count < kJournalHeaderSize || LoadLE32(bytes + 64) != Crc32(bytes, 64)) return false;",
        "if (count < kJournalHeaderSize) return false;"),
    "journal_valid_across_rewrite": (
        "src/bigtable/Rewrite.cpp",
        "  // The table's journal must not outlive the file it describes.\n  RetireJournal(TablePath);\n",
        ""),
}


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 64
    shim = os.path.abspath(sys.argv[1])
    names = sys.argv[2:] or list(FAULTS)
    work = tempfile.mkdtemp(prefix="apprepo-planted-")
    tree = os.path.join(work, "source")
    shutil.copytree(SOURCE, tree, ignore=shutil.ignore_patterns("build", ".git"))
    build = os.path.join(work, "build")
    subprocess.run(["cmake", "-S", tree, "-B", build, "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DAPPREPO_TESTS=OFF",
                    "-DAPPREPO_BENCH=OFF", "-DCMAKE_CXX_COMPILER=g++", "-DCMAKE_C_COMPILER=gcc"],
                   check=True, stdout=subprocess.DEVNULL)
    missed = []
    for name in names:
        path, text, replacement = FAULTS[name]
        with open(os.path.join(SOURCE, path)) as f:
            original = f.read()
        if original.count(text) != 1:
            print("%-36s cannot be planted: %s changed" % (name, path))
            missed.append(name)
            continue
        with open(os.path.join(tree, path), "w") as f:
            f.write(original.replace(text, replacement))
        try:
            subprocess.run(["cmake", "--build", build, "--target", "apprepo", "--parallel", "6"], check=True,
                           stdout=subprocess.DEVNULL)
            result = subprocess.run([sys.executable, os.path.join(HERE, "powercut.py"), os.path.join(build, "apprepo"),
                                     shim, os.path.join(work, "run-" + name), "--show", "1"],
                                    capture_output=True, text=True)
        finally:
            with open(os.path.join(tree, path), "w") as f:
                f.write(original)
        caught = [line for line in result.stdout.splitlines() if " failed" in line and "states" in line]
        print("%-36s %s" % (name, "caught by " + ", ".join(" ".join(line.split()[:2]) for line in caught)
                            if result.returncode == 1 and caught else "NOT CAUGHT"), flush=True)
        if not (result.returncode == 1 and caught):
            missed.append(name)
    shutil.rmtree(work, ignore_errors=True)
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
