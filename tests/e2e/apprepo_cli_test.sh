#!/bin/sh
# Drives the apprepo command line end to end on repositories of its own:
#   apprepo_cli_test.sh APPREPO TABLE-MAKER README WORK-FOLDER
# TABLE-MAKER writes table files of the other classes (e2e_table_maker); README is the project's,
# whose main-job commands are run as they stand there.
set -u
apprepo=$1
maker=$2
readme=$3
work=$4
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
# and its whole standard output. A failing command must say why in exactly one line on stderr.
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
  if [ "$code" -ne 0 ] && [ "$(wc -l <"$work/stderr")" -ne 1 ]; then
    fail "apprepo $*: stderr is not one line: $(cat "$work/stderr")"
  fi
}

# expect_file CODE FILE COMMAND...: runs apprepo with the arguments, its standard output going to
# FILE, and checks its exit code.
expect_file() {
  code=$1
  file=$2
  shift 2
  "$apprepo" "$@" >"$file" 2>"$work/stderr"
  status=$?
  [ "$status" -eq "$code" ] || fail "apprepo $*: exit $status, wanted $code ($(cat "$work/stderr"))"
}

# holds FILE TEXT...: FILE holds each text.
holds() {
  file=$1
  shift
  for text in "$@"; do
    grep -qF -- "$text" "$file" || fail "$file does not hold $text: $(head -c 2000 "$file")"
  done
}

# valid_json FILE: the file is JSON in valid UTF-8, where the tools to tell are at hand.
valid_json() {
  if command -v iconv >/dev/null 2>&1; then
    iconv -f UTF-8 -t UTF-8 "$1" >/dev/null 2>&1 || fail "$1 is not valid UTF-8"
  fi
  if command -v python3 >/dev/null 2>&1; then
    python3 -m json.tool "$1" >/dev/null || fail "$1 is not JSON"
  fi
}

# valid_against SCHEMA FILE [--lines]: the file is valid under the schema of schemas/ (python3 with
# jsonschema, as scripts/setup.sh installs).
schemas="$(dirname "$readme")/schemas"
valid_against() {
  python3 "$(dirname "$0")/validate_json.py" "$schemas" "$1.schema.json" "$2" ${3:-} || fail "$2 is not a valid $1 output"
}

# --- Help on every command, and usage errors ---
expect_file 0 "$work/help.txt" --help
holds "$work/help.txt" "Usage: apprepo" "install" "dump" "Exit codes: 0 success"
for command in install update remove show list ext "ext set" "ext get" "ext list" "ext count" "ext clear" \
               path init dump check export import backup restore compact; do
  # shellcheck disable=SC2086 # the words of a command are meant to split
  expect_file 0 "$work/help.txt" $command --help
  holds "$work/help.txt" "Usage: apprepo $command"
done
expect 64 ""
expect 64 "" frob
expect 64 "" ext
expect 64 "" ext frob ed
expect 64 "" install ed 1.0
expect 64 "" show ed --bogus
expect 64 "" show ed --template
expect 64 "" list one two
expect 64 "" list --format '${PID'
expect 64 "" list --format '${Colour}'
expect 64 "" list --format '${PID}' --long
expect 64 "" dump one two
expect 64 "" export
expect 64 "" import
expect 64 "" list --long --json
expect 0 "VNAppRepo 1.0" --version

repository="$VNAPPREPO_PREFIX/drive_c/Varnolt/Common/AppRepo.info"

# --- Where the register lives, and that the library never makes its folders ---
expect 0 "C:\\Varnolt\\Common\\AppRepo.info
$repository" path
expect 3 "" install ed 1.0 'C:\Ed'
holds "$work/stderr" "no such folder \"$VNAPPREPO_PREFIX/drive_c/Varnolt/Common\"" "apprepo init"
[ ! -e "$repository" ] || fail "install created the repository without its folders"
expect 3 "" dump
expect 3 "" check "$work/no-such-file"
holds "$work/stderr" "$work/no-such-file: no such file"
expect 3 "" dump "$work"
expect 0 "C:\\Varnolt\\Common" init
# A folder where the change log would be: no change fails for want of its log line, and show
# has no dates to add to the outputs compared below.
mkdir "${repository%.info}.log"

# --- Register, read back, list ---
expect 0 "" list
expect 0 "[]" list --json
expect 0 "" install ed 1.0 '%WinDrive%Ed' 'Name=Editor;Main=%WinDrive%Ed\ed.exe;SvcID=EdSvc;Exccmd=ed &eq% 1'
expect 0 "" install calc 2.0 'C:\Calc'
expect 0 "calc
ed" list
expect 0 '[{"pid":"calc","version":"2.0","path":"C:\\Calc","info":{"Name":"","Main":"","Exccmd":"","SvcID":"","SvcBin":"","EventPlan":""},"ext":{}},{"pid":"ed","version":"1.0","path":"C:\\Ed","info":{"Name":"Editor","Main":"C:\\Ed\\ed.exe","Exccmd":"ed = 1","SvcID":"EdSvc","SvcBin":"","EventPlan":""},"ext":{}}]' list --json
expect 0 "calc  2.0  C:\\Calc
ed    1.0  C:\\Ed" list --long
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
expect 0 '{"pid":"ed","version":"1.0","path":"C:\\Ed","info":{"Name":"Editor","Main":"C:\\Ed\\ed.exe","Exccmd":"ed = 1","SvcID":"EdSvc"},"ext":{}}' \
  show ed --template "$all" --json
