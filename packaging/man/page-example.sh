#!/bin/sh
# Prints the text of an EXAMPLES block of a manual page as the reader sees it: the program (the
# block that begins with #include) or the output it prints (the block after "It prints:").
#   page-example.sh program|output PAGE
set -eu
case "$1" in
  program) want=program ;;
  output) want=output ;;
  *) echo "usage: page-example.sh program|output PAGE" >&2; exit 64 ;;
esac
page=$2
case "$page" in
  *.gz) read_page() { gzip -dc "$page"; } ;;
  *) read_page() { cat "$page"; } ;;
esac
read_page | awk -v want="$want" '
  /^\.SH / { examples = ($0 ~ /^\.SH EXAMPLES/); next }
  !examples { next }
  /^It prints:/ { next_is_output = 1; next }
  /^\.nf$/ { inside = 1; first = 1; next }
  /^\.fi$/ { if (taking) exit; inside = 0; next }
  inside {
    if (first) {
      taking = (want == "program" && /^#include/) || (want == "output" && next_is_output)
      first = 0
    }
    if (!taking) next
    line = $0
    gsub(/\\\(aq/, "\047", line); gsub(/\\\(dq/, "\"", line); gsub(/\\-/, "-", line)
    gsub(/\\&/, "", line); gsub(/\\e/, "\\", line)
    print line
  }
'
