#!/bin/sh
# Opens a burning project (.irp) in the burning program that reads it.
#   burnIRP.sh PROJECT
# The program is $MAVREL_IRP_BURNER, else "infrarecorder" on PATH (on Linux usually a small
# launcher that runs it under Wine). There is no native program for these projects, so when
# none is set up the script says so and fails at once rather than hang.
set -u
if [ "$#" -ne 1 ]; then
    echo "usage: burnIRP.sh PROJECT" >&2
    exit 2
fi
if [ ! -f "$1" ]; then
    echo "burnIRP.sh: there is no project $1" >&2
    exit 2
fi
burner=${MAVREL_IRP_BURNER:-infrarecorder}
if ! command -v "$burner" >/dev/null 2>&1; then
    echo "burnIRP.sh: no program to burn .irp projects was found ($burner);" \
         "set MAVREL_IRP_BURNER to one, or burn the project later" >&2
    exit 127
fi
exec "$burner" "$1"