expect 1 "" show nobody
# Empty texts are valid values.
expect 0 "" install empty "" ""
expect 0 '{"pid":"empty","version":"","path":"","info":{},"ext":{}}' show empty --template "$all" --json
expect 0 "" remove empty

# --- Change and extension values ---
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
expect 0 '{"pid":"ed","version":"1.1","path":"C:\\Ed11","info":{"Name":"Editor","Main":"C:\\Ed\\ed.exe","Exccmd":"ed = 1","SvcID":"EdSvc"},"ext":{"Color":"red","Size":""}}' \
  show ed --template "$all" --json
expect 0 "" ext clear ed Color
expect 0 "" ext get ed Color
expect 1 "" ext count nobody
expect 1 "" update nobody 1 x

# --- Remove ---
expect 0 "" remove calc
expect 1 "" remove calc
expect 0 "ed" list

# --- The repository as the engine sees it; neither dump nor check changes it ---
cp "$repository" "$work/before.info"
expect_file 0 "$work/check.txt" check
holds "$work/check.txt" "sound: TBigTableRecord, 1 live record, 11 fields"
expect_file 0 "$work/dump.json" dump --json
valid_json "$work/dump.json"
valid_against dump "$work/dump.json"
for key in magic storedCount removedCount replacedCount lastId storedIds removedIds replacedIds copyIds \
           offsetWidth ends schema records; do
  holds "$work/dump.json" "\"$key\":"
done
holds "$work/dump.json" '{"magic":2779054081,"class":"TBigTableRecord",' '"offsetWidth":32,' \
  '"schema":{"table":"AppRepoTable","fields":[' '"fields":{"PID":"ed","Ver":"1.1","AppName":"Editor",' \
  '"ext_Color":"","ext_Size":""}'
! grep -q '"PID":"calc"' "$work/dump.json" || fail "dump --json still holds the removed calc"
for field in PID Ver AppName AppPath Main Exccmd SvcID SvcBin EventPlan ext_Color ext_Size; do
  holds "$work/dump.json" "{\"name\":\"$field\",\"kind\":13,"
done
expect_file 0 "$work/dump.txt" dump "$repository"
holds "$work/dump.txt" "magic 0xA5A50001 (TBigTableRecord)" "schema: table AppRepoTable, 11 fields" "    PID: ed"
expect_file 0 "$work/dump-windows-path.txt" dump 'C:\Varnolt\Common\AppRepo.info'
cmp -s "$work/dump.txt" "$work/dump-windows-path.txt" || fail "dump of the Windows path differs from the host path's"
cmp -s "$repository" "$work/before.info" || fail "dump or check changed the repository"

# --- Bytes that are no UTF-8 in a stored text: the JSON stays valid UTF-8 ---
expect 0 "" install bytes QQQQ 'C:\Bytes'
"$maker" patch "$repository" QQQQ "$(printf 'A\377\376B')" || fail "could not patch the version of bytes"
expect_file 0 "$work/bytes.json" dump --json
valid_json "$work/bytes.json"
holds "$work/bytes.json" "\"Ver\":\"A$(printf '\357\277\275')"
expect_file 0 "$work/bytes-show.json" show bytes --json
valid_json "$work/bytes-show.json"
expect 0 "" remove bytes

# --- check and dump find a damaged copy ---
cp "$repository" "$work/damaged.info"
size=$(wc -c <"$work/damaged.info")
printf '\377\377\377\377' | dd of="$work/damaged.info" bs=1 seek=$((size - 8)) conv=notrunc 2>/dev/null
expect_file 4 "$work/damaged.txt" check "$work/damaged.info"
holds "$work/damaged.txt" "index length 4294967295 does not lie inside"
expect_file 4 "$work/damaged-dump.txt" dump "$work/damaged.info"
expect_file 4 "$work/damaged.json" dump --json "$work/damaged.info"
valid_json "$work/damaged.json"

