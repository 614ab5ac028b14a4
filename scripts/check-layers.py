#!/usr/bin/env python3
"""The layer rule: each room includes and links only what its row in README.md's table allows.

The table lies between the markers <!-- rooms:begin --> and <!-- rooms:end --> in README.md;
its last cell lists what the room may use, directly (nothing is implied through another room):
  platform/common, spanner/host     rooms of the tree
  platform/*                        every platform room
  every spanner room                every spanner room
  every spanner room below app      every spanner room whose row comes before spanner/app's
  ... except widgets unless GUI     platform/widgets only in the GUI build (allowed here; the
                                    build with MAVREL_GUI=OFF proves the rest)
  Qt Widgets                        Qt Widgets headers and Qt6::Widgets
Other names (Qt Core, OpenSSL, libburn...) name outside libraries and are not checked here.

Checked: every #include in the sources under platform/, spanner/ and burner/, and every
target_link_libraries in their CMakeLists.txt (each of our targets belongs to the room whose
CMakeLists.txt defines it). A folder holding sources that no row names fails as well.
Usage: scripts/check-layers.py [ROOT]   (ROOT defaults to the repository)
"""

import os
import re
import subprocess
import sys

TOPS = ("platform", "spanner", "burner")
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".c")
WIDGETS = "Qt Widgets"
BEGIN, END = "<!-- rooms:begin -->", "<!-- rooms:end -->"


def read_table(root):
    """Returns [(room, [may-use cells])] in the README's order, bottom room first."""
    path = os.path.join(root, "README.md")
    with open(path, encoding="utf-8") as f:
        text = f.read()
    if BEGIN not in text or END not in text:
        sys.exit(f"{path}: no room table between {BEGIN} and {END}")
    rows = []
    for line in text.split(BEGIN, 1)[1].split(END, 1)[0].splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) < 3 or cells[0] in ("room", "") or set(cells[0]) <= set("-: "):
            continue
        room = cells[0].strip("`")
        uses = [u.strip().strip("`") for u in cells[-1].split(",") if u.strip()]
        rows.append((room, uses))
    if not rows:
        sys.exit(f"{path}: the room table is empty")
    return rows


def allowed_lists(rows):
    """Room -> (set of rooms it may use, whether it may use Qt Widgets)."""
    rooms = [room for room, _ in rows]
    result = {}
    for index, (room, uses) in enumerate(rows):
        may, widgets = {room}, False
        for use in uses:
            if use == WIDGETS:
                widgets = True
                continue
            below = re.fullmatch(r"every (\w+) room below (\w+)", use)
            if below:
                top, limit = below.groups()
                end = rooms.index(f"{top}/{limit}") if f"{top}/{limit}" in rooms else index
                may.update(r for r in rooms[:end] if r.startswith(top + "/"))
                continue
            every = re.fullmatch(r"every (\w+) room", use)
            if every:
                may.update(r for r in rooms if r.startswith(every.group(1) + "/"))
                continue
            star = re.fullmatch(r"(\w+)/\*( except (\w+)(?: unless GUI)?)?", use)
            if star:
                top, _, left_out = star.groups()
                unless_gui = use.endswith("unless GUI")
                may.update(r for r in rooms if r.startswith(top + "/")
                           and (unless_gui or r != f"{top}/{left_out}"))
                continue
            if use in rooms:
                may.add(use)
            # Anything else names an outside library that this check does not police.
        result[room] = (may, widgets)
    return result


def room_of(path, rooms):
    """The room a path (relative to the root) lies in: the longest row that prefixes it."""
    best = None
    for room in rooms:
        if path == room or path.startswith(room + "/"):
            if best is None or len(room) > len(best):
                best = room
    return best


def folder_room(path):
    """The room a path would be in by its first two folders (for names no row knows)."""
    parts = path.split("/")
    return "/".join(parts[:2]) if len(parts) > 2 else parts[0]


def widget_headers():
    """Every header Qt Widgets ships, less the few it only forwards from Qt Gui and Qt Core."""
    try:
        qt = subprocess.run(["qtpaths6", "--query", "QT_INSTALL_HEADERS"], capture_output=True,
                            text=True, check=False).stdout.strip()
    except OSError:
        qt = ""
    if qt and os.path.isdir(os.path.join(qt, "QtWidgets")):
        forwarded = set()
        for other in ("QtGui", "QtCore"):
            if os.path.isdir(os.path.join(qt, other)):
                forwarded.update(os.listdir(os.path.join(qt, other)))
        return set(os.listdir(os.path.join(qt, "QtWidgets"))) - forwarded
    return {"QWidget", "QApplication", "QMessageBox", "QDialog", "QMainWindow", "QPushButton",
            "QLabel", "QLineEdit", "QCheckBox", "QRadioButton", "QGroupBox", "QListWidget",
            "QProgressBar", "QFileDialog", "QLayout", "QBoxLayout", "QVBoxLayout",
            "QHBoxLayout", "QGridLayout", "QComboBox", "QSpinBox", "QMenu"}


