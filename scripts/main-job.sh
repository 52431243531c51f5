#!/usr/bin/env bash
# The main job on a fresh Debian 12 machine, in one command: installs what the native build needs
# (as root, or with sudo at hand), builds it, and runs apprepo on the default register: creates
# its folders as an installer would, registers a sample application, shows it and lists the
# register (most recently registered first). The README lists the same apprepo commands.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="${APPREPO_JOBS:-$(nproc)}"

bash scripts/setup.sh native
cmake --preset native >/dev/null
# The command line is what the main job runs; the whole build (tests too) is test-all.sh's.
cmake --build --preset native --parallel "$jobs" --target apprepo >/dev/null

# Shows each command as it would be typed, then runs it.
run() {
  printf '\n$ apprepo'
  for word in "$@"; do
    if [[ "$word" =~ ^[A-Za-z0-9._-]+$ ]]; then printf ' %s' "$word"; else printf " '%s'" "$word"; fi
  done
  printf '\n'
  build/native/apprepo "$@"
}
run path
run init
run install ed 1.0 'C:\Apps\Ed' 'Name=Editor;Main=C:\Apps\Ed\ed.exe'
run ext set ed Publisher 'Ed developers'
run show ed
run list
