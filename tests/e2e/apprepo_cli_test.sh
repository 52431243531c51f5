#!/bin/sh
# Drives the apprepo command line end to end on a repository of its own:
#   apprepo_cli_test.sh APPREPO WORK-FOLDER
set -u
apprepo=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
VNAPPREPO_PREFIX="$work/prefix"
export VNAPPREPO_PREFIX
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# expect CODE EXPECTED-OUTPUT COMMAND...: runs apprepo with the arguments and checks its exit code
# and its whole standard output.
expect() {
  code=$1
  want=$2
  shift 2
  got=$("$apprepo" "$@" 2>"$work/stderr")
  status=$?
  [ "$status" -eq "$code" ] || fail "apprepo $*: exit $status, wanted $code ($(cat "$work/stderr"))"
  [ "$got" = "$want" ] || fail "apprepo $*: printed
$got
wanted
$want"
}

repository="$VNAPPREPO_PREFIX/drive_c/Varnolt/Common/AppRepo.info"

# Where the register lives, and that the library never makes its folders.
expect 0 "C:\\Varnolt\\Common\\AppRepo.info
$repository" path
expect 3 "" install ed 1.0 'C:\Ed'
[ ! -e "$repository" ] || fail "install created the repository without its folders"
expect 0 "C:\\Varnolt\\Common" init

# Register, read back, list.
expect 0 "" list
expect 0 "" install ed 1.0 '%WinDrive%Ed' 'Name=Editor;Main=%WinDrive%Ed\ed.exe;SvcID=EdSvc;Exccmd=ed &eq% 1'
expect 0 "" install calc 2.0 'C:\Calc'
expect 0 "calc
ed" list
expect 0 '["calc", "ed"]' list --json
expect 0 "PID: ed
Version: 1.0
Path: C:\\Ed
Name: Editor
Main: C:\\Ed\\ed.exe
Exccmd: ed = 1
SvcID: EdSvc
SvcBin:
EventPlan:" show ed
# A template naming all six values gets back only those that are not empty.
all='Name=;Main=;Exccmd=;SvcID=;SvcBin=;EventPlan='
expect 0 '{"pid": "ed", "version": "1.0", "path": "C:\\Ed", "info": {"Name": "Editor", "Main": "C:\\Ed\\ed.exe", "Exccmd": "ed = 1", "SvcID": "EdSvc"}}' \
  show ed --template "$all" --json
expect 1 "" show nobody

# Change and extension values.
expect 0 "" update ed 1.1 'C:\Ed11'
expect 0 "PID: ed
Version: 1.1
Path: C:\\Ed11
Name: Editor
Main: C:\\Ed\\ed.exe
Exccmd: ed = 1
SvcID: EdSvc" show ed --template "$all"
expect 0 "" ext set ed Color red
expect 0 "" ext set calc Size 3
expect 0 "red" ext get ed color
expect 0 "" ext get calc Color
expect 2 "" ext get ed Nope
expect 2 "" ext set ed 'not-a-name' v
expect 0 "2" ext count calc
expect 0 "Color=red
Size=" ext list ed
expect 0 "" ext clear ed Color
expect 0 "" ext get ed Color
expect 1 "" ext count nobody
expect 1 "" update nobody 1 x

# Remove.
expect 0 "" remove calc
expect 1 "" remove calc
expect 0 "ed" list

# The file as the engine sees it; neither command changes it.
cp "$repository" "$work/before.info"
"$apprepo" check >"$work/check.txt" 2>&1 || fail "check of the repository failed: $(cat "$work/check.txt")"
"$apprepo" dump --json >"$work/dump.json" || fail "dump --json failed"
for key in magic storedCount removedCount replacedCount lastId storedIds removedIds replacedIds copyIds \
           offsetWidth ends schema records; do
  grep -q "\"$key\":" "$work/dump.json" || fail "dump --json has no key $key"
done
grep -q '"table": "AppRepoTable"' "$work/dump.json" || fail "dump --json names no table AppRepoTable"
grep -q '"PID": "ed"' "$work/dump.json" || fail "dump --json holds no record of ed"
! grep -q '"PID": "calc"' "$work/dump.json" || fail "dump --json still holds the removed calc"
for field in PID Ver AppName AppPath Main Exccmd SvcID SvcBin EventPlan ext_Color ext_Size; do
  grep -q "{\"name\": \"$field\", \"kind\": 13" "$work/dump.json" || fail "dump --json has no text field $field"
done
if command -v python3 >/dev/null 2>&1; then
  python3 -m json.tool "$work/dump.json" >/dev/null || fail "dump --json is not JSON"
fi
"$apprepo" dump "$repository" >"$work/dump.txt" || fail "dump FILE failed"
grep -q 'AppRepoTable' "$work/dump.txt" || fail "dump names no table"

# check finds a damaged copy; the repository itself stays as it was.
cp "$repository" "$work/damaged.info"
size=$(wc -c <"$work/damaged.info")
printf '\377\377\377\377' | dd of="$work/damaged.info" bs=1 seek=$((size - 8)) conv=notrunc 2>/dev/null
"$apprepo" check "$work/damaged.info" >"$work/damaged.txt" 2>&1
status=$?
[ "$status" -eq 1 ] || fail "check of a damaged file: exit $status, wanted 1"
[ -s "$work/damaged.txt" ] || fail "check of a damaged file said nothing"
"$apprepo" dump "$work/damaged.info" >/dev/null 2>&1
[ $? -eq 1 ] || fail "dump of a damaged file did not exit 1"
cmp -s "$repository" "$work/before.info" || fail "dump or check changed the repository"

# A record whose first value claims more bytes than the record has: the engine opens the file, the
# library refuses to read it, and check names the record.
VNAPPREPO_PREFIX="$work/prefix2"
repository="$VNAPPREPO_PREFIX/drive_c/Varnolt/Common/AppRepo.info"
expect 0 "C:\\Varnolt\\Common" init
expect 0 "" install solo 1 'C:\Solo'
printf '\177' | dd of="$repository" bs=1 seek=0 conv=notrunc 2>/dev/null
cp "$repository" "$work/bad-record.info"
expect 3 "" show solo
"$apprepo" check >"$work/bad-record.txt" 2>&1
[ $? -eq 1 ] || fail "check of a bad record did not exit 1"
grep -q 'record 1 does not decode' "$work/bad-record.txt" || fail "check did not name the bad record: $(cat "$work/bad-record.txt")"
cmp -s "$repository" "$work/bad-record.info" || fail "a call changed a repository it could not read"

if [ "$failures" -ne 0 ]; then
  echo "$failures checks failed" >&2
  exit 1
fi
echo "apprepo end to end: all passed"