def tree_files(root):
    try:
        out = subprocess.run(["git", "-C", root, "ls-files", "--cached", "--others",
                              "--exclude-standard", "--", *TOPS],
                             capture_output=True, text=True, check=True).stdout
        files = [f for f in out.splitlines() if os.path.isfile(os.path.join(root, f))]
        if files:
            return sorted(files)
    except (OSError, subprocess.CalledProcessError):
        pass
    files = []
    for top in TOPS:
        for folder, dirs, names in os.walk(os.path.join(root, top)):
            dirs[:] = [d for d in dirs if not d.startswith((".", "build"))]
            files += [os.path.relpath(os.path.join(folder, n), root) for n in names]
    return sorted(files)


INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def check_includes(root, files, rooms, allowed, widgets, report):
    for path in files:
        if not path.endswith(SOURCE_SUFFIXES):
            continue
        room = room_of(path, rooms)
        if room is None:
            continue  # reported once per folder by check_unknown_rooms
        may, may_widgets = allowed[room]
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                found = INCLUDE.match(line)
                if not found:
                    continue
                target = found.group(2)
                if found.group(1) == '"':
                    beside = os.path.normpath(os.path.join(os.path.dirname(path), target))
                    if os.path.isfile(os.path.join(root, beside)):
                        target = beside
                where = f"{path}:{number}: includes {found.group(2)}"
                if target.split("/")[0] in TOPS:
                    used = room_of(target, rooms)
                    if used is None:
                        report(f"{where}: {folder_room(target)} is no room of the table")
                    elif used not in may:
                        report(f"{where}: {room} may not use {used}")
                elif (target in widgets or target == "QtWidgets"
                      or target.startswith("QtWidgets/")) and not may_widgets:
                    report(f"{where}: {room} may not use Qt Widgets")


def cmake_commands(text):
    """Yields (name, [(argument, line)]) for each command of a CMakeLists.txt."""
    text = re.sub(r"#[^\n]*", lambda m: " " * len(m.group(0)), text)
    for found in re.finditer(r"\b(\w+)\s*\(", text):
        depth, i = 1, found.end()
        while i < len(text) and depth:
            depth += {"(": 1, ")": -1}.get(text[i], 0)
            i += 1
        body_start = found.end()
        args = []
        for arg in re.finditer(r'"[^"]*"|[^\s()]+', text[body_start:i - 1]):
            line = text.count("\n", 0, body_start + arg.start()) + 1
            args.append((arg.group(0), line))
        yield found.group(1).lower(), args


def check_links(root, files, rooms, allowed, report):
    lists = [f for f in files if os.path.basename(f) == "CMakeLists.txt"
             and room_of(f, rooms) is not None]
    texts = {}
    owner = {}
    for path in lists:
        with open(os.path.join(root, path), encoding="utf-8") as f:
            texts[path] = f.read()
        for name, args in cmake_commands(texts[path]):
            if name in ("add_library", "add_executable") and args:
                owner[args[0][0]] = room_of(path, rooms)
    for path in lists:
        room = room_of(path, rooms)
        may, may_widgets = allowed[room]
        for name, args in cmake_commands(texts[path]):
            if name != "target_link_libraries":
                continue
            for arg, line in args[1:]:
                where = f"{path}:{line}: links {arg}"
                if arg == "Qt6::Widgets" and not may_widgets:
                    report(f"{where}: {room} may not use Qt Widgets")
                elif arg in owner and owner[arg] not in may:
                    report(f"{where}: {room} may not use {owner[arg]}")


def check_unknown_rooms(files, rooms, report):
    seen = set()
    for path in files:
        if path.endswith(SOURCE_SUFFIXES) and room_of(path, rooms) is None:
            folder = folder_room(path)
            if folder not in seen:
                seen.add(folder)
                report(f"{path}: {folder} is no room of README.md's table")


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1
                           else os.path.join(os.path.dirname(__file__), ".."))
    rows = read_table(root)
    rooms = [room for room, _ in rows]
    allowed = allowed_lists(rows)
    files = tree_files(root)
    problems = []
    check_unknown_rooms(files, rooms, problems.append)
    check_includes(root, files, rooms, allowed, widget_headers(), problems.append)
    check_links(root, files, rooms, allowed, problems.append)
    for problem in problems:
        print(problem)
    if problems:
        print(f"check-layers: {len(problems)} breaches of the room table in README.md",
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
