#!/bin/bash
# Runs two builds of mavrel's batch mode on the same small mixed tree and says where they differ:
# the plan (--json, set id and planning time masked), the status texts and messages, the exit
# status, and every file written (cmp). The old build also runs a second time: a difference it
# shows against itself is noise of the tools (times), not a change.
#   bench/spanner/compare_batch.sh OLD_MAVREL NEW_MAVREL [WORK_FOLDER]
set -u
old=$(realpath "${1:?usage: compare_batch.sh OLD_MAVREL NEW_MAVREL [WORK]}")
new=$(realpath "${2:?usage: compare_batch.sh OLD_MAVREL NEW_MAVREL [WORK]}")
work=${3:-$(mktemp -d /tmp/mavrel-compare-XXXXXX)}
mkdir -p "$work"
work=$(realpath "$work")

clock=
faketime=/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1
if [ -e "$faketime" ]; then
    # The wall clock stands still; the monotonic clock that waits and timeouts use runs on.
    clock="env LD_PRELOAD=$faketime FAKETIME=2024-05-06_07:08:09 FAKETIME_DONT_FAKE_MONOTONIC=1"
    clock="$clock FAKETIME_FMT=%Y-%m-%d_%T"
else
    echo "no libfaketime: images will differ in their times" >&2
fi

tree=$work/src
big=$work/big
if [ ! -d "$tree" ]; then
    mkdir -p "$tree/Photos/2019" "$tree/Empty" "$tree/Docs/deep/er/still" "$tree/odd"
    head -c 700000 /dev/urandom >"$tree/Photos/2019/a.jpg"
    head -c 900000 /dev/urandom >"$tree/Photos/2019/b.jpg"
    head -c 1200000 /dev/urandom >"$tree/Photos/c.raw"
    echo text >"$tree/Docs/deep/er/still/note.txt"
    echo eq >"$tree/odd/a=b\\c.txt"
    echo sp >"$tree/odd/ with spaces .txt"
    echo ut >"$tree/odd/Größe – 日本.txt"
    echo lg >"$tree/odd/$(printf 'long name %.0s' {1..24}).txt"
    printf 'x\xff' >"$tree/odd/$(printf 'bad\xffbyte')"
    head -c 3000000 /dev/urandom >"$tree/too-large.bin"
    find "$tree" -type f -exec touch -d '2020-01-02 03:04:05' {} +
    mkdir -p "$big/set"
    truncate -s 4400M "$big/set/huge.img"
    echo small >"$big/set/small.txt"
fi

# run SIDE NAME ARGS...: one batch run in a fixed folder, so paths in its texts are alike.
run() {
    local side=$1 name=$2 bin
    shift 2
    [ "$side" = new ] && bin=$new || bin=$old
    local at=$work/run/$name
    rm -rf "$at" && mkdir -p "$at/out"
    (cd "$at" && MAVREL_INI="$at/mavrel.ini" $clock "$bin" --batch "$@" >stdout 2>stderr
        echo $? >rc)
    sed -i -E 's/"setId": "[0-9a-f]*"/"setId": "X"/; s/"planned": "[^"]*"/"planned": "X"/' \
        "$at/stdout"
    rm -f "$at/mavrel.ini"
    rm -rf "$work/$side/$name" && mkdir -p "$work/$side" && mv "$at" "$work/$side/$name"
}

both() {
    run old "$@"
    run old2 "$@"
    run new "$@"
    names+=("$1")
}

names=()
for pack in in-order keep-folders flat fewest fewest-keep-folders; do
    for backend in internal iso irp; do
        both "pack-$pack-$backend" --disk-size 2 --pack "$pack" --backend "$backend" \
            --json - "$tree"
    done
    both "pack-$pack-big" --disk-size 5000 --pack "$pack" --json - "$big/set"
done
for choice in internal:udf internal:joliet iso:joliet iso:iso1999 iso:udf irp:udf; do
    backend=${choice%%:*} format=${choice##*:}
    both "write-$backend-$format" --disk-size 2 --backend "$backend" --format "$format" \
        --no-checksums --no-launch --write all --out out --json - "$tree"
    # With checksums the set's id goes on every disk: the plan fixes it for both sides.
    run old "plan-$backend-$format" --disk-size 2 --backend "$backend" --format "$format" \
        --json "$work/plan-$backend-$format.json" "$tree"
    both "replan-$backend-$format" --plan "$work/plan-$backend-$format.json" --no-launch \
        --write all --out out
done

# Every file of each run: the same in both builds, changed (the old build agrees with itself
# but not with the new one), or noisy (the old build differs from itself too).
status=0
for name in "${names[@]}"; do
    o=$work/old/$name o2=$work/old2/$name n=$work/new/$name
    changed=() noisy=()
    for f in $( (cd "$o" && find . -type f; cd "$n" && find . -type f) | sort -u); do
        if cmp -s "$o/$f" "$n/$f"; then
            continue
        elif cmp -s "$o/$f" "$o2/$f"; then
            changed+=("$f")
        else
            noisy+=("$f")
        fi
    done
    if [ ${#changed[@]} -gt 0 ]; then
        echo "CHANGED: $name: ${changed[*]}"
        status=1
    elif [ ${#noisy[@]} -gt 0 ]; then
        echo "same but for noise: $name (${noisy[*]} differ from run to run)"
    else
        echo "same: $name"
    fi
done
echo "work folder: $work"
exit $status
