#!/bin/sh
# Burns an ISO image onto the disc in the recorder, then ejects it.
#   burnISO.sh IMAGE
# The recorder is $MAVREL_RECORDER (a device, or stdio:FILE for an image file), else /dev/sr0.
# Burned with xorriso's cdrecord mode: xorriso is already installed for the images, runs
# without a window, and fails at once with a message when there is no recorder or no writable
# disc instead of waiting for one.
set -u
if [ "$#" -ne 1 ]; then
    echo "usage: burnISO.sh IMAGE" >&2
    exit 2
fi
if [ ! -f "$1" ]; then
    echo "burnISO.sh: there is no image $1" >&2
    exit 2
fi
if ! command -v xorriso >/dev/null 2>&1; then
    echo "burnISO.sh: xorriso was not found; install the xorriso package" >&2
    exit 127
fi
recorder=${MAVREL_RECORDER:-/dev/sr0}
case "$recorder" in
stdio:*) ;;
*)
    if [ ! -e "$recorder" ]; then
        echo "burnISO.sh: there is no recorder $recorder (set MAVREL_RECORDER to name another)" >&2
        exit 1
    fi
    ;;
esac
# cdrecord's syntax has no "--": a name that starts with '-' must not read as an option.
case "$1" in
-*) image="./$1" ;;
*) image=$1 ;;
esac
exec xorriso -as cdrecord -v -eject dev="$recorder" "$image"
