#!/bin/sh
# Makes apprepo(1) from the program's own help: the top-level --help through help2man, every
# command's --help as a section of its own, and the sections of apprepo.h2m.
#   make-apprepo-man.sh HELP2MAN APPREPO INCLUDE OUTPUT
set -eu
help2man=$1
apprepo=$2
include=$3
output=$4
extra="$output.h2m"
# roff: backslashes shown as they are, and no line taken for a request.
as_roff() { sed -e 's/\\/\\e/g' -e "s/^[.']/\\\\\\&&/"; }
{
  cat "$include"
  printf '[COMMANDS]\n'
  for command in install update remove show list "ext set" "ext get" "ext list" "ext count" "ext clear" \
                 path init export import backup restore compact dump check; do
    printf '.SS "apprepo %s"\n.nf\n' "$command"
    # shellcheck disable=SC2086 # the words of a command are meant to split
    # The footer every command repeats is the top-level one, shown once above.
    "$apprepo" $command --help | sed '/^An argument that begins with - goes after --/,$d' | as_roff
    printf '.fi\n'
  done
} >"$extra"
# The date of the page is the release's, so that the page is the same on every build.
# The page is apprepo's (the version line names the library: VNAppRepo 1.0).
version=$("$apprepo" --version | awk '{print $NF}')
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-1798156800} "$help2man" --no-info --section=1 --version-string="$version" \
  --name="the register of installed applications, on the command line" --include="$extra" \
  --output="$output" "$apprepo"
rm -f "$extra"
