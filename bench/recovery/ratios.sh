#!/bin/sh
# The recovery benchmarks' ratios in one run: encoding in format 2 (two layers) against format 1
# (layer A alone), and repair of an image with 5 % of its sectors damaged against one cold read
# of it.
#   bench/recovery/ratios.sh [BENCH_RECOVERY] [MEGABYTES]     (defaults build-release/bin/bench_recovery, 4096)
set -eu
BENCH=${1:-build-release/bin/bench_recovery}
MAVREL_BENCH_RECOVERY_MB=${2:-4096} "$BENCH" --benchmark_format=json 2>/dev/null | python3 -c '
import json, sys
runs = {b["name"].split("/iterations")[0]: b for b in json.load(sys.stdin)["benchmarks"]}
one, two = runs["BM_Encode/1"], runs["BM_Encode/2"]
print("encode, format 1: %.2f GB/s (%.2f GB per processor second)" % (one["bytes_per_second"] / 1e9, one["GB_per_cpu_s"]))
print("encode, format 2: %.2f GB/s (%.2f GB per processor second)" % (two["bytes_per_second"] / 1e9, two["GB_per_cpu_s"]))
print("encode time, format 2 / format 1: %.2f (target <= 1.10)" % (one["bytes_per_second"] / two["bytes_per_second"]))
repair = runs["BM_RepairAgainstRead"]
print("repair %.2f s, one cold read %.2f s: ratio %.2f (target <= 2)" % (repair["repair_s"], repair["read_s"], repair["ratio"]))
'
