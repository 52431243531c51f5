#!/usr/bin/env bash
# Builds the release packages and tests them as their users get them:
#  - lintian (--pedantic) on the source package, every Debian package and -dbgsym package (all
#    that dpkg-buildpackage made, through its .changes), and the symbols file against the library;
#  - the Debian packages installed on this machine (as root): C programs built against them
#    through pkg-config and find_package, the machine's register changed by root and only read by
#    everyone else, the manual pages, bash completion and JSON Schemas; then purged again, which
#    keeps the registrations (removed by hand as the README says), so the machine is left as it
#    was;
#  - the Windows zip unpacked and used by a C client built with the cross compiler, under Wine;
#  - the NSIS example's installer and uninstaller, run silently under Wine.
# Its clients are examples/c/list.c and tests/e2e/package/. Run by scripts/test-all.sh after the
# win32 tests, whose Wine prefix it copies when it is there.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
jobs="${APPREPO_JOBS:-$(nproc)}"
version="$(sed -n 's/^project(VNAppRepo VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
debs=(vnapprepo-common libvnapprepo1 libvnapprepo-dev apprepo python3-vnapprepo vnapprepo-ansible)
sample=VNAppRepoPackageTest

step() { printf '\n=== %s (%ss)\n' "$*" "$SECONDS"; }
fail() { echo "package test: $*" >&2; exit 1; }
# holds TEXT COMMAND...: the command succeeds and its standard output holds the text.
holds() {
  local text=$1 output
  shift
  output="$("$@")" || fail "$* failed: $output"
  grep -qF -- "$text" <<<"$output" || fail "$* does not print $text: $output"
}

work="$root/build/package-test"
rm -rf "$work"
mkdir -p "$work"

