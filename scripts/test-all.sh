#!/usr/bin/env bash
# Builds and tests everything: native, 32-bit Windows under Wine and the sanitizer build, the
# benchmarks (built with native), the release packages (scripts/package-test.sh), then each
# fuzzer for a share of a minute and a half. Installs what is missing first (scripts/setup.sh).
# Fails at the first build or test that fails. APPREPO_JOBS overrides the parallelism.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs="${APPREPO_JOBS:-$(nproc)}"
fuzz_seconds_total="${APPREPO_FUZZ_SECONDS:-90}"
# The DLLs a Windows binary may need: the system's own and ours, never the compiler's runtime.
system_dlls='^(KERNEL32|ADVAPI32|msvcrt|VNAppRepo)\.dll$'

step() { printf '\n=== %s\n' "$*"; }

for preset in native win32 asan; do
  step "configure $preset"
  cmake --preset "$preset"
  step "build $preset"
  cmake --build --preset "$preset" --parallel "$jobs"
  if [ "$preset" = win32 ]; then
    step "win32: only system DLLs"
    while IFS= read -r binary; do
      dlls="$(i686-w64-mingw32-objdump -p "$binary" | awk '/DLL Name:/ {print $3}')"
      echo "$binary:" $dlls
      for dll in $dlls; do
        if ! grep -Eiq "$system_dlls" <<<"$dll"; then
          echo "$binary needs $dll" >&2
          exit 1
        fi
      done
    done < <(find build/win32 \( -name CMakeFiles -o -name wineprefix \) -prune -o \
               \( -name '*.exe' -o -name '*.dll' \) -type f -print)
  fi
  step "test $preset"
  ctest --preset "$preset" --parallel "$jobs"
done

bash scripts/package-test.sh

shopt -s nullglob
fuzzers=(fuzz/*.cpp)
if [ ${#fuzzers[@]} -eq 0 ]; then
  step "fuzz: no fuzzers; all passed"
  exit 0
fi
step "configure and build fuzz"
cmake --preset fuzz
cmake --build --preset fuzz --parallel "$jobs" --target apprepo_fuzzers
seconds=$(( fuzz_seconds_total / ${#fuzzers[@]} ))
[ "$seconds" -ge 5 ] || seconds=5
for source in "${fuzzers[@]}"; do
  name="$(basename "$source" .cpp)"
  step "fuzz $name for ${seconds}s"
  # New inputs go to a corpus in the build folder; the seeds in fuzz/corpus stay as they are.
  corpus="build/fuzz/corpus/$name"
  artifacts="build/fuzz/artifacts/$name/"
  mkdir -p "$corpus" "$artifacts"
  seeds=()
  [ -d "fuzz/corpus/$name" ] && seeds=("fuzz/corpus/$name")
  # The words of the input's format, where the fuzzer has a dictionary.
  dictionary=()
  [ -f "fuzz/$name.dict" ] && dictionary=("-dict=fuzz/$name.dict")
  # Every input must cost time and memory in proportion to its length: one that takes more than
  # 2 seconds or 512 MiB fails the run (the seeds hold such inputs found before).
  "build/fuzz/fuzz/$name" -max_total_time="$seconds" -rss_limit_mb=512 -timeout=2 -print_final_stats=1 \
    -artifact_prefix="$artifacts" "${dictionary[@]}" "$corpus" "${seeds[@]}"
done
step "all passed"
