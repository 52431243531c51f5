#!/usr/bin/env bash
# Runs the side-by-side comparison (our exported calls against SQLite per call, the engine against
# SQLite and LMDB) and prints the ratios: ours / theirs, below 1 where ours is faster. Each export is
# measured as a first call (the decoded indexes forgotten before it, in the same process) and as a
# repeated call; QueryAppRepo also as the first call of a fresh process (apprepo_firstcall spawned
# per sample beside SQLite's the same way, start-up apart). The system calls of one call are counted by running apprepo_callcounts under
# strace (n/a where strace is missing or may not trace); the file calls under Wine by running
# apprepo_callcounts.exe of the win32 build there (n/a without it or without Wine), which also times
# QueryAppRepo there against the floor of a call through the Win32 calls.
# Usage: bench/compare.sh [build folder [win32 build folder]]
#        (default build/native and build/win32; two or three minutes)
set -euo pipefail
build=${1:-build/native}
win32=${2:-build/win32}
bench=$build/bench/apprepo_bench
counts=$build/bench/apprepo_callcounts
for program in "$bench" "$counts"; do
  [ -x "$program" ] || { echo "compare: $program is missing (cmake --build --preset native)" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$bench" --benchmark_filter='^BM_Compare' --benchmark_min_time=0.2 --benchmark_format=json >"$work/bench.json"

# The system calls: the program marks each counted call in the trace (see bench/call_counts.cpp).
trace=
if command -v strace >/dev/null && strace -f -qq -o /dev/null true 2>/dev/null; then
  mkdir "$work/prefix"
  if VNAPPREPO_PREFIX="$work/prefix" strace -f -qq -o "$work/trace" "$counts" >/dev/null; then
    trace=$work/trace
  else
    echo "compare: apprepo_callcounts failed under strace; system calls are n/a" >&2
  fi
else
  echo "compare: no strace, or it may not trace here (scripts/setup.sh installs it); system calls are n/a" >&2
fi

# Windows: the file calls under Wine, in a prefix of the comparison's own (set up on first use).
exe=$win32/bench/apprepo_callcounts.exe
wine_counts=
if [ -f "$exe" ] && command -v wine >/dev/null; then
  (
    export WINEPREFIX=$(realpath "$win32")/wineprefix-callcounts WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
    { test -f "$WINEPREFIX/system.reg" || { wineboot -i && wineserver -w; }; } </dev/null >/dev/null 2>&1
    # A register an interrupted run left behind is the program's own.
    rm -f "$WINEPREFIX/drive_c/Varnolt/Common/AppRepo.info"{,.~jrn,.~new,.fixture}
    status=0
    wine "$exe" --times </dev/null >"$work/wine" || status=$?
    wineserver -k 2>/dev/null || true
    exit $status
  ) && wine_counts=$work/wine || echo "compare: $exe failed under Wine; its file calls are n/a" >&2
else
  echo "compare: no $exe or no Wine (cmake --build --preset win32); file calls under Wine are n/a" >&2
fi

python3 - "$work/bench.json" "$trace" "$wine_counts" <<'PY'
import json, re, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]

# (call, apps, first|repeated) -> system calls between the call's two marks.
syscalls = {}
if sys.argv[2]:
    mark = re.compile(r'"/\.apprepo-call-mark/(begin|end) (\S+) (\d+) (first|repeated)"')
    inside = None
    for line in open(sys.argv[2], errors="replace"):
        found = mark.search(line)
        if found:
            edge, call, apps, kind = found.groups()
            key = (call, int(apps), kind)
            inside = key if edge == "begin" else None
            syscalls.setdefault(key, 0)
            continue
        # Past the process id: a call's first line, not its resumption, a signal or an exit.
        rest = line.split(" ", 1)[1].lstrip() if " " in line else line
        if inside and not rest.startswith(("<...", "---", "+++")):
            syscalls[inside] += 1

# (call, apps) -> the file calls of a first and a repeated call under Wine; apps -> QueryAppRepo's
# first, repeated and the floor's µs there.
wine = {}
wine_times = {}
if sys.argv[3]:
    for line in open(sys.argv[3]):
        fields = line.split()
        if len(fields) == 6 and fields[0] == "time":
            wine_times[int(fields[2])] = tuple(float(v) for v in fields[3:])
        elif len(fields) == 4 and fields[1].isdigit():
            wine[(fields[0], int(fields[1]))] = tuple(float(v) if v.isdigit() else None for v in fields[2:])

def pair(first, repeated, form="{:.0f}"):
    if first is None and repeated is None:
        return "n/a"
    shown = lambda v: "n/a" if v is None else form.format(v)
    return f"{shown(first)}/{shown(repeated)}"

calls = {}
fresh = {}
for run in runs:
    name = run["name"].split("/")
    if name[0].startswith("BM_CompareEngine"):
        continue
    if name[0] == "BM_CompareQueryFresh":
        fresh[int(name[1])] = run
        continue
    calls.setdefault(name[0][len("BM_Compare"):], {})[int(name[1])] = run
