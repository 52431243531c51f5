#!/bin/sh
# The Windows build of the command line under Wine, on nothing but a file of its own (every Wine
# test shares the prefix's one repository, which this leaves alone):
#   apprepo_wine_test.sh WINE APPREPO.EXE WORK-FOLDER
set -u
wine=$1
apprepo=$2
work=$3
rm -rf "$work"
mkdir -p "$work"
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# expect CODE EXPECTED-OUTPUT ARGUMENTS...: exit code and whole standard output (line ends of the
# Windows console taken off).
expect() {
  code=$1
  want=$2
  shift 2
  "$wine" "$apprepo" "$@" >"$work/stdout" 2>"$work/stderr"
  status=$?
  got=$(tr -d '\r' <"$work/stdout")
  [ "$status" -eq "$code" ] || fail "apprepo $*: exit $status, wanted $code ($(cat "$work/stderr"))"
  [ "$got" = "$want" ] || fail "apprepo $*: printed
$got
wanted
$want"
}

# The smallest plain table with one record "abc", byte for byte; a host path is Z:\ under Wine.
printf 'abc\001\000\000\001\001\003\004\000\000\000\001\000\000\000\000\000\000\000\001\004\003\035\000\000\000\006\000\253\253' \
  >"$work/abc.table"
table="Z:$work/abc.table"

"$wine" "$apprepo" show --help >"$work/help.txt" 2>&1 || fail "show --help failed: $(cat "$work/help.txt")"
grep -q "Usage: apprepo show \[OPTIONS\] PID" "$work/help.txt" || fail "show --help: $(cat "$work/help.txt")"
expect 64 "" install ed
expect 0 '{"magic":2880110598,"class":"TBigTable","storedCount":1,"removedCount":0,"replacedCount":0,"lastId":1,"storedIds":[1],"removedIds":[],"replacedIds":[],"copyIds":[],"offsetWidth":32,"ends":[3],"schema":null,"records":[{"id":1,"position":0,"length":3,"data":"616263","fields":{}}]}' \
  dump --json "$table"
printf '\001\002\003\004' | dd of="$work/abc.table" bs=1 seek=28 conv=notrunc 2>/dev/null
expect 4 "$table: the trailer's magic 0x04030201 is no big table class's" check "$table"

if [ "$failures" -ne 0 ]; then
  echo "$failures checks failed" >&2
  exit 1
fi
echo "apprepo under Wine: all passed"
