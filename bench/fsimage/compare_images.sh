#!/usr/bin/env bash
# Builds the same images with two discimage binaries (say, from two commits) and compares them
# byte for byte with cmp: the readers' test tree, a burn list and a sparse file large enough for
# several extents, for every file-system combination and the media defaults.
#   bench/fsimage/compare_images.sh OLD/bin/discimage NEW/bin/discimage
# Prints one line per image and exits 1 when any pair differs; the builders' notes go to
# notes.log in TMPDIR (or /tmp). Set BIG=0 to leave out the 4.5 GiB sparse file (its
# images, with every file system and with UDF alone, are streamed through cmp, never stored).
# A binary that takes --no-rockridge gets it, so that a build with Rock Ridge compares with
# one from before it.
set -euo pipefail
old=$1
new=$2
oldFlags=()
newFlags=()
if "$old" --help | grep -q -- --no-rockridge; then oldFlags=(--no-rockridge); fi
if "$new" --help | grep -q -- --no-rockridge; then newFlags=(--no-rockridge); fi
work=$(mktemp -d "${TMPDIR:-/tmp}/fsimage-compare-XXXXXX")
trap 'rm -rf "$work"' EXIT
notes=$(dirname "$work")/notes.log
: >"$notes"

# Image and file times are fixed so that both binaries write the same dates.
export SOURCE_DATE_EPOCH=1700000000
stamp=@1600000000

src=$work/tree/src
deep=$src/deep/d1/d2/d3/d4/d5/d6/d7/d8/d9/d10
mkdir -p "$deep" "$src/many" "$src/empty_dir" "$src/empty_dir2/inner_empty"
printf 'ten folders down\n' >"$deep/leaf.txt"
for i in $(seq 0 1999); do
    printf 'file %d\n' "$i" >"$(printf '%s/many/f%04d.dat' "$src" "$i")"
done
: >"$src/empty.txt"
printf 'lower with blank' >"$src/a b.txt"
printf 'lower with underscore' >"$src/a_b.txt"
printf 'upper with blank' >"$src/A B.TXT"
printf '64' >"$src/$(printf 'm%.0s' $(seq 60)).txt"
printf '103' >"$src/$(printf 'n%.0s' $(seq 99)).txt"
printf '255' >"$src/$(printf 'o%.0s' $(seq 251)).txt"
printf 'latin and euro' >"$src/$(printf 'gr\xc3\xbc\xc3\x9fe \xe2\x82\xac.txt')"
printf 'cjk' >"$src/$(printf '\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.txt')"
printf 'beyond the bmp' >"$src/$(printf '\xf0\x9f\x98\x80 smile.txt')"
python3 -c 'import sys; sys.stdout.buffer.write(bytes(((i * 131 + i // 7) & 0xFF) for i in range(100000)))' \
    >"$src/binary.bin"
head -c 2048 /dev/zero | tr '\0' e >"$src/exact2048.bin"
head -c 2049 /dev/zero | tr '\0' o >"$src/odd.bin"
printf '%s\n' "Photos/2019/a.jpg>$src/binary.bin" "Photos/2019/b.jpg>$src/a b.txt" \
    "Photos/c.txt>$src/odd.bin" "Empty Folder>$src/empty_dir" "Disk_00.txt>$src/exact2048.bin" \
    >"$work/disc.burn"
find "$work/tree" -exec touch -h -d "$stamp" {} +

if [[ ${BIG:-1} != 0 ]]; then
    big=$work/big
    mkdir -p "$big"
    truncate -s $((4608 * 1024 * 1024)) "$big/huge.bin"
    printf 'head' | dd of="$big/huge.bin" conv=notrunc status=none
    printf 'tail' | dd of="$big/huge.bin" bs=1 seek=$((4608 * 1024 * 1024 - 4)) conv=notrunc status=none
    printf 'after' >"$big/small.txt"
    find "$big" -exec touch -h -d "$stamp" {} +
fi

words=(iso joliet iso,joliet udf iso,udf joliet,udf iso,joliet,udf)
failed=0
compare() {
    local what=$1
    shift
    # A failed build appends its own mark, so two failures never count as the same image.
    if cmp <("$old" "${oldFlags[@]}" "$@" --out - 2>>"$notes" || echo 'old failed') \
        <("$new" "${newFlags[@]}" "$@" --out - 2>>"$notes" || echo 'new failed'); then
        printf 'same       %s\n' "$what"
    else
        printf 'DIFFERENT  %s\n' "$what"
        failed=1
    fi
}
for fs in "${words[@]}"; do
    compare "tree --fs $fs" --fs "$fs" --label Disk_00 "$src"
    compare "list --fs $fs" --fs "$fs" --label Disk_00 --list "$work/disc.burn"
    if [[ ${BIG:-1} != 0 && ($fs == iso,joliet,udf || $fs == udf) ]]; then
        compare "big  --fs $fs" --fs "$fs" --label Big "$big"
    fi
done
for media in CD-R DVD+R DVD+R-DL BD-R BD-R-DL; do
    compare "tree --media $media" --media "$media" --label Disk_00 "$src"
done
exit $failed
