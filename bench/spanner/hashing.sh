#!/usr/bin/env bash
# Hashing off the critical path, measured side by side in one run on a mixed tree (warm
# cache, best of three each) and printed as ratios:
#  - the ISO back end's hashing pass against `openssl dgst -sha256` over the same files
#    (target: at least 1.5 times as fast, on every core);
#  - `mavrel --batch --backend internal` with checksums against `--backend iso` with checksums
#    (target: at most 1.0);
#  - the internal road with checksums against without (target: at most 1.10);
#  - the built-in burner's image stream with and without its checksum list (bench_checksum_stream).
#   usage: hashing.sh BUILD_BIN_FOLDER [WORK_FOLDER] [TREE_GB]
# BUILD_BIN_FOLDER is a Release build's bin/ with mavrel, korvex, bench_hash_pass and
# bench_checksum_stream (-DMAVREL_BUILD_BENCH=ON).
set -euo pipefail
bin=$(realpath "${1:?usage: hashing.sh BUILD_BIN_FOLDER [WORK_FOLDER] [TREE_GB]}")
work=${2:-$(mktemp -d /var/tmp/mavrel-hashing-XXXXXX)}
gigabytes=${3:-2}
mkdir -p "$work"
work=$(realpath "$work")
tree="$work/Tree"
export KORVEX_LOCK_DIR="$work/locks" MAVREL_INI="$work/none.ini"

# The mixed tree of bench/burner/korvex_vs_genisoimage.sh: many small files, some medium ones
# and a few large ones.
python3 "$(dirname "$(realpath "$0")")/../mixed_tree.py" "$tree" "$gigabytes"
files=$(find "$tree" -type f | wc -l)
echo "tree: $files files, $(($(du -sb "$tree" | cut -f1) / 1048576)) MiB; $(nproc) cores;" \
    "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
find "$tree" -type f -print0 | xargs -0 cat >/dev/null # warm the page cache

seconds() { # "WALL CPU" seconds of a command, its output dropped; fails with its errors shown
    /usr/bin/time -f '%e %U %S' -o "$work/time" bash -c '"$@"' bash "$@" >/dev/null \
        2>"$work/errors" || {
        cat "$work/errors" >&2
        return 1
    }
    read -r wall user system <"$work/time"
    echo "$wall $(echo "$user + $system" | bc -l)"
}
# Runs take turns, three rounds, and each keeps its best time: a busy moment on a shared
# machine then weighs on every side alike.
declare -A best cpu
round() { # round NAME COMMAND...
    local name=$1 t c
    shift
    read -r t c < <(seconds "$@") || exit 1
    if [ -z "${best[$name]:-}" ] || [ "$(echo "$t < ${best[$name]}" | bc -l)" = 1 ]; then
        best[$name]=$t
        cpu[$name]=$c
    fi
}
ratio() { echo "scale=2; $1 / $2" | bc -l; }

openssl_all() { find "$tree" -type f -print0 | xargs -0 openssl dgst -sha256; }
batch() { # batch BACKEND CHECKSUMS
    rm -rf "$work/out" && mkdir -p "$work/out"
    "$bin/mavrel" --batch --disk-size 8000 --pack in-order --backend "$1" --format joliet \
        "$2" --no-launch --write all --out "$work/out" "$tree"
}
export bin work tree
export -f openssl_all batch # timed through bash

for _ in 1 2 3; do
    round pass "$bin/bench_hash_pass" "$tree" 1
    round openssl openssl_all
done
printf 'hashing pass %.2f s, openssl dgst -sha256 %.2f s: %sx as fast (target >= 1.5)\n' \
    "${best[pass]}" "${best[openssl]}" "$(ratio "${best[openssl]}" "${best[pass]}")"
# On a busy machine the cores are not all free: the CPU each took shows what they would give.
printf '  CPU time: hashing pass %.2f s, openssl %.2f s\n' "${cpu[pass]}" "${cpu[openssl]}"

for _ in 1 2 3; do
    round internal_on batch internal --checksums
    round iso_on batch iso --checksums
    round internal_off batch internal --no-checksums
done
printf 'internal with checksums %.2f s, iso with checksums %.2f s: ratio %s (target <= 1.0)\n' \
    "${best[internal_on]}" "${best[iso_on]}" "$(ratio "${best[internal_on]}" "${best[iso_on]}")"
printf 'internal without checksums %.2f s: checksums cost ratio %s (target <= 1.10)\n' \
    "${best[internal_off]}" "$(ratio "${best[internal_on]}" "${best[internal_off]}")"
"$bin/bench_checksum_stream"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg); work folder: $work"
