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

if [ "$failures" -ne 0 ]; then
  echo "$failures checks failed" >&2
  exit 1
fi
echo "apprepo end to end: all passed"
