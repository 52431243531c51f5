#!/bin/sh
# The manual pages against the program: within 80 columns and without groff's warnings, every
# command and option of apprepo's help documented in apprepo(1), every exit status apprepo(1)
# names produced by the program as it says, and VNAppRepo(3)'s example program (built with a
# canary after each buffer) printing what the page says it prints. An older call given too small
# a buffer shows that the canary catches an overrun.
#   manual_pages_test.sh APPREPO EXAMPLE OVERRUN MANDIR WORK
set -u
apprepo=$1
example=$2
overrun=$3
mandir=$4
work=$5
failures=0
fail() { printf "FAIL: %s\n" "$*"; failures=$((failures + 1)); }
command -v man >/dev/null 2>&1 || { echo "man is missing: skipped"; exit 77; }
rm -rf "$work"
mkdir -p "$work"

for page in "$mandir/apprepo.1" "$mandir/VNAppRepo.3"; do
  wide=$(awk 'length > 80 { print FNR }' "$page")
  [ -z "$wide" ] || fail "$page: source lines wider than 80 columns: $wide"
  warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -l "$page" 2>&1 >"$work/page.txt")
  [ -z "$warnings" ] || fail "$page: $warnings"
  wide=$(awk 'length > 80 { print FNR ": " $0 }' "$work/page.txt")
  [ -z "$wide" ] || fail "$page: shown wider than 80 columns: $wide"
done

# Every command of the help, with each of its long options.
LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$mandir/apprepo.1" 2>/dev/null >"$work/apprepo.txt"
commands=$("$apprepo" --help | awk '/^Subcommands:/ { on = 1; next } on && /^  [a-z]/ { print $1 } on && /^$/ { on = 0 }')
[ -n "$commands" ] || fail "apprepo --help lists no commands"
for command in $commands; do
  if [ "$command" = ext ]; then
    subcommands=$("$apprepo" ext --help | awk '/^Subcommands:/ { on = 1; next } on && /^  [a-z]/ { print "ext " $1 }')
  else
    subcommands=$command
  fi
  for words in $(printf '%s\n' "$subcommands" | tr ' ' '+'); do
    words=$(printf '%s' "$words" | tr '+' ' ')
    grep -q "^       $words\( \|$\)" "$work/apprepo.txt" || fail "apprepo(1) has no entry for '$words'"
    # shellcheck disable=SC2086 # the words of a command are meant to split
    for option in $("$apprepo" $words --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
      grep -q -- "$option" "$work/apprepo.txt" || fail "apprepo(1) does not name '$words $option'"
    done
  done
done

# Each exit status of the page, and the case that makes it.
export VNAPPREPO_PREFIX="$work/prefix"
"$apprepo" init >/dev/null
"$apprepo" install ed 1.0 'C:\Ed' >/dev/null
documented=$(sed -n '/^EXIT STATUS/,/^[A-Z]/p' "$work/apprepo.txt" | awk '/^       [0-9]+ / { print $1 }' | sort -n | tr '\n' ' ')
[ "$documented" = "0 1 2 3 4 64 " ] || fail "apprepo(1) documents the exit codes $documented, the cases below cover 0 1 2 3 4 64"
status_of() { "$@" >/dev/null 2>&1; echo $?; }
[ "$(status_of "$apprepo" show ed)" = 0 ] || fail "show of a registered PID does not exit 0"
[ "$(status_of "$apprepo" show nosuch)" = 1 ] || fail "show of no such PID does not exit 1"
[ "$(status_of "$apprepo" ext get ed Nosuch)" = 2 ] || fail "ext get of no such field does not exit 2"
[ "$(status_of env VNAPPREPO_PREFIX="$work/none" "$apprepo" show ed)" = 3 ] ||
  fail "show with the register's folder missing does not exit 3"
printf 'not a table file' >"$work/not-a-table"
[ "$(status_of "$apprepo" check "$work/not-a-table")" = 4 ] || fail "check of a file that is no table does not exit 4"
[ "$(status_of "$apprepo" frobnicate)" = 64 ] || fail "an unknown command does not exit 64"
# A damaged register: the file cut short.
host_register=$("$apprepo" path | tail -n 1)
head -c 100 "$host_register" >"$work/cut" && cp "$work/cut" "$host_register"
[ "$(status_of "$apprepo" show ed)" = 4 ] || fail "show on a damaged register does not exit 4"

# The example program, on a register of its own.
export VNAPPREPO_PREFIX="$work/example-prefix"
"$apprepo" init >/dev/null
sh "$(dirname "$0")/../../../packaging/man/page-example.sh" output "$mandir/VNAppRepo.3" >"$work/expected"
"$example" >"$work/printed"
status=$?
[ "$status" -eq 0 ] || fail "the example program exited $status"
cmp -s "$work/expected" "$work/printed" || fail "the example printed $(cat "$work/printed"), the page says $(cat "$work/expected")"
status=$(status_of "$overrun")
[ "$status" = 70 ] || fail "an older call writing past its buffer exited $status, not the canary's 70"

[ "$failures" -eq 0 ] || exit 1
echo "manual pages: all passed"
