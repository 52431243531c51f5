#!/usr/bin/env bash
# The README's shell blocks, run as written from a fresh clone. Each ```sh block of README.md has
# a mark on the line before it: <!-- check: PHASE --> runs it at that phase, <!-- check: no, WHY -->
# says why it is not run here. A block without a mark fails the check. Each block runs under
# bash -e, so a block stops at its first failing command (a && list stops it only as its last
# command: the README keeps those at the end of a block).
#   readme-check.sh copy FOLDER        FOLDER becomes a fresh copy of the tracked files
#   readme-check.sh run PHASE FOLDER   runs the blocks of PHASE in FOLDER, one bash each
# Phases (scripts/package-test.sh runs them): build (nothing installed yet), installed (the Debian
# packages installed), wine (the Windows zip built, Wine at hand).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

fail() { echo "readme check: $*" >&2; exit 1; }

case "${1:-}" in
  copy)
    folder=$2
    rm -rf "$folder"
    mkdir -p "$folder"
    # What a clone holds: the tracked files as they are now, nothing of the build (a tree that is
    # no git checkout: everything but build/).
    if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
      (cd "$root" && git ls-files -z | tar --null -T - -cf -) | tar -xf - -C "$folder"
    else
      (cd "$root" && tar --exclude=./build -cf - .) | tar -xf - -C "$folder"
    fi
    ;;
  run)
    phase=$2
    folder=$3
    readme="$folder/README.md"
    [ -f "$readme" ] || fail "no README.md in $folder"
    blocks="$(mktemp -d)"
    trap 'rm -rf "$blocks"' EXIT
    # Writes block N of the phase to $blocks/N.sh; a block with no mark stops the check.
    awk -v phase="$phase" -v out="$blocks" '
      /^<!-- check: / { mark = $0; next }
      /^```sh$/ {
        if (mark == "") { print "a ```sh block at line " NR " has no <!-- check: --> mark" > "/dev/stderr"; bad = 1 }
        inside = 1
        take = (mark == "<!-- check: " phase " -->")
        if (take) { count++; file = out "/" count ".sh"; printf "" > file }
        mark = ""
        next
      }
      /^```/ { if (inside) { inside = 0; take = 0 } ; mark = ""; next }
      inside && take { print >> file; next }
      { if ($0 != "") mark = "" }
      END { exit bad }
    ' "$readme" || fail "README.md has blocks without a mark"
    # A home of its own: the development build's default register lies below it.
    export HOME="$folder/.home"
    mkdir -p "$HOME"
    unset VNAPPREPO_PREFIX
    # cmake --build as the README writes it, with the parallelism of the rest of the tests.
    export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-${APPREPO_JOBS:-$(nproc)}}"
    # dpkg-buildpackage as the README writes it, with the same parallelism.
    export DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:-parallel=$CMAKE_BUILD_PARALLEL_LEVEL}"
    ran=0
    count=$(find "$blocks" -name '*.sh' | wc -l)
    for ((number = 1; number <= count; number++)); do
      block="$blocks/$number.sh"
      echo "--- README ($phase): $(head -n 1 "$block")"
      (cd "$folder" && bash -euo pipefail "$block") || fail "this block of the README failed ($phase): $(cat "$block")"
      ran=$((ran + 1))
    done
    [ "$ran" -gt 0 ] || fail "the README has no block for the phase $phase"
    ;;
  *)
    fail "usage: readme-check.sh copy FOLDER | run PHASE FOLDER"
    ;;
esac
