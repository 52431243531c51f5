#!/bin/sh
# A register that one user keeps and others may only read, as the packages set up the machine's:
# the others read it, and every change of theirs answers -1 (exit 3) and leaves the file as it
# was. Needs root (to act as user nobody); skipped (77) otherwise.
#   read_only_register_test.sh APPREPO [POWERCUT_SHIM]
# With the power-cut test's preloaded library it also stops a flush at its commit point.
set -u
if [ "$(id -u)" -ne 0 ] || ! command -v setpriv >/dev/null 2>&1; then
  echo "skipped: needs root and setpriv"
  exit 77
fi
# Everything the other user touches lives where that user may go, wherever the build folder is
# (a clone in a folder only root may enter is no reason to fail).
work=$(mktemp -d /tmp/apprepo-read-only.XXXXXX) || exit 1
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
cp "$1" "$work/apprepo" || exit 1
apprepo="$work/apprepo"
VNAPPREPO_PREFIX="$work/prefix"
export VNAPPREPO_PREFIX
folder="$VNAPPREPO_PREFIX/drive_c/Varnolt/Common"
register="$folder/AppRepo.info"
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
as_nobody() { setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"; }
# reads CODE OUTPUT-PART ARGUMENTS...: nobody's apprepo exits with the code and prints the part.
reads() {
  code=$1
  part=$2
  shift 2
  got=$(as_nobody "$apprepo" "$@" 2>&1)
  status=$?
  [ "$status" -eq "$code" ] || fail "nobody: apprepo $*: exit $status, wanted $code ($got)"
  case "$got" in
    *"$part"*) ;;
    *) fail "nobody: apprepo $*: printed $got, wanted $part" ;;
  esac
}
# changes_nothing: every change nobody tries answers -1 and the register keeps its bytes.
changes_nothing() {
  cp "$register" "$work/before"
  for command in "install other 1.0 C:\\Other" "install ed 2.0 C:\\Ed" "update ed 2.0 C:\\Moved" "remove ed" \
                 "ext set ed Channel beta" "ext set ed NewField x" "ext clear ed Channel"; do
    # shellcheck disable=SC2086 # the words of a command are meant to split
    as_nobody "$apprepo" $command >/dev/null 2>&1
    status=$?
    [ "$status" -eq 3 ] || fail "nobody: apprepo $command: exit $status, wanted 3"
  done
  cmp -s "$register" "$work/before" || fail "a change by nobody changed the register"
  as_nobody "$apprepo" install other 1.0 'C:\Other' 2>"$work/stderr"
  grep -qF "permission denied: this user may read but not change the register \"$register\"" "$work/stderr" ||
    fail "nobody: install does not say permission denied: $(cat "$work/stderr")"
}

"$apprepo" init >/dev/null || fail "init"
# A folder on the way that nobody may enter: the cause is that, not a missing folder.
chmod 700 "$VNAPPREPO_PREFIX/drive_c"
reads 3 "permission denied: this user may not enter the folders of the register \"$register\"" list
chmod 755 "$VNAPPREPO_PREFIX/drive_c"
# No register file yet: nobody may not create it, so nothing can be read.
reads 3 "" list
as_nobody "$apprepo" list 2>"$work/stderr"
grep -qF "permission denied: the register \"$register\" does not exist and cannot be created here" "$work/stderr" ||
  fail "nobody: list of a register that cannot be made: $(cat "$work/stderr")"
# An empty register file, as the package makes: nobody reads an empty register.
: >"$register"
reads 0 "" list
changes_nothing

"$apprepo" install ed 1.0 'C:\Apps\Ed' 'Name=Editor' >/dev/null || fail "install"
"$apprepo" ext set ed Channel stable >/dev/null || fail "ext set"
reads 0 "ed" list
reads 0 "Name: Editor" show ed
reads 0 "stable" ext get ed Channel
reads 1 "" show other
changes_nothing

# A change stopped right after it pushed the table (its journal still complete, the journal's
# push being the first): nobody reads the finished change. Cutting the table's last byte then
# makes it a change cut short: nobody reads the state its rollback will leave, in memory, and
# writes nothing; root's next call rolls it back.
if [ -n "${2:-}" ]; then
  LD_PRELOAD="$2" POWERCUT_LOG=/dev/null POWERCUT_ROOT="$VNAPPREPO_PREFIX" POWERCUT_STOP_AT_PUSH=2 \
    ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" \
    "$apprepo" ext set ed Channel beta >/dev/null 2>&1
  status=$?
  [ "$status" -eq 137 ] || fail "root: the change was not stopped at its commit point (exit $status)"
  reads 0 "beta" ext get ed Channel
  changes_nothing
  truncate -s -1 "$register"
  cp "$register.~jrn" "$work/journal"
  reads 0 "ed" list
  reads 0 "stable" ext get ed Channel
  cmp -s "$register.~jrn" "$work/journal" || fail "nobody's read changed the journal"
  "$apprepo" list >/dev/null || fail "root: list after the interrupted flush"
  reads 0 "ed" list
  reads 0 "stable" ext get ed Channel
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures checks failed" >&2
  exit 1
fi
echo "read-only register: all passed"
