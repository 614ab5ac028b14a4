#!/bin/sh
# Burns a burning project (.irp) onto the disc in the recorder, then ejects it.
#   burnIRP.sh PROJECT
# The recorder is $MAVREL_RECORDER (a device, or stdio:FILE for an image file), else /dev/sr0.
# The project only names the files; xorriso reads them from where they are and burns ISO 9660
# with Rock Ridge and Joliet, so no image is made on the hard drive. xorriso is already
# installed for the images, runs without a window, and fails at once with a message when there
# is no recorder or no writable disc instead of waiting for one. A disc that already holds data
# is never blanked: xorriso adds a session to an appendable disc and refuses a closed one.
set -u
if [ "$#" -ne 1 ]; then
    echo "usage: burnIRP.sh PROJECT" >&2
    exit 2
fi
if [ ! -f "$1" ]; then
    echo "burnIRP.sh: there is no project $1" >&2
    exit 2
fi
for tool in xorriso python3; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "burnIRP.sh: $tool was not found; install it to burn projects" >&2
        exit 127
    fi
done
recorder=${MAVREL_RECORDER:-/dev/sr0}
case "$recorder" in
stdio:*) ;;
*)
    if [ ! -e "$recorder" ]; then
        echo "burnIRP.sh: there is no recorder $recorder (set MAVREL_RECORDER to name another)" >&2
        exit 1
    fi
    ;;
esac

work=$(mktemp -d "${TMPDIR:-/tmp}/burnIRP.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
trap 'exit 1' HUP INT TERM
list=$work/list
# A folder of the project goes on the disc empty, as planned: it is grafted from this empty
# folder, never from its source, whose links, pipes or later files are not part of the disk.
mkdir "$work/empty" || exit 1

# The project's files as graft points, '\' and '=' escaped; names keep their bytes (the
# project's lone surrogates U+DC80..U+DCFF stand for bytes that were not UTF-8).
python3 - "$1" "$list" "$work/empty" <<'PY' || exit 1
import re
import sys

text = open(sys.argv[1], "rb").read().decode("utf-16-le", "surrogatepass").lstrip("\ufeff")
entities = {"&lt;": "<", "&gt;": ">", "&quot;": '"', "&amp;": "&"}


def name(field):
    raw = re.sub("&(lt|gt|quot|amp);", lambda m: entities[m.group(0)], field)
    return raw.encode("utf-8", "surrogateescape")


def escaped(path):
    return path.replace(b"\\", b"\\\\").replace(b"=", b"\\=")


entries = re.findall(r'<File\d+ flags="(\d+)">\s*<InternalName>(.*?)</InternalName>\s*'
                     r'<FullPath>(.*?)</FullPath>', text, re.S)
if not entries:
    sys.exit("burnIRP.sh: %s names no files" % sys.argv[1])
empty = sys.argv[3].encode("utf-8", "surrogateescape")
lines = []
for flags, disc, source in entries:
    disc, source = name(disc), name(source)
    if int(flags) & 1:
        source = empty
    if b"\n" in disc + source or b"\r" in disc + source:
        sys.exit("burnIRP.sh: a line break in a name cannot be burned: %r" % source)
    lines.append(escaped(disc) + b"=" + escaped(source) + b"\n")
open(sys.argv[2], "wb").write(b"".join(lines))
PY

label=$(basename -- "$1" .irp | cut -c1-32)
xorriso -abort_on FAILURE -return_with SORRY 32 -follow link \
    -outdev "$recorder" -volid "$label" -joliet on -rockridge on \
    -pathspecs as_mkisofs -path_list "$list" -commit -eject all
