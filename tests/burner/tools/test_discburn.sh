#!/usr/bin/env bash
# discburn end to end on image-file recorders: a byte-identical copy, a refused oversize
# image, and the exit codes for bad arguments.
set -u
discburn=$1
work=$(mktemp -d /tmp/discburn-test-XXXXXX)
trap 'rm -rf "$work"' EXIT
export KORVEX_LOCK_DIR=$work/locks HOME=$work
failures=0
check() { # description, then a command that must succeed
    local what=$1; shift
    if ! "$@"; then echo "FAILED: $what"; failures=$((failures + 1)); fi
}

head -c 3000000 /dev/urandom >"$work/image.iso"
"$discburn" --recorder "image:DVD+R:$work/copy.iso" --verify "$work/image.iso" >"$work/out" 2>&1
check "write exits 0" test $? -eq 0
check "copy is byte-identical" cmp -s "$work/image.iso" "$work/copy.iso"

"$discburn" --recorder "image:DVD+R:$work/copy.iso" "$work/image.iso" >"$work/out" 2>&1
check "existing target refused with 1" test $? -eq 1
check "refusal names the code" grep -q '0xc0aa0211' "$work/out"
check "existing target untouched" cmp -s "$work/image.iso" "$work/copy.iso"

truncate -s 800M "$work/large.iso"
"$discburn" --recorder "image:CD-R:$work/cd.iso" "$work/large.iso" >"$work/out" 2>&1
check "oversize image refused with 1" test $? -eq 1
check "nothing written for an oversize image" test ! -e "$work/cd.iso"

"$discburn" --recorder image:CD-R "$work/image.iso" >"$work/out" 2>&1
check "image:TYPE writes into ~/Korvex Images" cmp -s "$work/image.iso" "$work/Korvex Images/image.iso"

# A FIFO as the image is refused at once, never waited on in open.
mkfifo "$work/pipe.iso"
timeout 20 "$discburn" --recorder "image:CD-R:$work/fifo.iso" "$work/pipe.iso" >"$work/out" 2>&1
check "a FIFO image is refused with 1" test $? -eq 1
check "the refusal says why" grep -q 'pipe.iso: not a regular file' "$work/out"

# Paced at 4x DVD, the write takes seconds; SIGTERM, SIGINT or SIGHUP cancels it and leaves no
# image behind, nor a lock file.
head -c 20000000 /dev/zero >"$work/zeros.iso"
export KORVEX_LOCK_DIR="$work/locks"
for signal in TERM INT HUP; do
    "$discburn" --recorder "image:DVD+R:$work/stopped.iso" --speed 4X "$work/zeros.iso" \
        >"$work/out" 2>&1 &
    pid=$!
    for _ in $(seq 100); do # until the write has begun (its hidden partial file exists)
        compgen -G "$work/.stopped.iso.partial-*" >/dev/null && break
        sleep 0.1
    done
    kill -"$signal" "$pid"
    wait "$pid"
    check "SIG$signal: interrupted write exits 1" test $? -eq 1
    check "SIG$signal: interrupted write reports the cancel" grep -q '0xc0aa0202' "$work/out"
    check "SIG$signal: interrupted write leaves no file" \
        test -z "$(ls -A "$work" | grep -e stopped -e partial)"
    check "SIG$signal: no lock file is left" test -z "$(ls -A "$work/locks" 2>/dev/null)"
done
unset KORVEX_LOCK_DIR

"$discburn" --list >"$work/out" 2>&1
check "--list exits 0" test $? -eq 0
check "--list shows the image recorders" grep -q $'^image:DVD+R\timage:DVD+R \[' "$work/out"

"$discburn" --recorder image:BD-R --info >"$work/out" 2>&1
check "--info exits 0" test $? -eq 0
check "--info names the medium" grep -qx 'Media: Blu-R' "$work/out"
check "--info counts free bytes per free sector" grep -qx 'Free bytes: 24954291064' "$work/out"

"$discburn" --recorder image:DVD-RAM --info >"$work/out" 2>&1
check "unknown recorder exits 1" test $? -eq 1
"$discburn" --recorder "image:DVD+R:$work/x.iso" --speed 3X "$work/image.iso" >"$work/out" 2>&1
check "unlisted speed exits 1" test $? -eq 1
check "unlisted speed writes nothing" test ! -e "$work/x.iso"

for args in "" "--list --info" "--recorder" "--recorder image:CD-R" "--speed 0 --recorder image:CD-R a" \
            "--speed 99999 --recorder image:CD-R a" "--speed fast --recorder image:CD-R a" \
            "--recorder image:CD-R --bogus a" "--recorder image:CD-R a b"; do
    # shellcheck disable=SC2086
    "$discburn" $args >/dev/null 2>&1
    check "bad arguments '$args' exit 2" test $? -eq 2
done

exit $((failures > 0))