# A record whose first value claims more bytes than the record has: the engine opens the file, the
# library refuses to read it, and check names the record.
VNAPPREPO_PREFIX="$work/prefix2"
repository="$VNAPPREPO_PREFIX/drive_c/Varnolt/Common/AppRepo.info"
expect 0 "C:\\Varnolt\\Common" init
expect 0 "" install solo 1 'C:\Solo'
printf '\177' | dd of="$repository" bs=1 seek=0 conv=notrunc 2>/dev/null
cp "$repository" "$work/bad-record.info"
expect 4 "" show solo
holds "$work/stderr" "the register \"$repository\" is damaged: record 1 does not decode"
expect_file 4 "$work/bad-record.txt" check
holds "$work/bad-record.txt" "record 1 does not decode"
expect_file 4 "$work/bad-record.json" dump --json
holds "$work/stderr" "record 1 does not decode"
cmp -s "$repository" "$work/bad-record.info" || fail "a call changed a repository it could not read"

# A removed ID flipped to name another stored record (4 becomes 5): the PID index then holds the
# position of a dead record. check names it; every call refuses the register with exit 4 (app4 is
# not listed again) and none writes onto it.
if command -v python3 >/dev/null 2>&1; then
  VNAPPREPO_PREFIX="$work/prefix3"
  repository="$VNAPPREPO_PREFIX/drive_c/Varnolt/Common/AppRepo.info"
  expect 0 "C:\\Varnolt\\Common" init
  for n in 1 2 3 4 5; do expect 0 "" install "app$n" 1 "C:\\A$n"; done
  expect 0 "" remove app4
  python3 - "$repository" <<'PY'
import sys
path = sys.argv[1]
data = bytearray(open(path, "rb").read())
index_start = len(data) - int.from_bytes(data[-8:-4], "little")
at = data.index(bytes.fromhex("01030400000004000000"), index_start)  # RemovedIDs: 4
data[at + 6] = 5
open(path, "wb").write(data)
PY
  cp "$repository" "$work/removed-flipped.info"
  expect_file 4 "$work/removed-flipped.txt" check
  holds "$work/removed-flipped.txt" "the index of PID holds position 4, where no live record is"
  expect 4 "" show app5
  holds "$work/stderr" "is damaged: the index of PID holds position 4"
  expect 4 "" list
  expect 4 "" install app4 1 'C:\A4'
  cmp -s "$repository" "$work/removed-flipped.info" || fail "a call wrote onto a register whose index check refuses"
fi

# --- The other table classes ---
# The smallest plain table with one record "abc", byte for byte.
printf 'abc\001\000\000\001\001\003\004\000\000\000\001\000\000\000\000\000\000\000\001\004\003\035\000\000\000\006\000\253\253' \
  >"$work/abc.table"
expect 0 '{"magic":2880110598,"class":"TBigTable","storedCount":1,"removedCount":0,"replacedCount":0,"lastId":1,"storedIds":[1],"removedIds":[],"replacedIds":[],"copyIds":[],"offsetWidth":32,"ends":[3],"schema":null,"records":[{"id":1,"position":0,"length":3,"data":"616263","fields":{}}]}' \
  dump --json "$work/abc.table"
expect 0 "$work/abc.table: sound: TBigTable, 1 live record" check "$work/abc.table"

for class in plain keyed meta; do
  "$maker" "$class" "$work/$class.table" || fail "could not make the $class table"
  expect_file 0 "$work/$class.check" check "$work/$class.table"
  expect_file 0 "$work/$class.json" dump --json "$work/$class.table"
  valid_json "$work/$class.json"
  valid_against dump "$work/$class.json"
  expect_file 0 "$work/$class.txt" dump "$work/$class.table"
done
holds "$work/plain.check" "sound: TBigTable, 2 live records"
holds "$work/plain.json" '"removedIds":[3],"replacedIds":[2],"copyIds":[4],' \
  '{"id":2,"position":3,"length":16,"data":"7365636f6e642c207265706c61636564","fields":{}}'
holds "$work/keyed.check" "sound: TBigTableString, 2 live records, 2 keys"
holds "$work/keyed.json" '"class":"TBigTableString",' '"schema":null,' \
  '"keys":[{"key":"alpha","id":2},{"key":"charlie","id":1}]'
holds "$work/keyed.txt" '  "alpha" -> ID 2'
holds "$work/meta.check" "sound: TBigTableMetaData, 3 live records, 3 fields"
holds "$work/meta.json" '"class":"TBigTableMetaData",' '"schema":{"table":"Assets","fields":[' \
  '{"name":"Name","kind":13,"options":1,"index":[2,1,0]}' \
  '"metaRecords":[{"id":1,"index":0,"fields":{"Shared":true,"Name":"zulu","Size":7}},{"id":2,"index":1,"fields":{"Shared":false,"Name":"alpha","Size":300}},{"id":3,"index":2,"fields":{"Shared":false,"Name":"","Size":0}}]'
holds "$work/meta.txt" "metadata records: 3" "    Name: zulu"

