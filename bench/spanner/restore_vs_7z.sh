#!/usr/bin/env bash
# `mavrel --restore` of a set made by the ISO back end beside what a person would do by hand
# with the same images: `7z x` of each, then `sha256sum -c` of each disc's list (target: time
# ratio <= 1.0). The tree is mixed: large files of random bytes, a sparse-ish file of mostly
# zeros, and a few thousand small files. Hot cache, best of three runs each.
# Usage: restore_vs_7z.sh MAVREL [WORKDIR] [MB of the set, default 4096]
set -euo pipefail
mavrel=$(realpath "${1:?path to mavrel}")
work=${2:-/tmp/mavrel-restore-bench}
megabytes=${3:-4096}
mkdir -p "$work"
best() { sort -n | head -1; }
seconds() {
    local s e
    s=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    e=$(date +%s.%N)
    echo "$e - $s" | bc -l
}

if [ ! -f "$work/made" ]; then
    rm -rf "$work/tree" "$work/set"
    mkdir -p "$work/tree/large" "$work/tree/small" "$work/set"
    large=$((megabytes * 7 / 10 / 8))
    for i in 1 2 3 4 5 6 7 8; do
        head -c "${large}M" /dev/urandom >"$work/tree/large/take-$i.bin"
    done
    # Mostly zeros with some random blocks: a disk image's shape.
    zeros=$((megabytes * 2 / 10))
    truncate -s "${zeros}M" "$work/tree/large/vm-disk.img"
    for k in $(seq 0 64 $((zeros - 1))); do
        head -c 1M /dev/urandom | dd of="$work/tree/large/vm-disk.img" bs=1M seek="$k" \
            conv=notrunc status=none
    done
    small=$((megabytes / 10 * 10))
    for i in $(seq 1 "$small"); do
        head -c $((50 + (i * 7919) % 150))K /dev/urandom \
            >"$work/tree/small/photo-$((i % 40))-$i.jpg" 2>/dev/null || true
        [ $((i % 200)) -eq 0 ] && mkdir -p "$work/tree/small/album-$i" &&
            mv "$work/tree/small"/photo-*-"$i".jpg "$work/tree/small/album-$i/" 2>/dev/null || true
    done
    "$mavrel" --batch --disk-size 1200 --pack in-order --backend iso --format joliet \
        --checksums --write all --no-launch --out "$work/set" "$work/tree" >/dev/null 2>&1
    touch "$work/made"
fi
images=("$work"/set/Disk_*.iso)
echo "set: ${#images[@]} images, $(du -sh --apparent-size "$work/set" | cut -f1)"

by_hand() {
    local out=$1 image name
    for image in "${images[@]}"; do
        7z x -y -o"$out" "$image" >/dev/null
    done
    for image in "${images[@]}"; do
        name=$(basename "$image" .iso)
        (cd "$out" && sha256sum -c --quiet "$name.sha256")
    done
}

cat "${images[@]}" >/dev/null
restore_s=$(for i in 1 2 3; do
    rm -rf "$work/restored"
    seconds "$mavrel" --restore "${images[@]}" --to "$work/restored"
done | best)
"$mavrel" --restore "${images[@]}" --to "$work/restored" >"$work/restore-report.txt" 2>&1
hand_s=$(for i in 1 2 3; do
    rm -rf "$work/by-hand"
    seconds by_hand "$work/by-hand"
done | best)
diff -r "$work/tree" "$work/restored/tree" >/dev/null && same=yes || same=NO
rm -rf "$work/restored" "$work/by-hand"
printf 'restore %d MB: mavrel %.2f s, 7z x + sha256sum -c %.2f s, ratio %.2f (target <= 1.0); ' \
    "$megabytes" "$restore_s" "$hand_s" "$(echo "$restore_s / $hand_s" | bc -l)"
echo "restored tree equal to the source: $same"
