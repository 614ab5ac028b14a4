#!/usr/bin/env bash
# Compares `korvex --batch` burning a tree to an image recorder with genisoimage making an
# ISO 9660 + Joliet + UDF image of the same tree, side by side on a mixed tree of each size
# asked for (2 and 4 GB by default), and measures korvex's memory for a list of 100,000 files.
# Prints the time ratio per tree (korvex / genisoimage; at most 0.8 is the goal) and the memory
# per file beyond the names (at most 1 KB is the goal). The image recorder calls an image
# written only once it is on the disk (fdatasync), so genisoimage's time counts until its image
# is on the disk too (sync); its time without that is printed as well. ROUNDS=N runs each pair
# N times, alternating which goes first, and compares the sums.
#   usage: korvex_vs_genisoimage.sh KORVEX [WORK_FOLDER] [TREE_GB...]
set -euo pipefail
korvex=$(realpath "$1")
work=${2:-$(mktemp -d /var/tmp/korvex-bench-XXXXXX)}
shift $(($# < 2 ? $# : 2))
if [ $# -gt 0 ]; then sizes=("$@"); else sizes=(2 4); fi
rounds=${ROUNDS:-1}
mkdir -p "$work"
export KORVEX_LOCK_DIR="$work/locks"

# A mixed tree: many small files, some medium ones and a few large ones, with real bytes.
make_tree() { # TREE GIGABYTES
    python3 "$(dirname "$(realpath "$0")")/../mixed_tree.py" "$1" "$2"
}

seconds() { # runs a command, prints its wall time in seconds and its peak memory in KiB
    /usr/bin/time -f '%e %M' -o "$work/time" "$@" > /dev/null 2> "$work/log" || {
        cat "$work/log" >&2; exit 1; }
    cat "$work/time"
}

now() { date +%s.%N; }

run_genisoimage() { # TREE; prints the time until on disk, the time without the flush, KiB
    local start alone kib total
    rm -f "$work/genisoimage.iso"; sync
    start=$(now)
    read -r alone kib < <(seconds genisoimage -quiet -J -udf -V Bench \
        -o "$work/genisoimage.iso" "$1")
    sync "$work/genisoimage.iso"
    total=$(echo "$(now) - $start" | bc)
    rm -f "$work/genisoimage.iso"
    echo "$total $alone $kib"
}

run_korvex() { # LIST; prints the time (the image is on disk when korvex ends) and KiB
    rm -f "$work/korvex.iso"; sync
    seconds "$korvex" --batch --iso --juliet --udf --file "$1" --label Bench \
        --recorder "image:DVD+R-DL:$work/korvex.iso" --no-verify
    rm -f "$work/korvex.iso"
}

echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
for gigabytes in "${sizes[@]}"; do
    tree="$work/Tree-$gigabytes"
    make_tree "$tree" "$gigabytes"
    list="$work/tree-$gigabytes.burn"
    (cd "$work" && find "Tree-$gigabytes" -type f ! -name .complete \
        -printf '%p>'"$work"'/%p\n') > "$list"
    files=$(wc -l < "$list")
    bytes=$(du -sb "$tree" | cut -f1)
    echo "tree $gigabytes GB: $files files, $((bytes / 1048576)) MiB"
    cut -d'>' -f2- "$list" | tr '\n' '\0' | xargs -0 cat > /dev/null # warm the page cache
    geniso_sum=0; korvex_sum=0
    for round in $(seq "$rounds"); do
        if (( round % 2 == 1 )); then
            read -r geniso_time geniso_alone geniso_kib < <(run_genisoimage "$tree")
            read -r korvex_time korvex_kib < <(run_korvex "$list")
        else
            read -r korvex_time korvex_kib < <(run_korvex "$list")
            read -r geniso_time geniso_alone geniso_kib < <(run_genisoimage "$tree")
        fi
        echo "  genisoimage -J -udf: ${geniso_time} s until on disk (${geniso_alone} s" \
             "without the flush), ${geniso_kib} KiB"
        echo "  korvex --batch:      ${korvex_time} s, ${korvex_kib} KiB"
        geniso_sum=$(echo "$geniso_sum + $geniso_time" | bc)
        korvex_sum=$(echo "$korvex_sum + $korvex_time" | bc)
    done
    python3 -c "print('  time ratio korvex/genisoimage, $gigabytes GB: %.2f' %
                      ($korvex_sum / max($geniso_sum, 0.01)))"
done

# Memory per file: a list of 100,000 empty files against a list of one. The one file is large
# enough that its image fills the writer's buffers too (as the 100,000 files' metadata does), so
# the difference is what the files cost and not the writer's fixed buffers.
many="$work/many"
if [ ! -e "$many/.complete" ]; then
    mkdir -p "$many"
    python3 -c "
import os
for i in range(100000):
    d = '$many/d%03d' % (i % 500)
    os.makedirs(d, exist_ok=True)
    open(d + '/entry number %06d.txt' % i, 'w').close()"
    touch "$many/.complete"
fi
(cd "$work" && find many -type f ! -name .complete -printf '%p>'"$work"'/%p\n') > "$work/many.burn"
mkdir -p "$work/one"
[ -s "$work/one/filler.bin" ] || head -c $((64 << 20)) /dev/zero > "$work/one/filler.bin"
echo "one/filler.bin>$work/one/filler.bin" > "$work/one.burn"
names=$(wc -c < "$work/many.burn")
read -r _ one_kib < <(seconds "$korvex" --batch --udf --file "$work/one.burn" --label One \
    --recorder "image:CD-R:$work/one.iso" --no-verify)
read -r _ many_kib < <(seconds "$korvex" --batch --udf --file "$work/many.burn" --label Many \
    --recorder "image:CD-R:$work/many.iso" --no-verify)
rm -f "$work/one.iso" "$work/many.iso"
python3 -c "
extra = ($many_kib - $one_kib) * 1024 - $names
print('memory for 100,000 files: %d KiB more than for one; %.0f bytes per file beyond the %d bytes of names'
      % ($many_kib - $one_kib, extra / 100000, $names))"
