#!/bin/sh
# Makes an ISO 9660 image with Joliet (long names) and Rock Ridge from a graft-point list.
#   writeiso_joliet.sh LIST IMAGE
# LIST holds one "path on the disc=source path" per line, '=' and '\' escaped with '\'.
#   writeiso_joliet.sh --print-size LIST IMAGE
# prints the image's size in 2048-byte blocks instead, making nothing (the packing measures
# disks with it, so the size always follows these options).
#   writeiso_joliet.sh --last PATH LIST IMAGE
# puts the data of the disc's file PATH after every other file's (Mavrel's recovery file,
# which it fills in the finished image).
# Every line names one file, or an empty folder to make: Mavrel grafts a folder from an empty
# one, so -f (below) only ever follows a link that names a file, as the scan did.
# Exit status 0 only when the image was made whole.
#
# xorrisofs, not genisoimage: it writes files of 4 GiB and more whole (multi-extent, level 3)
# where genisoimage wraps them. -D keeps trees deeper than 8 levels in place instead of moving
# them into a relocation folder; -f takes a linked file's contents, as Mavrel counted them.
set -u
size_only=
if [ "${1:-}" = "--print-size" ]; then
    size_only=-print-size
    shift
fi
last=
if [ "${1:-}" = "--last" ] && [ "$#" -ge 2 ]; then
    last=$2
    shift 2
fi
if [ "$#" -ne 2 ]; then
    echo "usage: writeiso_joliet.sh [--print-size] [--last PATH] LIST IMAGE" >&2
    exit 2
fi
if ! command -v xorrisofs >/dev/null 2>&1; then
    echo "writeiso_joliet.sh: xorrisofs was not found; install the xorriso package" >&2
    exit 127
fi
label=$(basename -- "$2" .iso | cut -c1-32)
exec xorrisofs $size_only -input-charset UTF-8 -graft-points -path-list "$1" \
    -iso-level 3 -R -J -joliet-long -D -f -V "$label" -o "$2" ${last:+--sort-weight -1 "$last"}
