#!/bin/sh
# apprepo backup and restore end to end, and every command on a register that is no register:
#   backup_restore_test.sh native APPREPO WORK-FOLDER TABLE-MAKER [POWERCUT-SHIM]
#   backup_restore_test.sh WINE APPREPO.EXE WORK-FOLDER
# Natively the register is one of its own; under Wine it is the prefix's one repository, which
# every Wine test shares (the test runs after the others that use it, and removes it again).
# TABLE-MAKER writes tables of the other classes; with the power-cut test's preloaded library a
# change is also stopped at its commit points, leaving a journal beside the register.
set -u
runner=$1
apprepo=$2
work=$3
maker=${4:-}
shim=${5:-}
rm -rf "$work"
mkdir -p "$work"
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

if [ "$runner" = native ]; then
  VNAPPREPO_PREFIX="$work/prefix"
  export VNAPPREPO_PREFIX
  register="$VNAPPREPO_PREFIX/drive_c/Varnolt/Common/AppRepo.info"
  at() { printf '%s' "$1"; }
  run() { "$apprepo" "$@"; }
else
  register="${WINEPREFIX:-$HOME/.wine}/drive_c/Varnolt/Common/AppRepo.info"
  # A host path is drive Z: under Wine.
  at() { printf 'Z:%s' "$1"; }
  run() { "$runner" "$apprepo" "$@"; }
fi
journal="$register.~jrn"
clear_register() { rm -f "$register" "$journal" "$register.~new"; }

# expect CODE EXPECTED-OUTPUT ARGUMENTS...: exit code and whole standard output (line ends of the
# Windows console taken off); a failure says why in one line on standard error.
expect() {
  code=$1
  want=$2
  shift 2
  run "$@" >"$work/stdout" 2>"$work/stderr"
  status=$?
  got=$(tr -d '\r' <"$work/stdout")
  [ "$status" -eq "$code" ] || fail "apprepo $*: exit $status, wanted $code ($(cat "$work/stderr"))"
  [ "$got" = "$want" ] || fail "apprepo $*: printed
$got
wanted
$want"
  if [ "$code" -ne 0 ] && [ "$(wc -l <"$work/stderr")" -ne 1 ]; then
    fail "apprepo $*: stderr is not one line: $(cat "$work/stderr")"
  fi
}

# said TEXT: the last command's standard error holds the text.
said() {
  grep -qF -- "$1" "$work/stderr" || fail "stderr does not hold \"$1\": $(cat "$work/stderr")"
}

# unchanged COPY WHAT: the register is still byte for byte the copy.
unchanged() {
  cmp -s "$register" "$1" || fail "$2 changed the register"
}

# patched FROM TO IN OUT: OUT is IN with the one place that holds the bytes FROM replaced by TO.
patched() {
  perl -0777 -e '
    my ($from, $to) = (shift, shift);
    local $/; my $bytes = <STDIN>;
    my $count = () = $bytes =~ /\Q$from\E/g;
    die "the bytes to patch are there $count times\n" unless $count == 1;
    $bytes =~ s/\Q$from\E/$to/;
    binmode STDOUT; print $bytes;' "$1" "$2" <"$3" >"$4" || fail "could not patch $3"
}

# --- The round trip: what restore puts back is what backup took ---
expect 0 'C:\Varnolt\Common' init
clear_register
expect 0 "" install ed 1.0 'C:\Ed' 'Name=Editor'
expect 0 "" install calc 2.0 'C:\Calc'
expect 0 "" ext set ed Color red
expect 0 "" export "$(at "$work/a.json")"
expect 0 "backed up 2 applications ($(wc -c <"$register" | tr -d ' ') bytes) to $(at "$work/a.info")" \
  backup "$(at "$work/a.info")"
cmp -s "$register" "$work/a.info" || fail "the backup is not the register's bytes"
[ ! -e "$work/a.info.~partial" ] || fail "backup left its part file"
expect 0 "" remove ed
expect 0 "" install vi 3.0 'C:\Vi'
expect 0 "" ext set calc Size 3
expect 0 "backed up 2 applications ($(wc -c <"$register" | tr -d ' ') bytes) to $(at "$work/b.info")" \
  backup "$(at "$work/b.info")"
# A backup replaces the file it is given.
expect 0 "" install zed 0.1 'C:\Zed'
expect 0 "backed up 3 applications ($(wc -c <"$register" | tr -d ' ') bytes) to $(at "$work/b.info")" \
  backup "$(at "$work/b.info")"
cmp -s "$register" "$work/b.info" || fail "a backup over an earlier one is not the register"
expect 0 "restored 2 applications from $(at "$work/a.info") (the register held 3 before)" \
  restore "$(at "$work/a.info")"
expect 0 "" export "$(at "$work/after.json")"
cmp -s "$work/a.json" "$work/after.json" || fail "backup, change, restore: the exports differ"
cmp -s "$register" "$work/a.info" || fail "the restored register is not the backup's bytes"
expect 0 "calc
ed" list
expect 0 "red" ext get ed Color
expect 0 "" install late 1.0 'C:\Late'
expect 0 "late
calc
ed" list

# --- Refused backups to restore: the register stays as it was ---
cp "$register" "$work/kept.info"
size=$(wc -c <"$work/a.info" | tr -d ' ')
cp "$work/a.info" "$work/damaged.info"
printf '\001\002\003\004' | dd of="$work/damaged.info" bs=1 seek=$((size - 4)) conv=notrunc 2>/dev/null
head -c $((size / 2)) "$work/a.info" >"$work/cut.info"
patched PID PXD "$work/a.info" "$work/nopid.info"
# The smallest plain table with one record "abc", byte for byte.
printf 'abc\001\000\000\001\001\003\004\000\000\000\001\000\000\000\000\000\000\000\001\004\003\035\000\000\000\006\000\253\253' \
  >"$work/plain.table"
