#!/usr/bin/env bash
# One-time set-up of a Debian 12 machine for building and testing (run as root, or with sudo at hand).
# Installs only what is missing, so running it again costs nothing.
#   setup.sh         everything scripts/test-all.sh needs
#   setup.sh native  only what the native build needs (scripts/main-job.sh)
set -euo pipefail

packages=(cmake make g++ googletest libgtest-dev libbenchmark-dev libcli11-dev nlohmann-json3-dev zlib1g-dev
  # the power-cut test replays its records with python3
  python3
  # only the benchmarks' comparison links these; the library does not
  libsqlite3-dev liblmdb-dev
  # bench/compare.sh counts the system calls of a call under it
  strace)
if [ "${1:-}" != native ]; then
  packages+=(
    libz-mingw-w64-dev
    clang libclang-rt-14-dev
    g++-mingw-w64-i686 wine wine32:i386
    dpkg-dev file lintian nsis pkg-config unzip
    # the Debian source package (debian/control's Build-Depends)
    debhelper dh-python pybuild-plugin-pyproject python3-all
    # the Python binding's tests and the Ansible collection's fleet test
    python3 python3-pytest python3-setuptools python3-pip ansible-core
    # the README's offline install of the binding into a virtual environment
    python3-venv python3-wheel
    # man checks the manual pages, the tests check the JSON against its schemas
    man-db python3-jsonschema git
  )
fi

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

installed() {
  dpkg-query -W -f='${Status}\n' "$1" 2>/dev/null | grep -q '^install ok installed$'
}

missing=()
for package in "${packages[@]}"; do
  installed "$package" || missing+=("$package")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: everything is installed"
  exit 0
fi
echo "setup: installing ${missing[*]}"

export DEBIAN_FRONTEND=noninteractive
as_root apt-get update -q
if [[ " ${missing[*]}" == *:i386* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  as_root dpkg --add-architecture i386
  as_root apt-get update -q
fi
as_root apt-get install -y -q --no-install-recommends "${missing[@]}"
