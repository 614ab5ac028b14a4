#!/usr/bin/env bash
# Compares `korvex --batch` burning a tree to an image recorder with genisoimage making an
# ISO 9660 + Joliet + UDF image of the same tree, one run each, and measures korvex's memory
# for a list of 100,000 files. Prints the time ratio (korvex / genisoimage; at most 1.0 is
# the goal) and the memory per file beyond the names (at most 1 KB is the goal). The image
# recorder calls an image written only once it is on the disk (fsync), so genisoimage's time
# counts until its image is on the disk too; its time without that is printed as well.
#   usage: korvex_vs_genisoimage.sh KORVEX [WORK_FOLDER] [TREE_GB]
set -euo pipefail
korvex=$(realpath "$1")
work=${2:-$(mktemp -d /var/tmp/korvex-bench-XXXXXX)}
gigabytes=${3:-4}
mkdir -p "$work"
export KORVEX_LOCK_DIR="$work/locks"
tree="$work/Tree"

# A mixed tree: many small files, some medium ones and a few large ones, with real bytes.
if [ ! -e "$tree/.complete" ]; then
    rm -rf "$tree"
    python3 - "$tree" "$gigabytes" <<'PY'
import os, random, sys
tree, gigabytes = sys.argv[1], float(sys.argv[2])
rng = random.Random(5)
block = rng.randbytes(1 << 20)
def make(path, size):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        while size > 0:
            f.write(block[:min(size, len(block))])
            size -= len(block)
total = int(gigabytes * (1 << 30))
small, medium = total // 8, total // 4
i = 0
while small > 0:
    size = rng.randrange(0, 64 << 10)
    make(f"{tree}/small/{i % 97:02d}/file {i:05d}.dat", size)
    small -= size; i += 1
i = 0
while medium > 0:
    size = rng.randrange(1 << 20, 20 << 20)
    make(f"{tree}/medium/m{i:03d}.bin", size)
    medium -= size; i += 1
rest = total - total // 8 - total // 4
for j in range(3):
    make(f"{tree}/large/l{j}.bin", rest // 3)
PY
    touch "$tree/.complete"
fi
rm -f "$tree/.complete.list"
list="$work/tree.burn"
(cd "$work" && find Tree -type f ! -name .complete -printf '%p>'"$work"'/%p\n') > "$list"
files=$(wc -l < "$list")
bytes=$(du -sb "$tree" | cut -f1)
echo "tree: $files files, $((bytes / 1048576)) MiB"
cat "$list" | cut -d'>' -f2- | tr '\n' '\0' | xargs -0 cat > /dev/null # warm the page cache

seconds() { # runs a command, prints its wall time in seconds and its peak memory in KiB
    /usr/bin/time -f '%e %M' -o "$work/time" "$@" > /dev/null 2> "$work/log" || {
        cat "$work/log" >&2; exit 1; }
    cat "$work/time"
}

rm -f "$work/genisoimage.iso" "$work/korvex.iso"
sync
start=$(date +%s.%N)
read -r geniso_alone geniso_kib < <(seconds genisoimage -quiet -J -udf -V Bench \
    -o "$work/genisoimage.iso" "$tree")
sync "$work/genisoimage.iso"
geniso_time=$(echo "$(date +%s.%N) - $start" | bc)
rm -f "$work/genisoimage.iso"
sync
read -r korvex_time korvex_kib < <(seconds "$korvex" --batch --iso --juliet --udf \
    --file "$list" --label Bench --recorder "image:DVD+R-DL:$work/korvex.iso" --no-verify)
rm -f "$work/korvex.iso"
echo "genisoimage -J -udf: ${geniso_time} s until on disk (${geniso_alone} s without the" \
     "flush), ${geniso_kib} KiB"
echo "korvex --batch:      ${korvex_time} s, ${korvex_kib} KiB"
python3 -c "print('time ratio korvex/genisoimage: %.2f' % ($korvex_time / max($geniso_time, 0.01)))"

# Memory per file: a list of 100,000 empty files against a list of one.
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
head -n 1 "$work/many.burn" > "$work/one.burn"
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
