#!/bin/sh
# Renders the PNG sizes of the menu icons from their SVG sources (run after editing an SVG).
set -eu
cd "$(dirname "$0")"
for name in mavrel korvex; do
    for size in 16 24 32 48 64 128 256; do
        mkdir -p "png/$size"
        rsvg-convert -w "$size" -h "$size" "$name.svg" -o "png/$size/$name.png"
    done
done