# A flush stopped half-way: check and dump say that a change awaits recovery and leave the journal
# as it is; the same when the table file is gone and only its journal is left.
"$maker" interrupt "$work/interrupted.table" || fail "could not interrupt a flush"
cp "$work/interrupted.table.~jrn" "$work/journal.before"
expect_file 4 "$work/interrupted.check" check "$work/interrupted.table"
holds "$work/stderr" "an interrupted change awaits recovery"
expect_file 4 "$work/interrupted.dump" dump "$work/interrupted.table"
holds "$work/stderr" "an interrupted change awaits recovery"
cmp -s "$work/interrupted.table.~jrn" "$work/journal.before" || fail "check or dump changed the journal"
rm "$work/interrupted.table"
expect_file 4 "$work/interrupted.check" check "$work/interrupted.table"
holds "$work/stderr" "the table file is missing, and an interrupted change awaits recovery"
[ -e "$work/interrupted.table" ] && fail "check made a table beside the journal"

# Keys out of byte order, and an index whose order no longer matches the metadata it names.
cp "$work/keyed.table" "$work/keyed-unordered.table"
"$maker" patch "$work/keyed-unordered.table" alpha zzzzz || fail "could not patch the keyed table"
expect_file 4 "$work/keyed-unordered.txt" check "$work/keyed-unordered.table"
holds "$work/keyed-unordered.txt" "the keys are not in ascending byte order at key 1"
cp "$work/meta.table" "$work/meta-unordered.table"
"$maker" patch "$work/meta-unordered.table" zulu aaaa || fail "could not patch the metadata table"
expect_file 4 "$work/meta-unordered.txt" check "$work/meta-unordered.table"
holds "$work/meta-unordered.txt" "the index of Name is out of order at slot 2"
# The engine refuses keys out of order, so dump answers 4 as check does.
expect_file 4 "$work/keyed-unordered-dump.txt" dump "$work/keyed-unordered.table"
holds "$work/stderr" "the keys are not in ascending byte order at key 1"
# A metadata section whose IDs are fewer than its records: dump once read IDs past their end.
cp "$work/meta.table" "$work/meta-short-ids.table"
printf '\004' | dd of="$work/meta-short-ids.table" bs=1 seek=40 conv=notrunc 2>/dev/null
for format in "" --json; do
  expect_file 4 "$work/meta-short-ids$format.out" dump $format "$work/meta-short-ids.table"
  holds "$work/stderr" "the metadata records and their IDs: "
done
valid_json "$work/meta-short-ids--json.out"
expect_file 4 "$work/meta-short-ids.check" check "$work/meta-short-ids.table"
holds "$work/meta-short-ids.check" "the metadata records and their IDs: "
# An end offset past the start of the index: the engine refuses the file, and dump says so.
cp "$work/abc.table" "$work/abc-long-data.table"
printf '\000' | dd of="$work/abc-long-data.table" bs=1 seek=22 conv=notrunc 2>/dev/null
expect_file 4 "$work/abc-long-data.txt" dump "$work/abc-long-data.table"
holds "$work/stderr" "the data area ends at 7427, inside the index that starts at 3"
# A record table whose AppName index must be rebuilt on opening, from records that lack the value:
# the engine refuses it, and check says why.
unrebuildable="$(dirname "$readme")/fuzz/corpus/table_check_agreement_fuzz/record_index_not_rebuildable"
expect_file 4 "$work/unrebuildable.check" check "$unrebuildable"
holds "$work/unrebuildable.check" "the index of AppName must be rebuilt"
# A trailer of a class outside the family.
cp "$work/abc.table" "$work/foreign.table"
printf '\001\002\003\004' | dd of="$work/foreign.table" bs=1 seek=28 conv=notrunc 2>/dev/null
expect_file 4 "$work/foreign.txt" check "$work/foreign.table"
holds "$work/foreign.txt" "magic 0x04030201 is no big table class's"

# --- Export and import: the whole register as one JSON document ---
VNAPPREPO_PREFIX="$work/transfer"
repository="$VNAPPREPO_PREFIX/drive_c/Varnolt/Common/AppRepo.info"
expect 0 "C:\\Varnolt\\Common" init
expect 0 "" install ed 1.0 'C:\Ed' 'Name=Editor;Exccmd=ed &eq% 1;EventPlan=a&lim%b'
expect 0 "" install café 2.0 'C:\Café' 'Name=Café au lait'
expect 0 "" ext set ed Color red
expect 0 "" ext set café Size 3
expect_file 0 "$work/export.json" export -
valid_json "$work/export.json"
holds "$work/export.json" '"format": "VNAppRepo register",' '"Color": "red",' '"Exccmd": "ed = 1",' \
  '"EventPlan": "a;b"' '"pid": "café",'
[ "$(grep -n '"pid"' "$work/export.json" | head -1 | grep -c café)" -eq 1 ] || fail "export: café, the newest, is not first"
expect 0 "" export "$work/export-file.json"
cmp -s "$work/export.json" "$work/export-file.json" || fail "export to a file differs from export to standard output"
[ ! -e "$work/export-file.json.~part" ] || fail "export left its part file behind"
expect 3 "" export "$work/no-such-folder/register.json"

