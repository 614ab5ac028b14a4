#!/usr/bin/env bash
# Writes one image to an image-file recorder with discburn and with
# `xorriso -as cdrecord dev=stdio:FILE`, side by side, and prints their throughput ratio.
#   [BENCH_DIR=/dev/shm] bench/recording/write_vs_xorriso.sh BUILD/bin/discburn [SIZE_MB] [ROUNDS]
set -euo pipefail
discburn=$1
size_mb=${2:-2048}
rounds=${3:-3}
work=$(mktemp -d "${BENCH_DIR:-/tmp}/korvex-write-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
export KORVEX_LOCK_DIR=$work/locks

free_mb=$(( $(df -Pk "$work" | awk 'NR == 2 { print $4 }') / 1024 ))
if (( free_mb < 3 * size_mb + 512 )); then
    echo "skipped: needs $((3 * size_mb + 512)) MB free in ${BENCH_DIR:-/tmp}, has $free_mb" >&2
    exit 0
fi
# Incompressible data, read from the page cache by both tools alike.
head -c $((size_mb * 1024 * 1024)) /dev/urandom >"$work/image.iso"
cat "$work/image.iso" >/dev/null

seconds() { local start end; start=$(date +%s.%N); "$@" >/dev/null 2>&1; end=$(date +%s.%N); echo "$end - $start" | bc; }

ours_total=0; theirs_total=0
for round in $(seq "$rounds"); do
    ours=$(seconds "$discburn" --recorder "image:BD-R:$work/ours.iso" "$work/image.iso")
    cmp -s "$work/image.iso" "$work/ours.iso" || { echo "discburn's copy differs" >&2; exit 1; }
    rm -f "$work/ours.iso"; sync
    theirs=$(seconds xorriso -as cdrecord -v dev="stdio:$work/theirs.iso" "$work/image.iso")
    rm -f "$work/theirs.iso"; sync
    printf 'round %d: discburn %.2f s, xorriso %.2f s\n' "$round" "$ours" "$theirs"
    ours_total=$(echo "$ours_total + $ours" | bc); theirs_total=$(echo "$theirs_total + $theirs" | bc)
done
printf 'discburn %.1f MB/s, xorriso %.1f MB/s, ratio %.3f (>= 0.90 wanted)\n' \
    "$(echo "$size_mb * $rounds / $ours_total" | bc -l)" \
    "$(echo "$size_mb * $rounds / $theirs_total" | bc -l)" \
    "$(echo "$theirs_total / $ours_total" | bc -l)"
