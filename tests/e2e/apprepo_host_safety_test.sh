#!/bin/sh
# The command line and the library as a guest of the machine, end to end:
#   apprepo_host_safety_test.sh APPREPO WORK-FOLDER
# init makes folders 0755 under any umask; check warns on a folder others may write; nothing is
# written through a link planted beside the register; a PID with a control character is refused;
# printed values cannot forge lines or drive the terminal, -0 prints them raw, --json exactly.
set -u
apprepo=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
VNAPPREPO_PREFIX="$work/prefix"
export VNAPPREPO_PREFIX
folder="$VNAPPREPO_PREFIX/drive_c/Varnolt/Common"
repository="$folder/AppRepo.info"
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# --- Folders made by init: 0755 whatever the umask ---
(umask 077 && "$apprepo" init >/dev/null) || fail "init under umask 077"
for made in "$VNAPPREPO_PREFIX" "$VNAPPREPO_PREFIX/drive_c" "$VNAPPREPO_PREFIX/drive_c/Varnolt" "$folder"; do
  [ "$(stat -c %a "$made")" = 755 ] || fail "$made is $(stat -c %a "$made") after init under umask 077"
done
"$apprepo" install ed 1 'C:\Ed' || fail "install"

# --- check warns on a folder others may write, and only then ---
"$apprepo" check >"$work/out" 2>"$work/err" || fail "check: $(cat "$work/err")"
[ -s "$work/err" ] && fail "check warned on a folder of 0755: $(cat "$work/err")"
chmod 0777 "$folder"
"$apprepo" check >"$work/out" 2>"$work/err" || fail "check of a register in a folder of 0777 failed"
grep -q "warning: users other than its owner may write the folder .*(mode 0777)" "$work/err" ||
  fail "check did not warn on a folder of 0777: $(cat "$work/err")"

# --- Links planted in that folder are never written through ---
printf 'precious' >"$work/victim-journal"
printf 'precious' >"$work/victim-new"
rm -f "$repository.~jrn" "$repository.~new"
ln -s "$work/victim-journal" "$repository.~jrn"
ln -s "$work/victim-new" "$repository.~new"
"$apprepo" install planted 1 'C:\P' || fail "install beside planted links"
for victim in "$work/victim-journal" "$work/victim-new"; do
  [ "$(cat "$victim")" = precious ] || fail "an install wrote through a link to $victim"
done
[ -L "$repository.~jrn" ] && fail "the planted journal link is still there"
"$apprepo" show planted >/dev/null || fail "the install beside planted links was lost"
chmod 0755 "$folder"

# --- A PID with a control character is refused like one with ';' ---
before=$(cksum <"$repository")
for pid in "$(printf 'evil\nPID: fake')" "$(printf 'x\033[31m')" "$(printf 'del\177')" "$(printf 'tab\tx')"; do
  "$apprepo" install "$pid" 1 'C:\x' 2>"$work/err"
  status=$?
  [ "$status" -eq 64 ] || fail "install of a PID with a control character: exit $status"
  grep -q "control character" "$work/err" || fail "install of a PID with a control character: $(cat "$work/err")"
done
[ "$(cksum <"$repository")" = "$before" ] || fail "a refused install changed the register"

# --- Values with control characters: escaped in text, raw with -0, exact in JSON ---
# (no change log, so that show prints no dates: a folder where the log would be)
rm -f "$folder/AppRepo.log" "$folder/AppRepo.log.1"
mkdir "$folder/AppRepo.log"
esc=$(printf '\033')
"$apprepo" install ok "$(printf '1%s[31m' "$esc")" "$(printf 'C:\\a\nb')" "$(printf 'Name=x\177y')" ||
  fail "install of values with control characters"
"$apprepo" ext set ok Note "$(printf 'r\te')" || fail "ext set"
"$apprepo" show ok >"$work/show.txt" || fail "show"
grep -qF 'Version: 1\x1b[31m' "$work/show.txt" || fail "show: $(cat "$work/show.txt")"
grep -qF 'Path: C:\a\x0ab' "$work/show.txt" || fail "show: $(cat "$work/show.txt")"
grep -qF 'Name: x\x7fy' "$work/show.txt" || fail "show: $(cat "$work/show.txt")"
grep -qF 'ext_Note: r\x09e' "$work/show.txt" || fail "show: $(cat "$work/show.txt")"
[ "$(wc -l <"$work/show.txt")" -eq 10 ] || fail "show printed $(wc -l <"$work/show.txt") lines, not 10"
tr -d '\n' <"$work/show.txt" | LC_ALL=C grep -q "$(printf '[\001-\037\177]')" && fail "show printed a control character"
"$apprepo" list -l | grep -qF 'ok       1\x1b[31m  C:\a\x0ab' || fail "list -l printed a control character"
[ "$("$apprepo" ext get ok Note)" = 'r\x09e' ] || fail "ext get: $("$apprepo" ext get ok Note)"
[ "$("$apprepo" list --format '${Path}|')" = 'C:\a\x0ab|C:\P|C:\Ed|' ] || fail "list --format: $("$apprepo" list --format '${Path}|')"

"$apprepo" list -0 >"$work/list0" || fail "list -0"
printf 'ok\000planted\000ed\000' | cmp -s - "$work/list0" || fail "list -0: $(od -c "$work/list0")"
"$apprepo" show -0 ok ed >"$work/show0" || fail "show -0"
fields='Main:\000Exccmd:\000SvcID:\000SvcBin:\000EventPlan:\000'
printf "PID: ok\\000Version: 1%s[31m\\000Path: C:\\\\a\\nb\\000Name: x\\177y\\000${fields}\
ext_Note: r\\te\\000\\000PID: ed\\000Version: 1\\000Path: C:\\\\Ed\\000Name:\\000${fields}" "$esc" |
  cmp -s - "$work/show0" || fail "show -0: $(od -c "$work/show0")"
"$apprepo" show ok --json >"$work/show.json" || fail "show --json"
python3 - "$work/show.json" <<'PY' || fail "show --json: $(cat "$work/show.json")"
import json, sys
shown = json.load(open(sys.argv[1], encoding="utf-8"))
assert shown["version"] == "1\x1b[31m" and shown["path"] == "C:\\a\nb", shown
assert shown["info"]["Name"] == "x\x7fy" and shown["ext"]["Note"] == "r\te", shown
PY
"$apprepo" show -0 ok --json >/dev/null 2>&1 && fail "show -0 --json was taken"

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "all host safety checks passed"
