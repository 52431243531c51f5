#!/bin/sh
# The Windows build of the command line under Wine: dump and check on a file of its own, then
# export and import on the prefix's one repository, which every Wine test shares (the test runs
# after the others that use it, and removes it again):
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

# --- Export and import: the round trip with extension values, and a refused document ---
repository="${WINEPREFIX:-$HOME/.wine}/drive_c/Varnolt/Common/AppRepo.info"
changelog="${repository%.info}.log"
clear_repository() { rm -rf "$repository" "$repository.~jrn" "$repository.~new" "$changelog" "$changelog.1"; }
expect 0 'C:\Varnolt\Common' init
# A holder process of the export tests may outlive them a little on a loaded machine.
tries=0
until "$wine" "$apprepo" list >/dev/null 2>&1 || [ "$tries" -ge 5 ]; do tries=$((tries + 1)); done
clear_repository
expect 0 "" install ed 1.0 'C:\Ed' 'Name=Editor;Exccmd=ed &eq% 1'
expect 0 "" install calc 2.0 'C:\Calc'
expect 0 "" ext set ed Color red
expect 0 "" ext set calc Size 3
expect 0 "" export "Z:$work/first.json"
grep -q '"Color": "red"' "$work/first.json" || fail "export: $(cat "$work/first.json")"
# A device is written into, never replaced (nor made a part file beside).
expect 0 "" export NUL
clear_repository
expect 0 "" import "Z:$work/first.json"
expect 0 "" export "Z:$work/second.json"
cmp -s "$work/first.json" "$work/second.json" || fail "export, import, export: the documents differ"
expect 0 "calc
ed" list
expect 0 "red" ext get ed Color

# A character of the code page, read from UTF-8 and written back as UTF-8.
printf '{"format":"VNAppRepo register","formatVersion":1,"applications":[{"pid":"caf\303\251","info":{"Name":"Caf\303\251"},"ext":{"Color":"cr\303\250me"}}]}' \
  >"$work/accent.json"
"$wine" "$apprepo" import --replace - <"$work/accent.json" >"$work/stdout" 2>"$work/stderr" ||
  fail "import from standard input: $(cat "$work/stderr")"
expect 0 "" export "Z:$work/accent-out.json"
grep -q "\"pid\": \"caf$(printf '\303\251')\"" "$work/accent-out.json" || fail "export: $(cat "$work/accent-out.json")"
grep -q "\"Color\": \"cr$(printf '\303\250')me\"" "$work/accent-out.json" || fail "export: $(cat "$work/accent-out.json")"

# A list far longer than any fixed buffer: 100,000 GUIDs, registered by one import.
awk 'BEGIN {
  printf "{\"format\":\"VNAppRepo register\",\"formatVersion\":1,\"applications\":["
  for (i = 0; i < 100000; i++) printf "%s{\"pid\":\"{%08X-0000-4000-8000-%012d}\"}", (i > 0 ? "," : ""), i, i
  printf "]}"
}' >"$work/guids.json"
expect 0 "" import --replace "Z:$work/guids.json"
"$wine" "$apprepo" list >"$work/guids.txt" 2>"$work/stderr" || fail "list of 100,000 GUIDs: $(cat "$work/stderr")"
[ "$(tr -d '\r' <"$work/guids.txt" | wc -l)" -eq 100000 ] || fail "list of 100,000 GUIDs: $(wc -l <"$work/guids.txt") lines"
[ "$(head -1 "$work/guids.txt" | tr -d '\r')" = "{00000000-0000-4000-8000-000000000000}" ] ||
  fail "list: $(head -1 "$work/guids.txt")"
[ "$(tail -1 "$work/guids.txt" | tr -d '\r')" = "{0001869F-0000-4000-8000-000000099999}" ] ||
  fail "list: $(tail -1 "$work/guids.txt")"