# Into an empty register, and out again: the same document; then once more over itself.
VNAPPREPO_PREFIX="$work/transfer-copy"
expect 0 "C:\\Varnolt\\Common" init
expect 0 "" import "$work/export.json"
expect_file 0 "$work/export-copy.json" export -
cmp -s "$work/export.json" "$work/export-copy.json" || fail "export, import, export: the documents differ"
"$apprepo" import - <"$work/export.json" 2>"$work/stderr" || fail "import from standard input: $(cat "$work/stderr")"
expect_file 0 "$work/export-copy.json" export -
cmp -s "$work/export.json" "$work/export-copy.json" || fail "importing the same document again changed the register"

# Merge keeps what the document does not name; --replace starts from an empty register.
printf '%s' '{"format":"VNAppRepo register","formatVersion":1,"applications":[{"pid":"new","version":"3","ext":{"size":"9"}}]}' \
  >"$work/new.json"
expect 0 "" import "$work/new.json"
expect 0 "new
café
ed" list
expect 0 "9" ext get new Size
expect 0 "red" ext get ed Color
expect 0 "" import --replace "$work/new.json"
expect 0 "new  3" list --long
expect 0 "Color=
Size=9" ext list new

# Bad input is refused, in one line naming the place, before the register is touched.
cp "$repository" "$work/before-bad.info"
head='{"format":"VNAppRepo register","formatVersion":1,"applications":'
for doc in 'not JSON' '[]' "$head"'[{"pid":"a"},{"pid":"a"}]}' "$head"'[{"pid":"a","ext":{"no-name":"x"}}]}' \
           "$head"'[{"pid":"a","version":2}]}' "$head"'[{"pid":"a","pid":"b"}]}' "$head"'{}}' \
           '{"format":"VNAppRepo register","formatVersion":1}' "$head"'[{"pid":"a","verison":"1"}]}' \
           "$head"'[{"pid":"a;b"}]}' "$head"'[{"pid":""}]}'; do
  printf '%s' "$doc" >"$work/bad.json"
  expect 4 "" import "$work/bad.json"
  expect 4 "" import --replace "$work/bad.json"
  cmp -s "$repository" "$work/before-bad.info" || fail "a refused import changed the register: $doc"
done
holds "$work/stderr" "/applications/0/pid: the PID is empty"
expect 3 "" import "$work/no-such-file.json"
cmp -s "$repository" "$work/before-bad.info" || fail "a failed import changed the register"

# A long import and export: no progress lines when standard error is no terminal.
awk 'BEGIN {
  printf "{\"format\":\"VNAppRepo register\",\"formatVersion\":1,\"applications\":["
  for (i = 3000; i >= 1; i--) printf "%s{\"pid\":\"app%d\",\"version\":\"%d.0\",\"ext\":{\"Color\":\"c%d\"}}", (i < 3000 ? "," : ""), i, i, i
  printf "]}"
}' >"$work/many.json"
"$apprepo" import --replace "$work/many.json" 2>"$work/stderr" || fail "import of 3000 applications: $(cat "$work/stderr")"
[ "$(cat "$work/stderr")" = "import: 3000 added, 0 updated, 0 unchanged, 1 removed" ] ||
  fail "import wrote to standard error that is no terminal more than its summary: $(head -c 300 "$work/stderr")"
"$apprepo" export "$work/many-out.json" 2>"$work/stderr" || fail "export of 3000 applications: $(cat "$work/stderr")"
[ ! -s "$work/stderr" ] || fail "export wrote to standard error that is no terminal: $(head -c 300 "$work/stderr")"
[ "$("$apprepo" list | head -1)" = app3000 ] || fail "the first application of the document is not the newest"
[ "$("$apprepo" list | wc -l)" -eq 3000 ] || fail "import of 3000 applications: $("$apprepo" list | wc -l) registered"
holds "$work/many-out.json" '"pid": "app1234",'
valid_against export "$work/many-out.json"

# --- show of several PIDs, list by glob and format, check and dump of standard input ---
VNAPPREPO_PREFIX="$work/select"
repository="$VNAPPREPO_PREFIX/drive_c/Varnolt/Common/AppRepo.info"
expect 0 "C:\\Varnolt\\Common" init
mkdir "${repository%.info}.log"
expect 0 "" install ACME-Ed 1.0 'C:\Ed' 'Name=Editor'
expect 0 "" install ACME-Calc 2.0 'C:\Calc'
expect 0 "" install Other 3.0 'C:\Other'
expect 0 "" ext set ACME-Ed Publisher 'ACME Inc.'
expect 1 "PID: ACME-Ed
Version: 1.0
Path: C:\\Ed
Name: Editor
ext_Publisher: ACME Inc.

