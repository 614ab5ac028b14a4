#!/usr/bin/env bash
# The internal road against the ISO road, for one or two builds side by side on the mixed tree
# of korvex_vs_genisoimage.sh (warm cache, runs taking turns, best of ROUNDS each):
#  - `mavrel --batch --backend internal` with checksums / the same with `--backend iso`
#    (target: at most 1.0), and the checksum list's cost to the internal road (at most 1.10);
#  - what the read-back after the write costs korvex (its burn with and without --no-verify);
#  - the file-system calls per source file on the internal road (strace -c, when there).
#   usage: internal_road.sh BIN_FOLDER [OTHER_BIN_FOLDER] [WORK_FOLDER] [TREE_GB]
# A BIN_FOLDER holds mavrel and korvex (a Release build's bin/).
set -euo pipefail
bins=("$(realpath "${1:?usage: internal_road.sh BIN_FOLDER [OTHER_BIN_FOLDER] [WORK] [TREE_GB]}")")
[ -n "${2:-}" ] && bins+=("$(realpath "$2")")
work=${3:-$(mktemp -d /var/tmp/internal-road-XXXXXX)}
gigabytes=${4:-2}
rounds=${ROUNDS:-3}
mkdir -p "$work"
work=$(realpath "$work")
tree="$work/Tree"
export KORVEX_LOCK_DIR="$work/locks" MAVREL_INI="$work/none.ini"

python3 "$(dirname "$(realpath "$0")")/../mixed_tree.py" "$tree" "$gigabytes"
files=$(find "$tree" -type f | wc -l)
(cd "$work" && find Tree -type f -printf '%p>'"$work"'/%p\n') >"$work/tree.burn"
echo "tree: $files files, $(($(du -sb "$tree" | cut -f1) / 1048576)) MiB; $(nproc) cores;" \
    "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
find "$tree" -type f -print0 | xargs -0 cat >/dev/null # warm the page cache

seconds() { # wall seconds of a command, its output dropped; fails with its errors shown
    /usr/bin/time -f '%e' -o "$work/time" "$@" >/dev/null 2>"$work/errors" || {
        cat "$work/errors" >&2
        return 1
    }
    cat "$work/time"
}
batch() { # BIN BACKEND CHECKSUMS
    rm -rf "$work/out" && mkdir -p "$work/out"
    seconds "$1/mavrel" --batch --disk-size 8000 --pack in-order --backend "$2" --format joliet \
        "$3" --no-launch --write all --out "$work/out" "$tree"
}
burn() { # BIN [--no-verify]
    rm -f "$work/image.iso"
    sync
    seconds "$1/korvex" --batch --juliet --file "$work/tree.burn" --label Bench \
        --recorder "image:DVD+R-DL:$work/image.iso" "${@:2}"
    rm -f "$work/image.iso"
}
declare -A best
keep() { # NAME SECONDS: the best of the rounds
    if [ -z "${best[$1]:-}" ] || [ "$(echo "$2 < ${best[$1]}" | bc -l)" = 1 ]; then
        best[$1]=$2
    fi
}
for _ in $(seq "$rounds"); do
    for b in "${!bins[@]}"; do
        bin=${bins[$b]}
        keep "$b internal" "$(batch "$bin" internal --checksums)"
        keep "$b iso" "$(batch "$bin" iso --checksums)"
        keep "$b internal bare" "$(batch "$bin" internal --no-checksums)"
        keep "$b verify" "$(burn "$bin")"
        keep "$b no verify" "$(burn "$bin" --no-verify)"
    done
done
ratio() { printf "%.3f" "$(echo "$1 / $2" | bc -l)"; }
for b in "${!bins[@]}"; do
    echo "${bins[$b]}:"
    printf '  internal with checksums %.2f s, iso with checksums %.2f s: ratio %s (target <= 1.0)\n' \
        "${best[$b internal]}" "${best[$b iso]}" "$(ratio "${best[$b internal]}" "${best[$b iso]}")"
    printf '  internal without checksums %.2f s: checksums cost ratio %s (target <= 1.10)\n' \
        "${best[$b internal bare]}" "$(ratio "${best[$b internal]}" "${best[$b internal bare]}")"
    printf '  korvex burn %.2f s, without the read-back %.2f s: the read-back takes %.2f s\n' \
        "${best[$b verify]}" "${best[$b no verify]}" \
        "$(echo "${best[$b verify]} - ${best[$b no verify]}" | bc -l)"
    if command -v strace >/dev/null; then
        rm -rf "$work/out" && mkdir -p "$work/out"
        strace -f -c -o "$work/calls" "${bins[$b]}/mavrel" --batch --disk-size 8000 --pack in-order \
            --backend internal --format joliet --checksums --no-launch --write all \
            --out "$work/out" "$tree" >/dev/null 2>&1
        awk -v files="$files" '$NF ~ /^(newfstatat|statx|stat|lstat|fstat|openat|access|faccessat2)$/ {
                calls += $4; names = names " " $NF }
            END { printf "  file-system calls per file: %.1f (%s)\n", calls / files, names }' \
            "$work/calls"
    fi
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg); work folder: $work"