expect 0 "" import --replace "Z:$work/first.json"
# Arguments arrive in UTF-16 (wine passes the UTF-8 of this shell on as such): a character of
# the code page is stored, one it lacks is refused, never stored as "?". "/x" is no option.
export LC_ALL=C.UTF-8
cp "$repository" "$work/before-unstorable.info"
expect 64 "" install uml 1 'C:\u' "Name=Ümlaut ✓ 日本"
grep -q 'Name=Ümlaut ✓ 日本.*cannot hold' "$work/stderr" || fail "install of text beyond the code page: $(cat "$work/stderr")"
cmp -s "$repository" "$work/before-unstorable.info" || fail "a refused install changed the repository"
# No change log (a folder in its place): the show below has no dates.
rm -f "$changelog"
mkdir "$changelog"
expect 0 "" install uml 1 'C:\Ümlaut' "Name=Ümlaut ß"
expect 0 "PID: uml
Version: 1
Path: C:\Ümlaut
Name: Ümlaut ß" show uml --template 'Name=;Main=;Exccmd=;SvcID=;SvcBin=;EventPlan='
expect 0 "uml" list 'u?l'
expect 1 "" show /x
grep -q 'no application is registered under the PID "/x"' "$work/stderr" || fail "show /x: $(cat "$work/stderr")"
expect 0 "" remove uml
rmdir "$changelog"

# --- The change log and watch: another process's change seen as it is committed ---
clear_repository
expect 0 "" install logged 1.0 'C:\Logged'
expect 0 "" update logged 1.1 'C:\Logged'
"$wine" "$apprepo" log logged >"$work/log.txt" 2>"$work/stderr" || fail "log: $(cat "$work/stderr")"
grep -q ' install logged 1.0 by .*apprepo.exe\[[0-9]*\]' "$work/log.txt" || fail "log: $(cat "$work/log.txt")"
grep -q ' update logged 1.0 -> 1.1 by ' "$work/log.txt" || fail "log: $(cat "$work/log.txt")"
"$wine" "$apprepo" log --json >"$work/log.json" 2>"$work/stderr" || fail "log --json: $(cat "$work/stderr")"
grep -q '"user":{"name":"[^"]*","sid":"S-1-' "$work/log.json" || fail "log --json has no SID: $(cat "$work/log.json")"
expect 64 "" log --until soon
"$wine" "$apprepo" show logged >"$work/show.txt" 2>&1
grep -q '^Installed: 20' "$work/show.txt" || fail "show has no date: $(cat "$work/show.txt")"
expect 0 "" watch --timeout 100
"$wine" "$apprepo" watch --json --count 1 >"$work/watch.json" 2>"$work/watch-stderr" &
watcher=$!
sleep 2
expect 0 "" install watched 7 'C:\W'
wait "$watcher" || fail "watch --count 1: exit $? ($(cat "$work/watch-stderr"))"
grep -q '"action":"install","pid":"watched","new":"7"' "$work/watch.json" || fail "watch: $(cat "$work/watch.json")"

cp "$repository" "$work/before-bad.info"
printf '%s' '{"format":"VNAppRepo register","formatVersion":1,"applications":[{"pid":"a"},{"pid":"a"}]}' >"$work/bad.json"
expect 4 "" import "Z:$work/bad.json"
grep -q '/applications/1/pid (PID "a"): the PID is already at /applications/0' "$work/stderr" ||
  fail "import of a PID twice: $(cat "$work/stderr")"
printf '%s' '{"format":"VNAppRepo register","formatVersion":1,"applications":[{"pid":"a;b"}]}' >"$work/bad.json"
expect 4 "" import "Z:$work/bad.json"
grep -q '/applications/0/pid: the PID holds ";", which separates the PID list' "$work/stderr" ||
  fail "import of a PID with the separator: $(cat "$work/stderr")"
expect 64 "" install '' 1 p
cmp -s "$repository" "$work/before-bad.info" || fail "a refused import changed the repository"
clear_repository

if [ "$failures" -ne 0 ]; then
  echo "$failures checks failed" >&2
  exit 1
fi
echo "apprepo under Wine: all passed"