PID: Other
Version: 3.0
Path: C:\\Other" show ACME-Ed nobody Other --template "$all"
holds "$work/stderr" 'no application is registered under the PID "nobody"'
expect 0 '{"pid":"ACME-Ed","version":"1.0","path":"C:\\Ed","info":{"Name":"Editor"},"ext":{"Publisher":"ACME Inc."}}
{"pid":"Other","version":"3.0","path":"C:\\Other","info":{},"ext":{"Publisher":""}}' \
  show --json ACME-Ed Other --template "$all"
for case in "ACME-*|ACME-Calc ACME-Ed" "*-[CD]*|ACME-Calc" "?ther|Other" "[!A]*|Other" "nothing*|" "*|Other ACME-Calc ACME-Ed"; do
  want=$(printf '%s\n' "${case#*|}" | tr ' ' '\n')
  [ -n "${case#*|}" ] || want=""
  expect 0 "$want" list "${case%%|*}"
done
expect 0 "ACME-Calc  2.0  C:\\Calc" list --long 'ACME-C*'
expect 0 "ACME-Calc	2.0	
ACME-Ed	1.0	ACME Inc." list 'ACME-*' --format '${PID}\t${Version}\t${ext:publisher}\n'
expect 0 "[    Other|]" list --format '[${pid;9}|${Name}]' '[OE]*'
expect 0 "[ACME-Ed  |C:\\Ed]" list -f '[${PID;-9}|${Path}]' 'ACME-Ed'
expect 0 "" list --format '${ext:NoSuchField}'
# Text the register cannot hold is refused before the library sees it.
expect 64 "" install "$(printf 'bad\377')" 1.0 'C:\Bad'
expect 64 "" list "$(printf '\377*')"
"$apprepo" check - <"$repository" >"$work/stdin.check" 2>"$work/stderr" || fail "check -: $(cat "$work/stderr")"
holds "$work/stdin.check" "standard input: sound: TBigTableRecord, 3 live records"
"$apprepo" dump --json - <"$repository" >"$work/stdin.json" 2>"$work/stderr" || fail "dump -: $(cat "$work/stderr")"
holds "$work/stdin.json" '"fields":{"PID":"ACME-Ed"'
printf 'not a table at all, but long enough to have a trailer' | "$apprepo" check - >"$work/stdin-bad.check" 2>&1
[ $? -eq 4 ] || fail "check - of a damaged table: not 4: $(cat "$work/stdin-bad.check")"

# The register damaged, and held by another program beyond the wait (flock(2) as the library's
# sharing): each is named.
cp "$repository" "$work/select.info"
if command -v flock >/dev/null 2>&1; then
  flock -x "$repository" sleep 7 &
  holder=$!
  sleep 1
  expect 3 "" install Late 1.0 'C:\Late'
  holds "$work/stderr" "the register \"$repository\" is held by another program beyond the wait"
  kill "$holder" 2>/dev/null
  wait "$holder" 2>/dev/null
fi
printf '\377\377\377\377' | dd of="$repository" bs=1 seek=$(($(wc -c <"$repository") - 8)) conv=notrunc 2>/dev/null
expect 4 "" list
holds "$work/stderr" "the register \"$repository\" is damaged: "
cp "$work/select.info" "$repository"

# --- export writes through what is not a regular file, follows links, keeps owner and mode ---
mkdir -p "$work/exports"
printf 'old\n' >"$work/exports/target.json"
chmod 640 "$work/exports/target.json"
ln -sf target.json "$work/exports/link.json"
expect 0 "" export "$work/exports/link.json"
[ -L "$work/exports/link.json" ] || fail "export replaced the link it was given"
holds "$work/exports/target.json" '"pid": "ACME-Ed"'
[ "$(stat -c %a "$work/exports/target.json")" = 640 ] || fail "export changed the mode: $(stat -c %a "$work/exports/target.json")"
if [ "$(id -u)" -eq 0 ]; then
  chown nobody "$work/exports/target.json"
  expect 0 "" export "$work/exports/target.json"
  [ "$(stat -c %U "$work/exports/target.json")" = nobody ] || fail "export changed the owner"
  # A device is written into, never replaced.
  expect 3 "" export /dev/full
  holds "$work/stderr" "cannot write /dev/full"
  [ -c /dev/full ] || fail "export replaced /dev/full"
fi
mkfifo "$work/exports/fifo"
cat "$work/exports/fifo" >"$work/exports/from-fifo.json" &
reader=$!
expect 0 "" export "$work/exports/fifo"
wait "$reader"
[ -p "$work/exports/fifo" ] || fail "export replaced the FIFO"
cmp -s "$work/exports/from-fifo.json" "$work/exports/target.json" || fail "export through the FIFO differs"
"$apprepo" export /dev/stdout | cmp -s - "$work/exports/target.json" || fail "export /dev/stdout into a pipe"
printf 'first line\n' >"$work/exports/appended.json"
"$apprepo" export /dev/stdout >>"$work/exports/appended.json"
[ "$(head -1 "$work/exports/appended.json")" = "first line" ] || fail "export /dev/stdout did not append"
ls "$work/exports" | grep -q '~part' && fail "export left a part file: $(ls "$work/exports")"