# The README's blocks in a fresh copy of the tracked files: the main job, and the packages built
# as the README says; the rest of this test uses those packages.
clone="$work/clone"
step "README: a fresh copy of the tracked files, its build blocks (the packages among them)"
bash scripts/readme-check.sh copy "$clone"
APPREPO_JOBS="$jobs" bash scripts/readme-check.sh run build "$clone"
# dpkg-buildpackage puts the source and binary packages beside the source folder.
packages="$work"
packages_win32="$clone/build/package-win32"
ls -l "$packages"/*.dsc "$packages"/*.deb "$packages_win32"/*.zip

# --- Debian packages ---
arch="$(dpkg --print-architecture)"
deb_files=()
for package in "${debs[@]}"; do
  file="$packages/${package}_${version}_${arch}.deb"
  [ -f "$file" ] || file="$packages/${package}_${version}_all.deb"
  deb_files+=("$file")
done
step "lintian --pedantic: the source package, every binary package, the -dbgsym packages too"
lintian --pedantic --fail-on error,warning,pedantic "$packages/vnapprepo_${version}_${arch}.changes"
step "the debug information names no folder of the build machine"
dpkg-deb -x "$packages/libvnapprepo1-dbgsym_${version}_${arch}.deb" "$work/dbgsym"
! grep -rqaF "$clone" "$work/dbgsym" || fail "the -dbgsym package names the build folder $clone"
step "the symbols file against the library"
symbols_work="$work/symbols"
dpkg-deb -R "$packages/libvnapprepo1_${version}_${arch}.deb" "$symbols_work"
dpkg-gensymbols -v"$version" -plibvnapprepo1 -P"$symbols_work" -c4 -O/dev/null \
  -e"$(find "$symbols_work" -name 'libVNAppRepo.so.*.*' -type f)" -Idebian/libvnapprepo1.symbols

installed() { dpkg-query -W -f='${Status}\n' "$1" 2>/dev/null | grep -q '^install ok installed$'; }
if [ "$(id -u)" -ne 0 ]; then
  step "Debian packages: not installed and tried (needs root, as CI runs)"
else
  for package in "${debs[@]}"; do
    installed "$package" && fail "$package is installed on this machine already; this test would replace it"
  done
  [ ! -e /var/lib/vnapprepo ] || fail "/var/lib/vnapprepo exists on this machine already; this test would use it"
  purge() { dpkg --purge "${debs[@]}" >/dev/null 2>&1 || true; rm -rf /var/lib/vnapprepo; }
  trap purge EXIT
  step "the register's package alone, purged untouched: nothing left"
  dpkg -i "${deb_files[0]}" >/dev/null
  [ -f /var/lib/vnapprepo/drive_c/Varnolt/Common/AppRepo.info ] || fail "vnapprepo-common made no register"
  dpkg --purge vnapprepo-common >/dev/null
  [ ! -e /var/lib/vnapprepo ] || fail "purging vnapprepo-common with an empty register left $(find /var/lib/vnapprepo)"
  step "dpkg -i"
  dpkg -i "${deb_files[@]}"
  library="$(dpkg -L libvnapprepo1 | grep '/libVNAppRepo\.so\.[0-9.]*$' | head -n 1)"
  file -L "$library" | grep -q ', stripped' || fail "$library is not stripped"
  build_id="$(readelf -n "$library" | awk '/Build ID/ {print $3}')"
  dpkg-deb -c "$packages/libvnapprepo1-dbgsym_${version}_${arch}.deb" >"$work/dbgsym-files"
  grep -q "/usr/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug" "$work/dbgsym-files" ||
    fail "the -dbgsym package holds no debug file for build ID $build_id"
  register=/var/lib/vnapprepo/drive_c/Varnolt/Common/AppRepo.info
  [ -f "$register" ] || fail "the package made no register at $register"
  holds "$register" env -u VNAPPREPO_PREFIX apprepo path
  holds "$work/elsewhere/drive_c/Varnolt/Common/AppRepo.info" env VNAPPREPO_PREFIX="$work/elsewhere" apprepo path

  step "the Python binding: its metadata, the MIT licence"
  holds "$version MIT" /usr/bin/python3 -c \
    'import importlib.metadata as m; print(m.version("vnapprepo"), m.metadata("vnapprepo")["License"])'
  holds "License: MIT" /usr/bin/python3 -m pip show vnapprepo

  step "manual pages, bash completion, JSON Schemas"
  for page in /usr/share/man/man1/apprepo.1.gz /usr/share/man/man3/VNAppRepo.3.gz; do
    [ -f "$page" ] || fail "no manual page $page"
    # groff's warnings are faults of the page.
    warnings="$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)"
    [ -z "$warnings" ] || fail "man -l $page: $warnings"
  done
  holds "EXIT STATUS" man -l /usr/share/man/man1/apprepo.1.gz
  holds "EXAMPLES" man -l /usr/share/man/man1/apprepo.1.gz
  holds "ext set pid name value" man -l /usr/share/man/man1/apprepo.1.gz
  holds "apprepo(1)" man -l /usr/share/man/man3/VNAppRepo.3.gz
  for function in InstallAppToRepo UpdateAppRepo DeleteAppRepo QueryAppRepoEx GetAppRepoPIDListEx SetAppRepoExt \
                  GetAppRepoExtEx GetAppRepoExtAEx GetAppRepoExtCount DeleteAppRepoExt WaitAppRepoChangeEx VNAPPREPO_RESULT_MORE_DATA \
                  VNAPPREPO_TEXT; do
    holds "$function" man -l /usr/share/man/man3/VNAppRepo.3.gz
  done
  [ "$(man -w apprepo)" = /usr/share/man/man1/apprepo.1.gz ] || fail "man -w apprepo: $(man -w apprepo)"
  for function in InstallAppToRepo UpdateAppRepo DeleteAppRepo QueryAppRepo QueryAppRepoEx GetAppRepoPIDList \
                  GetAppRepoPIDListEx SetAppRepoExt GetAppRepoExt GetAppRepoExtEx GetAppRepoExtA GetAppRepoExtAEx \
                  GetAppRepoExtCount DeleteAppRepoExt WaitAppRepoChangeEx; do
    [ "$(readlink -f "$(man -w "$function")")" = /usr/share/man/man3/VNAppRepo.3.gz ] ||
      fail "man -w $function: $(man -w "$function" 2>&1)"
  done
  step "VNAppRepo(3)'s example, from the installed page, with a canary after each buffer"
  sh packaging/man/page-example.sh program /usr/share/man/man3/VNAppRepo.3.gz >"$work/page_example.c"
  sh packaging/man/page-example.sh output /usr/share/man/man3/VNAppRepo.3.gz >"$work/page_example.expected"
  # shellcheck disable=SC2046 # the flags are meant to split
  cc -std=c11 -Wall -Wextra -pedantic -Werror -o "$work/page_example" "$work/page_example.c" \
    tests/e2e/manual/canary_alloc.c -Wl,--wrap=malloc,--wrap=calloc,--wrap=realloc,--wrap=free \
    $(pkg-config --cflags --libs vnapprepo)
  env VNAPPREPO_PREFIX="$work/example" apprepo init >/dev/null
  env VNAPPREPO_PREFIX="$work/example" "$work/page_example" >"$work/page_example.printed" ||
    fail "the example of VNAppRepo(3) failed"
  cmp "$work/page_example.expected" "$work/page_example.printed" ||
    fail "the example of VNAppRepo(3) does not print what the page says"
  completion=/usr/share/bash-completion/completions/apprepo
  holds "complete -F _apprepo apprepo" bash -c ". $completion && complete -p apprepo"
  # shellcheck disable=SC2016 # expanded by the inner bash
  holds "ext export" bash -c '. "$1" && COMP_WORDS=(apprepo ex) COMP_CWORD=1 && _apprepo && echo "${COMPREPLY[*]}"' bash "$completion"
  # shellcheck disable=SC2016
  holds compact bash -c '. "$1" && COMP_WORDS=(apprepo co) COMP_CWORD=1 && _apprepo && echo "${COMPREPLY[*]}"' bash "$completion"
  # shellcheck disable=SC2016
  holds "--format" bash -c '. "$1" && COMP_WORDS=(apprepo list --fo) COMP_CWORD=2 && _apprepo && echo "${COMPREPLY[*]}"' bash "$completion"

  # A set-user-ID program ignores VNAPPREPO_PREFIX (secure_getenv): root runs a copy that is
  # set-user-ID to nobody, in a folder that is not mounted nosuid.
  setuid_copy="$(mktemp -d /var/tmp/vnapprepo-setuid.XXXXXX)"
  cp /usr/bin/apprepo "$setuid_copy/apprepo"
  chown nobody "$setuid_copy/apprepo"
  chmod 4755 "$setuid_copy/apprepo"
  if findmnt -no OPTIONS -T "$setuid_copy" 2>/dev/null | grep -qw nosuid; then
    echo "package test: $setuid_copy is on a nosuid mount; the set-user-ID check is skipped"
  else
    holds "/var/lib/vnapprepo/drive_c/Varnolt/Common/AppRepo.info" env VNAPPREPO_PREFIX="$work/elsewhere" "$setuid_copy/apprepo" path
    if env VNAPPREPO_PREFIX="$work/elsewhere" "$setuid_copy/apprepo" path | grep -q elsewhere; then
      fail "a set-user-ID apprepo took VNAPPREPO_PREFIX"
    fi
  fi
  rm -rf "$setuid_copy"

  # Programs that the unprivileged user runs live where that user may read them.
  clients="$(mktemp -d /tmp/vnapprepo-clients.XXXXXX)"
  trap 'purge; rm -rf "$clients"' EXIT
  chmod 755 "$clients"
  step "a C program through pkg-config"
  # shellcheck disable=SC2046 # the flags are meant to split
  cc -std=c11 -Wall -Werror -o "$clients/list-pkg-config" examples/c/list.c $(pkg-config --cflags --libs vnapprepo)
  # shellcheck disable=SC2046
  cc -std=c11 -Wall -Werror -o "$clients/change" tests/e2e/package/change_client.c $(pkg-config --cflags --libs vnapprepo)
  step "a C program through find_package"
  cmake -S tests/e2e/package/find-package -B "$work/find-package" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$work/find-package" >/dev/null
  cp "$work/find-package/list" "$clients/list-find-package"

  as_nobody() { setpriv --reuid=nobody --regid=nogroup --clear-groups env -u VNAPPREPO_PREFIX HOME=/nonexistent "$@"; }
  step "the machine's register: everyone reads it, root changes it"
  [ -z "$(as_nobody "$clients/list-pkg-config")" ] || fail "the new register is not empty"
  env -u VNAPPREPO_PREFIX apprepo install "$sample" 1.0 'C:\Apps\PackageTest' 'Name=Package test' >/dev/null
  env -u VNAPPREPO_PREFIX apprepo ext set "$sample" Channel stable >/dev/null
  for client in list-pkg-config list-find-package; do
    holds "$sample" "$clients/$client"
    holds "$sample" as_nobody "$clients/$client"
  done
  holds "Name: Package test" as_nobody apprepo show "$sample"
  holds stable as_nobody apprepo ext get "$sample" Channel
  # shellcheck disable=SC2016 # expanded by the inner bash
  holds Channel bash -c '. "$1" && COMP_WORDS=(apprepo ext get "$2" Ch) COMP_CWORD=4 && _apprepo && echo "${COMPREPLY[*]}"' \
    bash "$completion" "$sample"

  step "a user who may not write the register changes nothing"
  cp "$register" "$work/register-before"
  output="$(as_nobody "$clients/change" "$sample")"
  [ "$output" = "InstallAppToRepo -1
SetAppRepoExt -1
DeleteAppRepo -1" ] || fail "changes by nobody answered: $output"
  for command in "install Other 1.0 C:\\Other" "update $sample 2.0 C:\\Moved" "remove $sample" \
                 "ext set $sample Channel beta" "ext clear $sample Channel"; do
    status=0
    # shellcheck disable=SC2086 # the words of a command are meant to split
    as_nobody apprepo $command 2>/dev/null || status=$?
    [ "$status" -eq 3 ] || fail "apprepo $command by nobody: exit $status, wanted 3"
  done
  cmp -s "$register" "$work/register-before" || fail "a change by nobody changed the register"

  step "README: its blocks for installed packages, in the fresh copy, on the machine's register"
  bash scripts/readme-check.sh run installed "$clone"

  step "the JSON output against the installed schemas"
  env -u VNAPPREPO_PREFIX apprepo export "$work/export.json"
  python3 tests/e2e/validate_json.py /usr/share/vnapprepo/schemas export.schema.json "$work/export.json"
  env -u VNAPPREPO_PREFIX apprepo list --json >"$work/list.json"
  python3 tests/e2e/validate_json.py /usr/share/vnapprepo/schemas list.schema.json "$work/list.json"

  step "dpkg --purge keeps the registrations"
  trap 'rm -rf "$clients" /var/lib/vnapprepo' EXIT
  cp "$register" "$work/register-before-purge"
  dpkg --purge "${debs[@]}"
  cmp -s "$register" "$work/register-before-purge" || fail "purging the packages changed or removed the register"
  grep -qa "$sample" "$register" || fail "the registration of $sample is gone after the purge"
  # The README's way to remove them by hand.
  rm -rf /var/lib/vnapprepo
fi

# --- Windows: the zip and the NSIS example under Wine ---
export WINEPREFIX="$work/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ -f build/win32/wineprefix/system.reg ]; then
  cp -a build/win32/wineprefix "$WINEPREFIX"
else
  wineboot -i </dev/null && wineserver -w
fi
zip="$work/zip"
step "the Windows zip: a C client through its pkg-config file, under Wine"
unzip -q "$packages_win32/VNAppRepo-$version-win32-main.zip" -d "$zip"
for file in README.txt LICENSE.txt share/vnapprepo/schemas/export.schema.json bin/VNAppRepo.dll bin/apprepo.exe include/VNAppRepo.h lib/libVNAppRepo.dll.a lib/VNAppRepo.def; do
  [ -f "$zip/$file" ] || fail "the zip lacks $file"
done
for binary in "$zip/bin/VNAppRepo.dll" "$zip/bin/apprepo.exe"; do
  for dll in $(i686-w64-mingw32-objdump -p "$binary" | awk '/DLL Name:/ {print $3}'); do
    grep -Eiq '^(KERNEL32|ADVAPI32|msvcrt)\.dll$' <<<"$dll" || fail "$binary needs $dll"
  done
  i686-w64-mingw32-objdump -h "$binary" | grep -q '\.gnu_debuglink' || fail "$binary has no debug link"
  ! i686-w64-mingw32-objdump -h "$binary" | grep -q '\.debug_info' || fail "$binary is not stripped"
done
# shellcheck disable=SC2046
i686-w64-mingw32-gcc -std=c11 -Wall -Werror -o "$zip/bin/list.exe" examples/c/list.c \
  $(PKG_CONFIG_LIBDIR="$zip/lib/pkgconfig" pkg-config --cflags --libs vnapprepo)
apprepo_exe=(wine "$zip/bin/apprepo.exe")
"${apprepo_exe[@]}" init >/dev/null
"${apprepo_exe[@]}" install "$sample" 1.0 'C:\Apps\PackageTest' >/dev/null
holds "$sample" wine "$zip/bin/list.exe"
"${apprepo_exe[@]}" remove "$sample" >/dev/null

step "the version resources of the zip's DLL and apprepo.exe, read back under Wine"
i686-w64-mingw32-gcc -std=c11 -Wall -Werror -o "$work/version_resource_check.exe" tests/e2e/version_resource_check.c
wine "$work/version_resource_check.exe" "$version" "$zip/bin/VNAppRepo.dll" "$zip/bin/apprepo.exe" ||
  fail "the version resources are not those of $version"

step "NSIS: the example's installer (built by the README's block) and uninstaller, silent, under Wine"
bash scripts/readme-check.sh run wine "$clone"
installed_at="$WINEPREFIX/drive_c/Program Files/VNAppRepo Demo"
wine "$clone/build/vnapprepo-demo-setup.exe" /S || fail "the installer failed"
wineserver -w
holds "Main: C:\\Program Files\\VNAppRepo Demo\\demo.exe" "${apprepo_exe[@]}" show VNAppRepoDemo
holds "VNAppRepo developers" "${apprepo_exe[@]}" ext get VNAppRepoDemo Publisher
holds "VNAppRepo demo application" wine "C:\\Program Files\\VNAppRepo Demo\\demo.exe"
# The entry of the system's list of programs (a 32-bit installer's view of the registry).
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\VNAppRepoDemo'
holds '"C:\Program Files\VNAppRepo Demo\uninstall.exe" /S' wine reg query "$uninstall_key" /v QuietUninstallString /reg:32
wine "C:\\Program Files\\VNAppRepo Demo\\uninstall.exe" /S || fail "the uninstaller failed"
# The uninstaller runs on from a copy of itself in the temporary folder.
wineserver -w
status=0
"${apprepo_exe[@]}" show VNAppRepoDemo >/dev/null 2>&1 || status=$?
[ "$status" -eq 1 ] || fail "after the uninstaller, show answered $status, wanted 1 (not registered)"
[ ! -e "$installed_at" ] || fail "the uninstaller left $installed_at"
! wine reg query "$uninstall_key" /reg:32 >/dev/null 2>&1 || fail "the uninstaller left $uninstall_key"
wineserver -k || true
rm -rf "$WINEPREFIX"
step "packages: all passed"
