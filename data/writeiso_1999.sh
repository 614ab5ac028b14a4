#!/bin/sh
# Makes an ISO 9660:1999 image (with Rock Ridge for Linux readers) from a graft-point list.
#   writeiso_1999.sh LIST IMAGE
# LIST holds one "path on the disc=source path" per line, '=' and '\' escaped with '\'.
#   writeiso_1999.sh --print-size LIST IMAGE
# prints the image's size in 2048-byte blocks instead, making nothing (the packing measures
# disks with it, so the size always follows these options).
#   writeiso_1999.sh --last PATH LIST IMAGE
# puts the data of the disc's file PATH after every other file's (Mavrel's recovery file,
# which it fills in the finished image).
# Every line names one file, or an empty folder to make: Mavrel grafts a folder from an empty
# one, so -f (below) only ever follows a link that names a file, as the scan did.
# Exit status 0 only when the image was made whole.
#
# xorrisofs, not genisoimage: level 4 is ISO 9660:1999 and still writes files of 4 GiB and more
# whole. -D keeps trees deeper than 8 levels in place instead of moving them into a relocation
# folder; -f takes a linked file's contents, as Mavrel counted them.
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
    echo "usage: writeiso_1999.sh [--print-size] [--last PATH] LIST IMAGE" >&2
    exit 2
fi
if ! command -v xorrisofs >/dev/null 2>&1; then
    echo "writeiso_1999.sh: xorrisofs was not found; install the xorriso package" >&2
    exit 127
fi
label=$(basename -- "$2" .iso | cut -c1-32)
exec xorrisofs $size_only -input-charset UTF-8 -graft-points -path-list "$1" \
    -iso-level 4 -R -D -f -V "$label" -o "$2" ${last:+--sort-weight -1 "$last"}