# import's summary: added, updated, unchanged.
expect_file 0 "$work/select.json" export -
valid_against export "$work/select.json"
expect_file 0 "$work/select-list.json" list --json
valid_against list "$work/select-list.json"
expect_file 1 "$work/select-show.json" show --json ACME-Ed nobody Other ACME-Calc
valid_against show "$work/select-show.json" --lines
[ "$(wc -l <"$work/select-show.json")" -eq 3 ] || fail "show --json of three PIDs: $(cat "$work/select-show.json")"
expect_file 0 "$work/select-show-template.json" show --json ACME-Ed --template 'Name=;Other=x'
valid_against show "$work/select-show-template.json"
expect 0 "" update Other 3.1 'C:\Other'
expect 0 "" install Newer 1.0 'C:\Newer'
"$apprepo" import "$work/select.json" 2>"$work/stderr" || fail "import: $(cat "$work/stderr")"
[ "$(cat "$work/stderr")" = "import: 0 added, 1 updated, 2 unchanged" ] || fail "import summary: $(cat "$work/stderr")"
expect 0 "" remove ACME-Calc
"$apprepo" import --replace - <"$work/select.json" 2>"$work/stderr" || fail "import: $(cat "$work/stderr")"
[ "$(cat "$work/stderr")" = "import: 1 added, 0 updated, 2 unchanged, 1 removed" ] || fail "import summary: $(cat "$work/stderr")"

# --- Answers of any length: a list of 100,000 GUIDs, values at their limits ---
awk 'BEGIN {
  printf "{\"format\":\"VNAppRepo register\",\"formatVersion\":1,\"applications\":["
  for (i = 0; i < 100000; i++) printf "%s{\"pid\":\"{%08X-0000-4000-8000-%012d}\"}", (i > 0 ? "," : ""), i, i
  printf "]}"
}' >"$work/guids.json"
"$apprepo" import --replace "$work/guids.json" 2>"$work/stderr" || fail "import of 100,000 GUIDs: $(cat "$work/stderr")"
"$apprepo" list >"$work/guids.txt" 2>"$work/stderr" || fail "list of 100,000 GUIDs: $(cat "$work/stderr")"
[ "$(wc -l <"$work/guids.txt")" -eq 100000 ] || fail "list of 100,000 GUIDs: $(wc -l <"$work/guids.txt") lines"
[ "$(head -1 "$work/guids.txt")" = "{00000000-0000-4000-8000-000000000000}" ] || fail "list: $(head -1 "$work/guids.txt")"
[ "$(tail -1 "$work/guids.txt")" = "{0001869F-0000-4000-8000-000000099999}" ] || fail "list: $(tail -1 "$work/guids.txt")"
long=$(awk 'BEGIN { for (i = 0; i < 32767; i++) printf "v" }')
expect 0 "" install long 1 'C:\Long' "Name=$long"
expect 0 "" ext set long Note "$long"
expect_file 0 "$work/note.txt" ext get long Note
[ "$(cat "$work/note.txt")" = "$long" ] || fail "ext get of a value at its limit: $(wc -c <"$work/note.txt") bytes"
expect_file 0 "$work/show.txt" show long
grep -qx "Name: $long" "$work/show.txt" || fail "show of a value at its limit: $(wc -c <"$work/show.txt") bytes"
# Texts the register does not keep are refused with the reason, and nothing changes.
cp "$repository" "$work/before-refused.info"
expect 64 "" install '' 1 p
holds "$work/stderr" "the PID is empty; nothing was changed"
expect 64 "" install 'a;b' 1 p
holds "$work/stderr" "the PID holds \";\", which separates the PID list"
expect 64 "" install "$(awk 'BEGIN { for (i = 0; i < 256; i++) printf "p" }')" 1 p
holds "$work/stderr" "the PID is longer than the 255 characters it may have"
expect 64 "" install long 1 p "Exccmd=v$long"
holds "$work/stderr" "the value Exccmd is longer than the 32767 characters it may have"
expect 64 "" update long "$(awk 'BEGIN { for (i = 0; i < 256; i++) printf "1" }')" p
expect 64 "" ext set long Note "v$long"
cmp -s "$repository" "$work/before-refused.info" || fail "a refused change changed the register"

