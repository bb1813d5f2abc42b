#!/bin/sh
# Renders the application icon from its source artwork: ui/icon.png (512 px, the
# page's brand image) and ui/icon-32.png (32 px, the native window icon).
# Needs rsvg-convert (Debian package librsvg2-bin). Run from anywhere.
set -eu

root=$(CDPATH= cd -- "$(dirname -- "$0")/.." && pwd)
ui="$root/ui"

if ! command -v rsvg-convert >/dev/null 2>&1; then
  echo "make_icons.sh: rsvg-convert not found (apt-get install librsvg2-bin)" >&2
  exit 1
fi

rsvg-convert --width 512 --height 512 --format png --output "$ui/icon.png" "$ui/icon.svg"
rsvg-convert --width 32 --height 32 --format png --output "$ui/icon-32.png" "$ui/icon.svg"
