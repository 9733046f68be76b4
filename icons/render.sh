#!/usr/bin/env bash
# Renders the badge (badge.svg) into the application icons and the page's logo and favicon.
# Needs librsvg2-bin (rsvg-convert), imagemagick (convert) and icnsutils (png2icns).
# The outputs are committed; run this again only after changing badge.svg.
set -euo pipefail
cd "$(dirname "$0")"
web=../web
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

render() { rsvg-convert -w "$1" -h "$1" badge.svg -o "$2"; }

render 32 32x32.png
render 128 128x128.png
render 256 128x128@2x.png

for s in 16 32 48 128 256 512; do render "$s" "$tmp/$s.png"; done
png2icns icon.icns "$tmp/16.png" "$tmp/32.png" "$tmp/48.png" "$tmp/128.png" "$tmp/256.png" \
  "$tmp/512.png" >/dev/null
convert "$tmp/16.png" "$tmp/32.png" "$tmp/48.png" "$tmp/256.png" icon.ico

# The page: the logo under its public path and as the copy the script imports (hashed by the
# build), and the 50x50 favicon, a PNG despite its extension.
mkdir -p "$web/public/assets/img" "$web/src/assets"
render 1516 "$web/public/assets/img/logo_MQ.png"
cp "$web/public/assets/img/logo_MQ.png" "$web/src/assets/logo_MQ.png"
render 50 "$tmp/favicon.png"
cp "$tmp/favicon.png" "$web/public/assets/img/favicon.ico"