# --- The change log: log with its filters, the dates of show and list, watch ---
VNAPPREPO_PREFIX="$work/log-prefix"
"$apprepo" init >/dev/null 2>&1 || fail "init for the change log"
changelog="$VNAPPREPO_PREFIX/drive_c/Varnolt/Common/AppRepo.log"
"$apprepo" install logged 1.0 /opt/logged >/dev/null 2>&1
"$apprepo" update logged 1.1 /opt/logged >/dev/null 2>&1
"$apprepo" install other 3 /opt/other >/dev/null 2>&1
"$apprepo" remove other >/dev/null 2>&1
expect_file 0 "$work/log.json" log --json
valid_against log-entry "$work/log.json" --lines
[ "$(wc -l <"$work/log.json")" -eq 4 ] || fail "log --json of four changes: $(cat "$work/log.json")"
expect_file 0 "$work/log.txt" log logged
holds "$work/log.txt" " install logged 1.0 by " " update logged 1.0 -> 1.1 by "
[ "$(wc -l <"$work/log.txt")" -eq 2 ] || fail "log of one PID: $(cat "$work/log.txt")"
expect_file 0 "$work/log-remove.txt" log --action remove
[ "$(wc -l <"$work/log-remove.txt")" -eq 1 ] || fail "log --action remove: $(cat "$work/log-remove.txt")"
expect 0 "" log --since 2999-01-01
expect 0 "" log --until 1999-01-01
expect 64 "" log --since yesterday
holds "$work/stderr" "YYYY-MM-DD"
expect_file 0 "$work/show-dated.txt" show logged
holds "$work/show-dated.txt" "Installed: 20" "Changed: 20"
expect_file 0 "$work/show-dated.json" show --json logged
valid_against show "$work/show-dated.json"
holds "$work/show-dated.json" '"installed":"20'
expect_file 0 "$work/list-dated.txt" list --format '${PID} ${Installed} ${Changed}\n'
grep -qE '^logged 20[0-9-]+T[0-9:.]+Z 20[0-9-]+T[0-9:.]+Z$' "$work/list-dated.txt" || fail "list --format dates: $(cat "$work/list-dated.txt")"
# A value with a line break cannot forge a line of the text form (a PID cannot hold one).
"$apprepo" install forged "$(printf '1\n2027-01-01 remove logged')" p >/dev/null 2>&1
expect_file 0 "$work/log-forged.txt" log --action install
[ "$(wc -l <"$work/log-forged.txt")" -eq 3 ] || fail "a version's line break shows as a line: $(cat "$work/log-forged.txt")"
# A torn or damaged line is skipped and counted, never fatal.
printf '{"time":"2027-01-0' >>"$changelog"
printf 'not json\n' >>"$changelog"
expect_file 0 "$work/log-damaged.txt" log
holds "$work/stderr" "1 damaged entry skipped"
"$apprepo" install after-damage 1 p >/dev/null 2>&1
expect_file 0 "$work/log-damaged.txt" log after-damage
[ "$(wc -l <"$work/log-damaged.txt")" -eq 1 ] || fail "the entry after a damaged line: $(cat "$work/log-damaged.txt")"
# An import is one entry with its count, a compaction one.
"$apprepo" export "$work/log-document.json" >/dev/null 2>&1
"$apprepo" import "$work/log-document.json" >/dev/null 2>&1
"$apprepo" compact >/dev/null 2>&1
expect_file 0 "$work/log-import.json" log --json --action import
holds "$work/log-import.json" '"action":"import","count":3,'
expect_file 0 "$work/log-compact.txt" log --action compact
[ "$(wc -l <"$work/log-compact.txt")" -eq 1 ] || fail "log --action compact: $(cat "$work/log-compact.txt")"
# watch: another process's change as it is committed, and its timeout when nothing changes.
expect 0 "" watch --timeout 100
"$apprepo" watch --json --count 1 >"$work/watch.json" 2>"$work/watch-stderr" &
watcher=$!
sleep 0.5
"$apprepo" install watched 7 p >/dev/null 2>&1
wait "$watcher" || fail "watch --count 1: exit $? ($(cat "$work/watch-stderr"))"
holds "$work/watch.json" '"action":"install","pid":"watched","new":"7"'
valid_against log-entry "$work/watch.json" --lines

# --- The README's main job, as it stands there, on a fresh machine ---
VNAPPREPO_PREFIX="$work/fresh-machine"
sed -n 's/^ *build\/native\/apprepo //p' "$readme" >"$work/readme-commands"
verbs=$(awk '{printf "%s ", $1}' "$work/readme-commands")
case "$verbs" in
  *init*install*show*list*) ;;
  *) fail "the README's main job is not init, install, show and list: $verbs" ;;
esac
pid=$(awk '$1 == "install" {print $2; exit}' "$work/readme-commands")
while read -r line; do
  eval "\"\$apprepo\" $line" >"$work/readme-out" 2>&1 || fail "README: apprepo $line: $(cat "$work/readme-out")"
  case "$line" in
    show*) holds "$work/readme-out" "PID: $pid" ;;
    list*) holds "$work/readme-out" "$pid" ;;
  esac
done <"$work/readme-commands"

if [ "$failures" -ne 0 ]; then
  echo "$failures checks failed" >&2
  exit 1
fi
echo "apprepo end to end: all passed"
