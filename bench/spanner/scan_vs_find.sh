#!/usr/bin/env bash
# Scan of a 200,000-file tree (hot cache) beside `find TREE -printf '%s\n'`, and the memory the
# catalogue keeps per file beyond the paths. Usage: scan_vs_find.sh BENCH_SCAN [TREE]
set -euo pipefail
bench=${1:?path to bench_scan}
tree=${2:-/tmp/mavrel-scan-tree}
if [ ! -d "$tree" ]; then
    echo "making $tree (200 folders x 1000 files)..." >&2
    mkdir -p "$tree"
    for d in $(seq -w 1 200); do
        mkdir -p "$tree/folder-$d"
        (cd "$tree/folder-$d" && seq -f "file-%g.dat" 1 1000 | xargs touch)
    done
fi
best() { sort -n | head -1; }
# Warm the cache, then take the best of five runs of each, side by side.
find "$tree" -printf '%s\n' >/dev/null
"$bench" "$tree" >/dev/null
find_s=$(for i in 1 2 3 4 5; do
    s=$(date +%s.%N); find "$tree" -printf '%s\n' >/dev/null; e=$(date +%s.%N)
    echo "$e - $s" | bc -l
done | best)
scan_s=$(for i in 1 2 3 4 5; do "$bench" "$tree" | awk '{print $4}'; done | best)
mem=$("$bench" "$tree" | awk '{print $6}')
printf 'find %.3f s, scan %.3f s, ratio %.2f (target <= 1.5); %s bytes per file beyond paths (target <= 300)\n' \
    "$find_s" "$scan_s" "$(echo "$scan_s / $find_s" | bc -l)" "$mem"
