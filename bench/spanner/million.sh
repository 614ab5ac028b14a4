#!/usr/bin/env bash
# A million sparse files (100 x 100 folders of 100, 0-40 KB) through every packing command with
# --json -, beside `find -printf '%s %p\n'` on a warm cache, and the re-ordering search beside its
# plain loop; prints times, peak RSS in bytes per file, and the ratios against their targets.
# Usage: million.sh BIN_DIR [TREE]  (BIN_DIR of a Release build with the benchmarks: mavrel and
# bench_search). The tree is made when missing and removed at the end unless KEEP_TREE=1.
# BEFORE=DIR (another build's mavrel) adds --pack fewest --json - of both side by side.
set -euo pipefail
bin=${1:?folder holding mavrel and bench_search}
tree=${2:-/tmp/mavrel-million}
files=1000000
made=0
if [ ! -d "$tree" ]; then
    echo "making $tree (1,000,000 sparse files)..." >&2
    python3 - "$tree" <<'PY'
import os, random, sys
root = sys.argv[1]
rnd = random.Random(1)
for a in range(100):
    for b in range(100):
        folder = os.path.join(root, "d%02d" % a, "e%02d" % b)
        os.makedirs(folder)
        for f in range(100):
            fd = os.open(os.path.join(folder, "f%03d.dat" % f), os.O_CREAT | os.O_WRONLY | os.O_EXCL, 0o644)
            os.ftruncate(fd, rnd.randint(0, 40960))
            os.close(fd)
PY
    made=1
fi
cleanup() {
    rm -f "$tree.time" "$tree.pairs"
    if [ "$made" = 1 ] && [ "${KEEP_TREE:-0}" != 1 ]; then rm -rf "$tree"; fi
}
trap cleanup EXIT

export MAVREL_INI=$tree.none.ini # no profile: the options alone decide
mavrel() { "$bin/mavrel" --batch --disk-size 4481 --write none "$@" "$tree"/*; }
now() { date +%s.%N; }
best() { sort -n | head -1; }
ratio() { echo "$1 / $2" | bc -l; }

# Warm the cache, then PAIRS (5) runs of each side by side: the best of each, and the spread of
# the ratio over the pairs (a busy machine moves single runs more than the best).
find "$tree" -printf '%s %p\n' >/dev/null
mavrel --pack in-order >/dev/null 2>&1 || true
pairs=${PAIRS:-5}
: >"$tree.pairs"
for _ in $(seq "$pairs"); do
    s=$(now); find "$tree" -printf '%s %p\n' >/dev/null; e=$(now); f=$(ratio "$e - $s" 1)
    s=$(now); mavrel --pack in-order >/dev/null 2>&1 || true; e=$(now); m=$(ratio "$e - $s" 1)
    echo "$f $m $(ratio "$m" "$f")" >>"$tree.pairs"
done
find_s=$(cut -d' ' -f1 "$tree.pairs" | best)
inorder_s=$(cut -d' ' -f2 "$tree.pairs" | best)
spread=$(cut -d' ' -f3 "$tree.pairs" | sort -n | sed -n '1p;$p' | xargs printf '%.2f ')
printf 'find -printf %%s %%p   %6.2f s\n' "$find_s"
printf '%-22s %6.2f s   %.2f x find (target <= 1.2); pairs %s(low, high)\n' "in-order" \
    "$inorder_s" "$(ratio "$inorder_s" "$find_s")" "$spread"

worst=0
for pack in in-order keep-folders flat fewest; do
    /usr/bin/time -o "$tree.time" -f '%e %M' "$bin/mavrel" --batch --disk-size 4481 \
        --write none --pack "$pack" --json - "$tree"/* >/dev/null 2>&1 || true
    read -r seconds kb <"$tree.time"
    per=$(( kb * 1024 / files ))
    [ "$per" -gt "$worst" ] && worst=$per
    printf '%-22s %6.2f s   %4d bytes per file peak%s\n' "$pack --json -" "$seconds" "$per" \
        "$([ "$pack" = fewest ] && echo " (target <= 2 s)")"
done
printf 'largest peak           %d bytes per file (target <= 250)\n' "$worst"

if [ -n "${BEFORE:-}" ]; then
    # Alternating runs, so that a busy machine slows both alike; the best of each.
    fewest() { "$1/mavrel" --batch --disk-size 4481 --write none --pack fewest --json - "$tree"/* \
        >/dev/null 2>&1 || true; }
    : >"$tree.pairs"
    for _ in $(seq "$pairs"); do
        s=$(now); fewest "$BEFORE"; e=$(now); old=$(ratio "$e - $s" 1)
        s=$(now); fewest "$bin"; e=$(now); new=$(ratio "$e - $s" 1)
        echo "$old $new" >>"$tree.pairs"
    done
    old_s=$(cut -d' ' -f1 "$tree.pairs" | best)
    new_s=$(cut -d' ' -f2 "$tree.pairs" | best)
    printf 'fewest before / now    %6.2f s / %.2f s = %.2f\n' "$old_s" "$new_s" \
        "$(ratio "$old_s" "$new_s")"
fi

csv=$("$bin/bench_search" --benchmark_filter='ReorderSearch|PlainLoop' --benchmark_format=csv \
    2>/dev/null)
search=$(echo "$csv" | awk -F, '/ReorderSearch/ {print $4}')
plain=$(echo "$csv" | awk -F, '/PlainLoop/ {print $4}')
printf 'search loop / plain    %.2f (CPU %.0f / %.0f ms; target <= 1.2)\n' \
    "$(ratio "$search" "$plain")" "$search" "$plain"
echo "load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
