#!/usr/bin/env bash
# The layer rule against a small tree shaped like ours (one header per room, each using only
# what README.md's table allows): the tree passes, and each breach planted in it alone fails,
# naming its file and line. The tree is made here, so the test does not depend on the state of
# the real sources.
# Usage: tests/scripts/test_layer_rule.sh [REPOSITORY]
set -euo pipefail
repo=$(cd "${1:-$(dirname "$0")/../..}" && pwd)
check=$repo/scripts/check-layers.py
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# room, then what its one file includes ("-" for nothing of ours); the CMakeLists.txt links the
# same rooms.
rooms=(
    "platform/common -"
    "platform/fsimage platform/common"
    "platform/recording platform/common"
    "platform/discread platform/common"
    "platform/widgets platform/common <QWidget>"
    "spanner/model platform/common"
    "spanner/host spanner/model"
    "spanner/catalogue spanner/host spanner/model"
    "spanner/archive spanner/model platform/discread"
    "spanner/mastering spanner/archive platform/fsimage"
    "spanner/packing spanner/mastering spanner/catalogue"
    "spanner/output spanner/packing"
    "spanner/settings spanner/host"
    "spanner/plan spanner/archive spanner/model"
    "spanner/ui spanner/output spanner/plan spanner/settings platform/widgets <QDialog>"
    "spanner/app spanner/ui spanner/plan"
    "burner/device platform/recording platform/fsimage"
    "burner/job burner/device"
    "burner/session burner/job"
    "burner/ui burner/session platform/widgets <QPushButton> <QtWidgets/QLabel>"
    "burner/app burner/ui burner/session platform/common"
    "burner/tools burner/session platform/fsimage"
)
target() { echo "${1//\//_}"; }
file_of() { echo "$1/$(basename "$1").h"; }

make_tree() {
    local tree=$1 row room used links
    mkdir -p "$tree"
    cp "$repo/README.md" "$tree/"
    for row in "${rooms[@]}"; do
        read -r room used <<<"$row"
        mkdir -p "$tree/$room"
        links=
        {
            echo "#pragma once"
            for use in $used; do
                case $use in
                -) ;;
                \<*) echo "#include $use" ;;
                *)
                    echo "#include \"$(file_of "$use")\""
                    links="$links $(target "$use")"
                    ;;
                esac
            done
        } >"$tree/$(file_of "$room")"
        {
            echo "add_library($(target "$room") STATIC $(basename "$room").cpp)"
            echo "target_link_libraries($(target "$room") PUBLIC project_options$links"
            [[ $used == *'<Q'* ]] && echo "                      Qt6::Widgets"
            echo ")"
        } >"$tree/$room/CMakeLists.txt"
    done
    # A tool in a folder of its own still belongs to its room.
    mkdir -p "$tree/burner/tools/discimage"
    echo '#include "burner/session/session.h"' >"$tree/burner/tools/discimage/discimage.cpp"
}

failures=0
make_tree "$work/clean"
if ! out=$("$check" "$work/clean" 2>&1); then
    echo "FAIL: the tree that keeps the rule does not pass:" >&2
    echo "$out" >&2
    failures=$((failures + 1))
fi

# FILE (in the tree), a line to add to it, what the report must name.
plants=(
    "spanner/archive/archive.h|#include <QWidget>|spanner/archive/archive.h:4: includes QWidget"
    "spanner/archive/archive.h|#include \"spanner/ui/CSpannerDlg.h\"|spanner/archive may not use spanner/ui"
    "burner/session/session.h|#include <QPushButton>|burner/session may not use Qt Widgets"
    "burner/device/device.h|#include \"burner/job/CBurnJob.h\"|burner/device/device.h:4: includes burner/job"
    "spanner/packing/packing.h|#include \"spanner/output/CWriteDriver.h\"|spanner/packing may not use spanner/output"
    "platform/common/common.h|#include \"platform/fsimage/CFileSystemImage.h\"|platform/common/common.h:2: includes platform/fsimage"
    "platform/discread/discread.h|#include \"burner/ui/CVelderDlg.h\"|platform/discread may not use burner/ui"
    "spanner/plan/plan.h|#include <QtWidgets/QLabel>|spanner/plan may not use Qt Widgets"
    "spanner/host/host.h|#include \"spanner/hosting/IHost.h\"|spanner/hosting is no room"
    "spanner/archive/CMakeLists.txt|target_link_libraries(spanner_archive PUBLIC spanner_packing)|spanner/archive/CMakeLists.txt:4: links spanner_packing"
    "burner/session/CMakeLists.txt|target_link_libraries(burner_session PRIVATE Qt6::Widgets)|burner/session may not use Qt Widgets"
    "spanner/plan/CMakeLists.txt|target_link_libraries(spanner_plan PUBLIC\n    spanner_output)|spanner/plan/CMakeLists.txt:5: links spanner_output"
    "spanner/dialogs/dialogs.cpp|#include \"platform/common/common.h\"|spanner/dialogs is no room"
)
for plant in "${plants[@]}"; do
    IFS='|' read -r file line expected <<<"$plant"
    tree=$work/planted
    rm -rf "$tree"
    cp -r "$work/clean" "$tree"
    mkdir -p "$(dirname "$tree/$file")"
    printf '%b\n' "$line" >>"$tree/$file"
    if out=$("$check" "$tree" 2>&1); then
        echo "FAIL: '$line' in $file passes the rule" >&2
        failures=$((failures + 1))
    elif [[ $out != *"$expected"* ]]; then
        echo "FAIL: '$line' in $file: the report lacks '$expected':" >&2
        echo "$out" >&2
        failures=$((failures + 1))
    fi
done

[ "$failures" -eq 0 ] || exit 1
echo "test_layer_rule: the clean tree passes, ${#plants[@]} planted breaches fail"
