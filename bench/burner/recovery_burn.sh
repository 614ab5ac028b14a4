#!/usr/bin/env bash
# Times `korvex --batch` burning a tree of TREE_GB (default 4) GiB to an image recorder with
# recovery data at 10 % against without, side by side (off, on, off, on: the best of each),
# and prints the ratio (on / off; at most 1.10 is the goal). The tree and the images are
# removed at the end unless the work folder was given.
#   usage: recovery_burn.sh KORVEX [WORK_FOLDER] [TREE_GB]
set -euo pipefail
korvex=$(realpath "$1")
given=${2:-}
work=${given:-$(mktemp -d /var/tmp/korvex-recovery-XXXXXX)}
gigabytes=${3:-4}
mkdir -p "$work"
[ -n "$given" ] || trap 'rm -rf "$work"' EXIT
export KORVEX_LOCK_DIR="$work/locks"
tree="$work/Tree"

# Medium and large files with real bytes: the data, not the names, is what the code reads.
if [ ! -e "$tree/.complete" ]; then
    rm -rf "$tree"
    python3 - "$tree" "$gigabytes" <<'PY'
import os, random, sys
tree, gigabytes = sys.argv[1], float(sys.argv[2])
rng = random.Random(9)
block = rng.randbytes(1 << 20)
total = int(gigabytes * (1 << 30))
i = 0
while total > 0:
    size = min(total, rng.randrange(1 << 20, 200 << 20))
    path = f"{tree}/d{i % 7}/f{i:04d}.bin"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        left = size
        while left > 0:
            f.write(block[:min(left, len(block))])
            left -= len(block)
    total -= size
    i += 1
PY
    touch "$tree/.complete"
fi
list="$work/tree.burn"
(cd "$work" && find Tree -type f ! -name .complete -printf '%p>'"$work"'/%p\n') > "$list"
bytes=$(du -sb "$tree" | cut -f1)
echo "tree: $(wc -l < "$list") files, $((bytes / 1048576)) MiB; load: $(cut -d' ' -f1-3 /proc/loadavg)"

burn() { # prints the wall time of one burn in seconds
    rm -f "$work/bench.iso"
    sync
    /usr/bin/time -f '%e' -o "$work/time" "$korvex" --batch --udf --file "$list" --label Bench \
        --recorder "image:BD-R:$work/bench.iso" --no-verify "$@" > /dev/null 2> "$work/log" || {
        cat "$work/log" >&2; exit 1; }
    stat -c %s "$work/bench.iso" > "$work/size"
    rm -f "$work/bench.iso"
    cat "$work/time"
}

best_off=
best_on=
for round in 1 2; do
    off=$(burn)
    off_bytes=$(cat "$work/size")
    on=$(burn --recovery 10)
    on_bytes=$(cat "$work/size")
    echo "round $round: off ${off} s, on ${on} s"
    best_off=$(python3 -c "print(min(x for x in ($off, ${best_off:-$off})))")
    best_on=$(python3 -c "print(min(x for x in ($on, ${best_on:-$on})))")
done
python3 -c "print('recovery 10 %% on / off: %.3f (best %s s / %s s)' % ($best_on / $best_off, '$best_on', '$best_off'))"
# The image with recovery data is a ninth larger: a burn bound by its writes takes that much
# longer for the bytes alone.
python3 -c "print('image bytes on / off: %.3f; time per image byte on / off: %.3f' % ($on_bytes / $off_bytes, ($best_on / $on_bytes) / ($best_off / $off_bytes)))"