print(f"{'call':<19}{'apps':>7}{'first µs':>10}{'/SQLite':>8}{'repeat µs':>10}{'/SQLite':>8}{'SQLite µs':>10}"
      f"{'floor× f/r':>12}{'heap KiB f/r':>15}{'syscalls f/r':>14}{'file calls f/r':>16}{'Wine f/r':>10}{'file KiB':>9}")
pid_list_heap = []
for call, sizes in calls.items():
    for apps in sorted(sizes):
        r = sizes[apps]
        if r.get("error_occurred"):
            print(f"{call:<19}{apps:>7}  failed: {r.get('error_message', '')}")
            continue
        first, repeated = r.get("us_first"), r.get("us_repeated")
        ratio = lambda key: f"{r[key]:.2f}" if key in r else "n/a"
        us = lambda v: f"{v:.0f}" if v is not None else "n/a"
        floor = pair(r.get("ratio_floor_first"), r.get("ratio_floor_repeated"), "{:.1f}") if "us_floor" in r else ""
        heap = pair(*(r[k] / 1024 if k in r else None for k in ("heap_peak_first", "heap_peak_repeated")))
        system = pair(syscalls.get((call, apps, "first")), syscalls.get((call, apps, "repeated")))
        files = pair(r.get("file_calls_first"), r.get("file_calls_repeated"))
        windows = pair(*wine.get((call, apps), (None, None)))
        print(f"{call:<19}{apps:>7}{us(first):>10}{ratio('ratio_first'):>8}{us(repeated):>10}{ratio('ratio_repeated'):>8}"
              f"{r['us_sqlite']:>10.0f}{floor:>12}{heap:>15}{system:>14}{files:>16}{windows:>10}{r['file_bytes'] / 1024:>9.0f}")
        if call == "GetAppRepoPIDList" and "answer_bytes" in r:
            pid_list_heap.append((apps, r))
for apps, r in pid_list_heap:
    per = lambda key: f"{r[key] / r['answer_bytes']:.2f}" if key in r else "n/a"
    print(f"GetAppRepoPIDList, {apps:,} applications: heap peak / answer ({r['answer_bytes'] / 1024:.0f} KiB) "
          f"{per('heap_peak_first')} first, {per('heap_peak_repeated')} repeated"
          + (" (target ≤ 2)" if apps == 100000 else ""))
print()
print("QueryAppRepo as the first call of a fresh process, SQLite's query the same way (medians of the samples):")
print(f"{'apps':>9}{'call µs':>9}{'SQLite µs':>11}{'/SQLite':>9}{'process µs':>12}{'SQLite µs':>11}{'/SQLite':>9}"
      f"{'start-up µs':>13}{'samples':>9}")
for apps in sorted(fresh):
    r = fresh[apps]
    if r.get("error_occurred"):
        print(f"{apps:>9}  failed: {r.get('error_message', '')}")
        continue
    print(f"{apps:>9}{r['us_fresh']:>9.0f}{r['us_fresh_sqlite']:>11.0f}{r['ratio_fresh']:>9.2f}"
          f"{r['us_fresh_process']:>12.0f}{r['us_fresh_process_sqlite']:>11.0f}"
          f"{r['us_fresh_process'] / r['us_fresh_process_sqlite']:>9.2f}{r['us_startup']:>13.0f}{r['samples']:>9.0f}")

print()
print("QueryAppRepo under Wine (apprepo_callcounts.exe) against the floor through the Win32 calls there:")
if not wine_times:
    print("  n/a (no win32 build or no Wine)")
else:
    print(f"{'apps':>9}{'first µs':>10}{'repeat µs':>11}{'floor µs':>10}{'floor× f/r':>12}"
          f"{'native floor× r':>17}{'Wine/native r':>15}")
    native = calls.get("QueryAppRepo", {})
    for apps in sorted(wine_times):
        first, repeated, floor = wine_times[apps]
        here = native.get(apps, {})
        native_floor = f"{here['ratio_floor_repeated']:.1f}" if "ratio_floor_repeated" in here else "n/a"
        over_native = f"{repeated / here['us_repeated']:.1f}" if "us_repeated" in here else "n/a"
        print(f"{apps:>9}{first:>10.0f}{repeated:>11.0f}{floor:>10.0f}{first / floor:>7.1f}/{repeated / floor:<4.1f}"
              f"{native_floor:>17}{over_native:>15}")

print()
print(f"{'engine, 1,000,000 × 100 B':<28}{'ours ms':>9}{'SQLite ms':>11}{'LMDB ms':>9}{'/SQLite':>9}{'/LMDB':>7}")
for run in runs:
    if run["name"].startswith("BM_CompareEngine"):
        label = run["name"].split("/")[0][len("BM_CompareEngine"):]
        print(f"{label:<28}{run['ms_ours']:>9.0f}{run['ms_sqlite']:>11.0f}{run['ms_lmdb']:>9.0f}"
              f"{run['ratio_sqlite']:>9.2f}{run['ratio_lmdb']:>7.2f}")
PY