refused="damaged.info|not a sound table file: the trailer's magic 0x04030201 is no big table class's
cut.info|not a sound table file:
nopid.info|a table of 2 records without the field PID (its fields: PXD, Ver,
plain.table|a sound table of the class TBigTable (0xABAB0006), where the register is a TBigTableRecord"
if [ -n "$maker" ]; then
  for class in keyed meta; do
    "$maker" "$class" "$work/$class.table" || fail "could not make the $class table"
  done
  refused="$refused
keyed.table|a sound table of the class TBigTableString
meta.table|a sound table of the class TBigTableMetaData"
fi
printf '%s\n' "$refused" >"$work/refused.txt"
while IFS='|' read -r file reason; do
  expect 4 "" restore "$(at "$work/$file")"
  said "$(at "$work/$file") is not restored: $reason"
  unchanged "$work/kept.info" "a refused restore of $file"
done <"$work/refused.txt"
expect 3 "" restore "$(at "$work/missing.info")"
said "no such file"

# --- A register of another class, or records without a PID: every command names it, exit 4 ---
printf '%s' '{"format":"VNAppRepo register","formatVersion":1,"applications":[{"pid":"new"}]}' >"$work/new.json"
for foreign in plain.table nopid.info; do
  case $foreign in
    plain.table) found="is no register: a sound table of the class TBigTable (0xABAB0006)" ;;
    *) found="is no register: a table of 2 records without the field PID" ;;
  esac
  clear_register
  cp "$work/$foreign" "$register"
  while read -r command; do
    # shellcheck disable=SC2086 # the words of a command are meant to split
    expect 4 "" $command
    said "$found"
  done <<EOF
list
list --json
show ed
install new 1 C:\\New
update ed 2 C:\\Ed
remove ed
ext set ed Color blue
ext get ed Color
ext list ed
ext count ed
ext clear ed Color
export $(at "$work/foreign.json")
import $(at "$work/new.json")
compact
EOF
  # check reads the file as it is, and says both what it is and that it is no register.
  run check >"$work/stdout" 2>"$work/stderr"
  [ $? -eq 4 ] || fail "check of a $foreign register: not exit 4 ($(cat "$work/stderr"))"
  said "$found"
  grep -q ": sound: TBigTable" "$work/stdout" || fail "check of a $foreign register: $(cat "$work/stdout")"
  expect 4 "" backup "$(at "$work/foreign-backup.info")"
  said "is not backed up: ${found#is no register: }"
  [ ! -e "$work/foreign-backup.info" ] || fail "a register of $foreign was backed up"
  # Nor is it replaced by a restore: it is some other program's file until moved aside.
  expect 4 "" restore "$(at "$work/a.info")"
  said "$found"
  unchanged "$work/$foreign" "a command on a $foreign register"
  [ ! -e "$work/foreign.json" ] || fail "a register of $foreign was exported"
done
clear_register
expect 0 "restored 2 applications from $(at "$work/a.info") (the register held 0 before)" \
  restore "$(at "$work/a.info")"

# --- A change stopped at its commit points (natively, with the preloaded library) ---
if [ -n "$shim" ]; then
  # stopped N ARGUMENTS...: the command ends at once after its Nth push, as if killed there.
  stopped() {
    push=$1
    shift
    LD_PRELOAD="$shim" POWERCUT_LOG=/dev/null POWERCUT_ROOT="$VNAPPREPO_PREFIX" POWERCUT_STOP_AT_PUSH=$push \
      ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" \
      "$apprepo" "$@" >/dev/null 2>&1
    [ $? -eq 137 ] || fail "apprepo $*: not stopped at push $push"
  }
  # The table pushed whole and its last byte cut: a change cut short, which the library rolls
  # back. The backup is the state before the change; the register and its journal stay as they are.
  cp "$register" "$work/before-change.info"
  stopped 2 install half 1.0 'C:\Half'
  truncate -s -1 "$register"
  cp "$register" "$work/cut-register.info"
  cp "$journal" "$work/cut-journal"
  expect 0 "backed up 2 applications ($(wc -c <"$work/before-change.info" | tr -d ' ') bytes) to $work/rolled-back.info" \
    backup "$work/rolled-back.info"
  cmp -s "$work/rolled-back.info" "$work/before-change.info" || fail "the backup of a change cut short is not the state before it"
  unchanged "$work/cut-register.info" "backup"
  cmp -s "$journal" "$work/cut-journal" || fail "backup changed the journal"
  expect 0 "calc
ed" list

  # A journal beside the register, complete, the table not yet touched: restore retires it.
  stopped 1 install other 1.0 'C:\Other'
  [ "$(head -c 4 "$journal")" = "VNJ3" ] || fail "no complete journal after a change stopped at its first push"
  expect 0 "restored 3 applications from $work/b.info (the register held 2 before)" restore "$work/b.info"
  [ ! -e "$journal" ] || [ "$(od -An -tx1 -N4 "$journal" | tr -d ' ')" = "00000000" ] ||
    fail "restore left the journal valid: $(od -An -c -N8 "$journal")"
  cmp -s "$register" "$work/b.info" || fail "the restored register is not the backup's bytes"
  expect 0 "zed
vi
calc" list
fi
clear_register

if [ "$failures" -ne 0 ]; then
  echo "$failures checks failed" >&2
  exit 1
fi
echo "backup and restore: all passed"
