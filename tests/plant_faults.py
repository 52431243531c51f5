#!/usr/bin/env python3
"""Plants each fault of tests/planted_faults.txt in a copy of the sources, builds what its test
needs there, runs the test and reports whether it failed, as it must. The checkout itself is never
touched. By hand, after a change to the code a fault is planted in (one build per fault):

    tests/plant_faults.py [--build native|win32] [--jobs N] [NAME-PART...]

Only the faults whose "where" names the build run, and of those only the ones whose name holds
one of the NAME-PARTs when any are given. Exit status 0 when every fault planted was caught; 1
when one was not, or could not be planted because its file no longer holds its text.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)


def read_faults(path):
    faults, current = [], None
    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("#") or not line.strip():
                continue
            if line.startswith("[") and line.endswith("]"):
                current = {"name": line[1:-1]}
                faults.append(current)
                continue
            key, _, value = line.partition(": ")
            if key.endswith(":"):  # an empty value: "put:" alone
                key, value = key[:-1], ""
            current[key] = value.replace("\\n", "\n")
    return faults


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default="native", choices=("native", "win32"))
    parser.add_argument("--jobs", default="6", help="parallel jobs of each build")
    parser.add_argument("names", nargs="*")
    options = parser.parse_args()
    faults = [f for f in read_faults(os.path.join(HERE, "planted_faults.txt"))
              if options.build in f["where"].split() and
              (not options.names or any(part in f["name"] for part in options.names))]
    work = tempfile.mkdtemp(prefix="apprepo-planted-")
    tree = os.path.join(work, "source")
    shutil.copytree(SOURCE, tree, ignore=shutil.ignore_patterns("build", ".git"))
    subprocess.run(["cmake", "--preset", options.build], cwd=tree, check=True, stdout=subprocess.DEVNULL)
    build = os.path.join(tree, "build", options.build)
    missed = []
    for fault in faults:
        path = os.path.join(tree, fault["file"])
        with open(os.path.join(SOURCE, fault["file"])) as f:
            original = f.read()
        if original.count(fault["find"]) != 1:
            print("%-64s cannot be planted: %s changed" % (fault["name"], fault["file"]))
            missed.append(fault["name"])
            continue
        with open(path, "w") as f:
            f.write(original.replace(fault["find"], fault["put"]))
        try:
            subprocess.run(["cmake", "--build", build, "--parallel", options.jobs, "--target"] + fault["build"].split(),
                           check=True, stdout=subprocess.DEVNULL)
            command = fault["run"].replace("$PWD", build)
            if options.build == "win32":
                # A test program of the Windows build runs under Wine.
                program, _, rest = command.partition(" ")
                command = "wine %s.exe %s" % (program, rest)
            result = subprocess.run(command, shell=True, cwd=build, capture_output=True, text=True)
        finally:
            with open(path, "w") as f:
                f.write(original)
        caught = result.returncode != 0
        print("%-64s %s" % (fault["name"], "caught" if caught else "NOT CAUGHT"), flush=True)
        if not caught:
            missed.append(fault["name"])
    shutil.rmtree(work, ignore_errors=True)
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
