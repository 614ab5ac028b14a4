#!/usr/bin/env bash
# Builds the Debian package and checks it as a user would get it: lintian finds no error, the
# menu entries, software-centre files and manual pages validate, each program's --help names
# exactly the options of its page, and the programs unpacked into a scratch root (then moved
# elsewhere) span a small tree into disc images that read back whole.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${PACKAGE_BUILD_DIR:-build-package}
here=$PWD

log=
fail() {
    if [ -n "$log" ] && [ -s "$log" ]; then
        tail -n 20 "$log" >&2
    fi
    echo "test-package: $*" >&2
    exit 1
}

# Debian's hardening flags, all of them, as a package build would use them.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CFLAGS="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
LDFLAGS=$(dpkg-buildflags --get LDFLAGS)
export CFLAGS CXXFLAGS LDFLAGS
cmake --preset package -B "$build" >/dev/null
cmake --build "$build"
rm -f "$build"/mavrel_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
debs=("$build"/mavrel_*.deb)
[ "${#debs[@]}" -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one mavrel_*.deb in $build"
deb=$(realpath "${debs[0]}")
echo "test-package: built $deb"
version=$(dpkg-deb -f "$deb" Version)

# Dependencies: the libraries from the binaries, xorriso and python3 for the scripts.
depends=$(dpkg-deb -f "$deb" Depends)
for needed in xorriso python3 libburn libqt6widgets6 libc6; do
    [[ $depends == *"$needed"* ]] || fail "Depends lacks $needed: $depends"
done
[[ $(dpkg-deb -f "$deb" Recommends) == *qt6-wayland* ]] || fail "Recommends lacks qt6-wayland"

# lintian's errors fail the check; its warnings are shown.
lintian --fail-on error --tag-display-limit 0 "$deb" || fail "lintian reports errors"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg -x "$deb" "$work/root"
usr=$work/root/usr

for name in mavrel korvex; do
    for file in bin/$name share/applications/$name.desktop \
                share/metainfo/org.mavrel.$name.metainfo.xml share/man/man1/$name.1.gz \
                share/icons/hicolor/scalable/apps/$name.svg \
                share/icons/hicolor/48x48/apps/$name.png \
                share/bash-completion/completions/$name; do
        [ -e "$usr/$file" ] || fail "the package lacks /usr/$file"
    done
done
for file in share/mavrel/stub.irp share/mavrel/writeiso_joliet.sh share/mavrel/burnISO.sh \
            share/doc/mavrel/manual.html share/doc/mavrel/copyright bin/discimage bin/discburn; do
    [ -e "$usr/$file" ] || fail "the package lacks /usr/$file"
done
if ldd "$usr"/bin/* | grep -q 'not found'; then
    fail "an installed program misses a library"
fi

desktop-file-validate "$usr"/share/applications/*.desktop
appstreamcli validate --no-net "$usr"/share/metainfo/*.xml >/dev/null \
    || appstreamcli validate --no-net "$usr"/share/metainfo/*.xml

# The manual pages render without a warning, and each --help names exactly its page's options.
options_of() { grep -o -- '--[a-z][a-z0-9-]*' | grep -vx -- '--help' | sort -u; }
for page in mavrel korvex discimage discburn; do
    source=$usr/share/man/man1/$page.1.gz
    warnings=$(zcat "$source" | groff -ww -man -Tutf8 -z 2>&1)
    [ -z "$warnings" ] || fail "groff warns about $page(1): $warnings"
    warnings=$(MANWIDTH=80 man --warnings -l "$source" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "man warns about $page(1): $warnings"
    rendered=$(MANWIDTH=200 man -l "$source" 2>/dev/null | col -b)
    help=$("$usr/bin/$page" --help)
    [ "$("$usr/bin/$page" --version)" = "$page $version" ] \
        || fail "$page --version does not say the package's version $version"
    if ! diff <(options_of <<<"$help") <(options_of <<<"$rendered") >"$work/options.diff"; then
        cat "$work/options.diff" >&2
        fail "$page --help (<) and $page(1) (>) name different options"
    fi
done

# No display: one line and exit 2, never the toolkit's abort.
for program in mavrel korvex; do
    set +e
    message=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$usr/bin/$program" 2>&1)
    status=$?
    set -e
    [ "$status" -eq 2 ] || fail "$program without a display exited $status"
    [ "$message" = "$program: no display found; run it on a desktop, or use --batch" ] \
        || fail "$program without a display said: $message"
done

# The completion offers the words and the recorders discburn lists. (compopt complains outside
# a real completion: its stderr is dropped.)
complete_words() {
    PATH="$usr/bin:$PATH" bash -c '
        source /usr/share/bash-completion/bash_completion
        source "$1"; shift
        COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
        COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
        "_$1"
        printf "%s\n" "${COMPREPLY[@]}"' _ "$usr/share/bash-completion/completions/mavrel" "$@" \
        2>/dev/null
}
[ "$(complete_words mavrel --pack fe | sort | tr '\n' ' ')" = "fewest fewest-keep-folders " ] \
    || fail "mavrel --pack does not complete"
[ "$(complete_words mavrel --backend i | sort | tr '\n' ' ')" = "internal irp iso " ] \
    || fail "mavrel --backend does not complete"
[ "$(complete_words discimage --fs iso,j)" = "iso,joliet" ] || fail "discimage --fs does not complete"
complete_words korvex --recorder image:BD | grep -x 'BD-R' >/dev/null \
    || fail "korvex --recorder does not complete"
complete_words korvex --no | grep -x -- '--no-verify' >/dev/null || fail "korvex's options do not complete"

# The installed programs at work, from the scratch root and again after it moved: the data is
# found relative to the program, the profile stays out of its folder.
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config
unset MAVREL_INI DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
mkdir -p "$HOME" "$work/tree/Photos 2019" "$work/tree/Notes"
log=$work/programs.log # what the programs say; shown when a step fails
head -c 300000 /dev/urandom >"$work/tree/Photos 2019/a.jpg"
head -c 500000 /dev/urandom >"$work/tree/Photos 2019/b.jpg"
head -c 400000 /dev/urandom >"$work/tree/Notes/c.txt"
echo note >"$work/tree/Notes/d.txt"

# Every file of the tree is on one of the images, whole.
read_back() { # FOLDER-OF-IMAGES
    local images=("$1"/Disk_*.iso) image found=0
    [ -f "${images[0]}" ] || fail "no image was written in $1"
    for image in "${images[@]}"; do
        7z x -y -o"$1/x/$(basename "$image" .iso)" "$image" >/dev/null \
            || fail "7z cannot read $image"
    done
    while IFS= read -r -d '' file; do
        relative=${file#"$work/tree/"}
        for copy in "$1"/x/*/"$relative"; do
            [ -f "$copy" ] && cmp -s "$file" "$copy" && found=$((found + 1))
        done
    done < <(find "$work/tree" -type f -print0)
    [ "$found" -eq 4 ] || fail "$found of 4 files read back whole from the images in $1"
}

