#!/bin/sh
# Presses Burn in Korvex's window for each label given, as a person at the keyboard would, and
# answers the question at the end with OK (or leaves it open with --no-answer). Needs xdotool
# and a display.
set -eu
answer=1
if [ "${1:-}" = "--no-answer" ]; then
    answer=0
    shift
fi
for label in "$@"; do
    window=$(xdotool search --sync --onlyvisible --name "^$label\$" | head -n 1)
    xdotool windowfocus --sync "$window"
    sleep 0.5
    # Burn is the third control before the first one in the window's tab order.
    xdotool key --clearmodifiers shift+Tab shift+Tab shift+Tab space
    [ "$answer" = 1 ] || continue
    box=$(xdotool search --sync --onlyvisible --name '^Korvex$' | head -n 1)
    xdotool windowfocus --sync "$box"
    sleep 0.3
    xdotool key --clearmodifiers Return
    while xdotool search --onlyvisible --name "^$label\$" >/dev/null 2>&1; do
        sleep 0.2
    done
done
