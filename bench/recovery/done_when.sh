#!/bin/sh
# A set made with --recovery 10, each image then damaged (a 3 % burst, 4 % of sectors at random
# and its first 64 sectors, about 7.2 % in all), repaired, compared with the undamaged image
# and verified: the set as UDF and as ISO + Joliet, and one image of ISO + Joliet + UDF made by
# the image builder (discimage, beside MAVREL) from the tree's first folder.
#   bench/recovery/done_when.sh [MAVREL] [MEGABYTES_OF_FILES]
# Prints one line per image and exits 0 when every image came back byte-identical.
set -eu
MAVREL=${1:-build/bin/mavrel}
MEGABYTES=${2:-380}
WORK=$(mktemp -d "${TMPDIR:-/tmp}/done_when.XXXXXX")
trap 'rm -rf "$WORK"' EXIT INT TERM

python3 - "$WORK/tree" "$MEGABYTES" <<'PY'
import os, random, sys
root, total = sys.argv[1], int(sys.argv[2]) << 20
rng = random.Random(1)
made = 0
n = 0
while made < total:
    folder = os.path.join(root, "d%02d" % (n % 7), "e%d" % (n % 3))
    os.makedirs(folder, exist_ok=True)
    size = min(total - made, int(rng.choice([2e3, 4e4, 7e5, 3e6, 1.2e7]) * rng.uniform(0.5, 1.5)))
    with open(os.path.join(folder, "f%04d.bin" % n), "wb") as f:
        f.write(rng.randbytes(size))
    made += size
    n += 1
PY

damage() {
    python3 - "$1" "$2" <<'PY'
import os, random, sys
path, seed = sys.argv[1], int(sys.argv[2])
rng = random.Random(seed)
sectors = os.path.getsize(path) // 2048
burst = sectors * 3 // 100
start = rng.randrange(0, sectors - burst)
lost = set(range(start, start + burst)) | set(rng.sample(range(sectors), sectors * 4 // 100))
lost |= set(range(64))
with open(path, "r+b") as f:
    for s in sorted(lost):
        f.seek(s * 2048)
        f.write(bytes(2048) if start <= s < start + burst or s < 64 else rng.randbytes(2048))
print("%d of %d sectors damaged (%.1f %%)" % (len(lost), sectors, 100.0 * len(lost) / sectors))
PY
}

failed=0
seed=0
for format in udf joliet iso+joliet+udf; do
    out="$WORK/$format"
    mkdir -p "$out"
    if [ "$format" = iso+joliet+udf ]; then
        (cd "$WORK/tree/d00" && find . -type f ! -name Disk_00.sha256 | sed 's|^\./||' | sort |
            xargs sha256sum >Disk_00.sha256)
        "$(dirname "$MAVREL")/discimage" --fs iso,joliet,udf --label DISK_00 --recovery 10 \
            --out "$out/Disk_00.iso" "$WORK/tree/d00"/* >/dev/null 2>"$WORK/batch.log" || {
            echo "$format: discimage failed:"; cat "$WORK/batch.log"; exit 1; }
    else
        "$MAVREL" --batch --disk-size 200 --pack fewest --checksums --recovery 10 \
            --backend internal --format "$format" --write all --out "$out" "$WORK/tree" \
            2>"$WORK/batch.log" || {
            echo "$format: mavrel --batch failed:"; cat "$WORK/batch.log"; exit 1; }
    fi
    for image in "$out"/*.iso; do
        seed=$((seed + 1))
        name="$format/$(basename "$image")"
        cp "$image" "$WORK/damaged.iso"
        printf '%s: ' "$name"
        damage "$WORK/damaged.iso" "$seed"
        "$MAVREL" --verify "$WORK/damaged.iso" >"$WORK/verify.out" 2>/dev/null || true
        printf '  verify (damaged): %s\n' "$(grep -i repair "$WORK/verify.out" || echo 'no recovery line')"
        rm -f "$WORK/repaired.iso"
        if "$MAVREL" --repair "$WORK/damaged.iso" --out "$WORK/repaired.iso" >"$WORK/repair.out" 2>&1; then
            printf '  repair: %s\n' "$(tail -n 1 "$WORK/repair.out")"
        else
            printf '  repair FAILED: %s\n' "$(tail -n 1 "$WORK/repair.out")"
            failed=1
            continue
        fi
        if cmp -s "$WORK/repaired.iso" "$image"; then
            echo "  cmp: byte-identical"
        else
            echo "  cmp: DIFFERS"; failed=1
        fi
        if "$MAVREL" --verify "$WORK/repaired.iso" >"$WORK/verify.out" 2>/dev/null; then
            echo "  verify (repaired): $(tail -n 1 "$WORK/verify.out")"
        else
            echo "  verify (repaired) FAILED:"; tail -n 3 "$WORK/verify.out"; failed=1
        fi
    done
done
exit $failed