out=$work/internal
mkdir -p "$out"
# (Joliet: a UDF image's own half megabyte leaves a 1 MB disk too little for the 500 KB file.)
"$usr/bin/mavrel" --batch --disk-size 1 --pack keep-folders --seed 3 --write all \
    --backend internal --format joliet --out "$out" --json "$out/plan.json" \
    "$work/tree/Photos 2019" "$work/tree/Notes" 2>>"$log" \
    || fail "installed mavrel --batch --backend internal failed"
python3 -c 'import json,sys; p=json.load(open(sys.argv[1])); assert len(p["disks"]) >= 2' \
    "$out/plan.json" || fail "the plan does not span two disks"
read_back "$out"

printf '%s\n' "Notes/c.txt>$work/tree/Notes/c.txt" "Photos 2019/a.jpg>$work/tree/Photos 2019/a.jpg" \
    >"$work/one.burn"
"$usr/bin/korvex" --batch --juliet --file "$work/one.burn" --label Disk_Solo \
    --recorder image:CD-R >/dev/null 2>>"$log" || fail "installed korvex --batch failed"
7z l "$work/Disk_Solo.iso" | grep -q 'Photos 2019/a.jpg' || fail "korvex's image lacks a file"

mv "$work/root" "$work/moved"
usr=$work/moved/usr
out=$work/moved-iso
mkdir -p "$out"
# (The mastering tool's image has more overhead than a 1 MB disk allows.)
"$usr/bin/mavrel" --batch --disk-size 3 --write all \
    --backend iso --format joliet --no-launch --out "$out" \
    "$work/tree/Photos 2019" "$work/tree/Notes" 2>>"$log" \
    || fail "moved mavrel --batch --backend iso failed"
read_back "$out"
[ ! -e "$usr/bin/mavrel.ini" ] || fail "an installed mavrel left its profile beside itself"

echo "test-package: $(basename "$deb") passes"
cd "$here"
