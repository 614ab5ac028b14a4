#!/usr/bin/env bash
# Fails on any #include that points up the layers or across the two programs:
#   platform                                  -> burner/, spanner/
#   spanner/{host,catalogue,packing,output,settings,plan} -> spanner/ui, spanner/app
#   burner/{device,job,app}                   -> burner/ui (but the entry point main.cpp)
#   everything below a window                 -> Qt Widgets headers
#   burner <-> spanner (they share only the BurnList file format)
# Usage: scripts/check-includes.sh [ROOT]   (ROOT defaults to the repository)
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"

# Every header Qt Widgets ships, less the few it only forwards from Qt Gui and Qt Core.
widget_headers() {
    local qt
    qt=$(qtpaths6 --query QT_INSTALL_HEADERS 2>/dev/null || true)
    if [[ -d $qt/QtWidgets ]]; then
        comm -23 <(ls "$qt/QtWidgets" | sort) <(ls "$qt/QtGui" "$qt/QtCore" 2>/dev/null | sort)
    else
        printf '%s\n' QWidget QApplication QMessageBox QDialog QMainWindow QPushButton QLabel \
            QLineEdit QCheckBox QRadioButton QGroupBox QListWidget QProgressBar QFileDialog \
            QLayout QBoxLayout QVBoxLayout QHBoxLayout QGridLayout QComboBox QSpinBox QMenu
    fi
}

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t files < <(git ls-files --cached --others --exclude-standard -- \
        'platform/*.h' 'platform/*.cpp' 'spanner/*.h' 'spanner/*.cpp' \
        'burner/*.h' 'burner/*.cpp')
else
    mapfile -t files < <(find platform spanner burner -name '*.h' -o -name '*.cpp' 2>/dev/null)
fi

widgets=$(widget_headers | tr '\n' ' ')

# One line per include: FILE<TAB>LINE<TAB>TARGET, then the rules in awk.
for f in "${files[@]}"; do
    [[ -f $f ]] || continue
    awk -v file="$f" '
        match($0, /^[ \t]*#[ \t]*include[ \t]*[<"][^>"]+[>"]/) {
            t = substr($0, RSTART, RLENGTH)
            sub(/^[ \t]*#[ \t]*include[ \t]*[<"]/, "", t)
            sub(/[>"]$/, "", t)
            print file "\t" FNR "\t" t
        }' "$f"
done | awk -F'\t' -v widgets="$widgets" '
    BEGIN {
        n = split(widgets, list, " ")
        for (i = 1; i <= n; ++i) widget[list[i]] = 1
        failed = 0
    }
    function under(path, room) { return index(path, room "/") == 1 }
    function report(why) {
        printf "%s:%s: includes %s: %s\n", $1, $2, $3, why
        failed = 1
    }
    {
        file = $1; target = $3
        belowWindow = under(file, "platform") || under(file, "spanner/host") ||
                      under(file, "spanner/catalogue") || under(file, "spanner/packing") ||
                      under(file, "spanner/output") || under(file, "spanner/settings") ||
                      under(file, "spanner/plan") ||
                      under(file, "burner/device") || under(file, "burner/job")
        if (under(file, "platform") && (under(target, "burner") || under(target, "spanner")))
            report("platform/ includes nothing of the programs")
        if ((under(file, "spanner/host") || under(file, "spanner/catalogue") ||
             under(file, "spanner/packing") || under(file, "spanner/output") ||
             under(file, "spanner/settings") || under(file, "spanner/plan")) &&
            (under(target, "spanner/ui") || under(target, "spanner/app")))
            report("the spanner logic includes neither the window nor the program")
        # The entry point of korvex (burner/app/main.cpp) is the one place that starts the window.
        if ((under(file, "burner/device") || under(file, "burner/job") ||
             (under(file, "burner/app") && file != "burner/app/main.cpp")) &&
            under(target, "burner/ui"))
            report("the burner below its window includes no window code")
        if (under(file, "burner") && under(target, "spanner"))
            report("the burner includes nothing of the spanner")
        if (under(file, "spanner") && under(target, "burner"))
            report("the spanner includes nothing of the burner; they share only the BurnList format")
        if (belowWindow && (under(target, "QtWidgets") || (target in widget)))
            report("no Qt widget below a window")
    }
    END { exit failed }'
