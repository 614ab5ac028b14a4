#!/usr/bin/env bash
# `mavrel --verify` of an image beside `sha256sum` over the same files extracted (target: at
# least 0.8 of sha256sum's rate), and `mavrel --find` on an index of 1,000,000 files (target:
# under one second). Hot cache, best of three runs each.
# Usage: verify_and_find.sh MAVREL [WORKDIR] [MB of large files, default 1024]
set -euo pipefail
mavrel=${1:?path to mavrel}
work=${2:-/tmp/mavrel-verify-bench}
megabytes=${3:-1024}
mkdir -p "$work"
best() { sort -n | head -1; }
seconds() {
    local s e
    s=$(date +%s.%N)
    "$@" >/dev/null 2>&1 || [ $? -eq 1 ]
    e=$(date +%s.%N)
    echo "$e - $s" | bc -l
}

# Four large files, their checksum list, an image of them and the files extracted from it.
if [ ! -f "$work/disc.iso" ]; then
    mkdir -p "$work/disc"
    for i in 1 2 3 4; do
        head -c $((megabytes / 4))M /dev/urandom >"$work/disc/file-$i.bin"
    done
    (cd "$work/disc" && sha256sum -- file-*.bin >Disk_00.sha256)
    xorrisofs -quiet -J -o "$work/disc.iso" "$work/disc"
    rm -rf "$work/extracted"
    xorriso -osirrox on -indev "$work/disc.iso" -extract / "$work/extracted" >/dev/null 2>&1
fi
cat "$work/disc.iso" "$work/extracted"/* >/dev/null
verify_s=$(for i in 1 2 3; do seconds "$mavrel" --verify "$work/disc.iso"; done | best)
sums_s=$(for i in 1 2 3; do
    seconds sh -c "cd '$work/extracted' && sha256sum -c --quiet Disk_00.sha256"
done | best)
printf 'verify %d MB: mavrel %.2f s, sha256sum %.2f s, rate ratio %.2f (target >= 0.8)\n' \
    "$megabytes" "$verify_s" "$sums_s" "$(echo "$sums_s / $verify_s" | bc -l)"

# An index of 1,000,000 files over 200 disks; the searches find one file, a few, and none.
if [ ! -f "$work/Set_Index.txt" ]; then
    python3 - "$work/Set_Index.txt" <<'PY'
import sys
with open(sys.argv[1], "w") as f:
    f.write("Mavrel set index 1\nSet-Id: 0123456789abcdef0123456789abcdef\n"
            "Planned: 2026-12-15T09:41:18Z\nDisks: 200\nDisk-Size: 4698669056\n\n")
    for n in range(1000000):
        f.write(f"{n // 5000}\t{n * 37 % 9000000}\tArchive/Year {2000 + n % 25}/Project-"
                f"{n // 1000:04d}/Photos/IMG_{n:07d}.JPG\n")
PY
fi
cat "$work/Set_Index.txt" >/dev/null
for text in IMG_0765432 'year 2013/project-09*.jpg' 'project-0?00/photos/img_0??0000' nowhere; do
    find_s=$(for i in 1 2 3; do seconds "$mavrel" --find "$text" "$work/Set_Index.txt"; done | best)
    found=$("$mavrel" --find "$text" "$work/Set_Index.txt" | wc -l || true)
    printf 'find %-32s in 1,000,000 files: %.3f s, %d found (target < 1 s)\n' "'$text'" \
        "$find_s" "$found"
done
