#!/usr/bin/env bash
# Runs the side-by-side comparison (our exported calls against SQLite per call, the engine against
# SQLite and LMDB) and prints the ratios: ours / theirs, below 1 where ours is faster.
# Usage: bench/compare.sh [build folder]   (default build/native; a minute or two)
set -euo pipefail
build=${1:-build/native}
bench=$build/bench/apprepo_bench
[ -x "$bench" ] || { echo "compare: $bench is missing (cmake --build --preset native)" >&2; exit 1; }
json=$(mktemp)
trap 'rm -f "$json"' EXIT
"$bench" --benchmark_filter='^BM_Compare' --benchmark_min_time=0.2 --benchmark_format=json >"$json"
python3 - "$json" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
calls = {}
for run in runs:
    name = run["name"].split("/")
    if name[0].startswith("BM_CompareEngine"):
        continue
    calls.setdefault(name[0][len("BM_Compare"):], {})[int(name[1])] = run
print(f"{'call':<22}{'apps':>8}{'ours µs':>11}{'SQLite µs':>11}{'ratio':>8}{'floor×':>8}{'heap KiB':>10}{'file KiB':>10}{'file calls':>11}")
for call, sizes in calls.items():
    for apps in sorted(sizes):
        r = sizes[apps]
        if "error_occurred" in r and r["error_occurred"]:
            print(f"{call:<22}{apps:>8}  failed: {r.get('error_message', '')}")
            continue
        floor = f"{r['ratio_floor']:.1f}" if "ratio_floor" in r else ""
        print(f"{call:<22}{apps:>8}{r['us_ours']:>11.0f}{r['us_sqlite']:>11.0f}{r['ratio']:>8.2f}{floor:>8}"
              f"{r['heap_peak'] / 1024:>10.0f}{r['file_bytes'] / 1024:>10.0f}{r.get('file_calls', float('nan')):>11.0f}")
print()
print(f"{'engine, 1,000,000 × 100 B':<28}{'ours ms':>9}{'SQLite ms':>11}{'LMDB ms':>9}{'/SQLite':>9}{'/LMDB':>7}")
for run in runs:
    if run["name"].startswith("BM_CompareEngine"):
        label = run["name"].split("/")[0][len("BM_CompareEngine"):]
        print(f"{label:<28}{run['ms_ours']:>9.0f}{run['ms_sqlite']:>11.0f}{run['ms_lmdb']:>9.0f}"
              f"{run['ratio_sqlite']:>9.2f}{run['ratio_lmdb']:>7.2f}")
PY
