#!/usr/bin/env bash
# Screenshots of the real program under Xvfb on a small folder of generated photos: the grid, the loupe with the
# highlight-clipping overlay, the comparison and the crop tool, each checked at known places of the 1400 x 900
# window. Exit 77 (skipped) when Xvfb, xdotool or ImageMagick is missing.
# Usage: tests/views/screenshots.sh [path to the vornetta binary] [folder to keep the screenshots in]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/xvfb.sh"

binary="${1:-build/src/app/vornetta}"
keep="${2:-}"
for tool in Xvfb xdotool xwininfo import convert; do
  command -v "$tool" >/dev/null || { echo "screenshots: SKIP: $tool missing"; exit 77; }
done
[ -x "$binary" ] || { echo "screenshots: FAIL: no program at $binary"; exit 1; }

work="$(mktemp -d)"
xvfb_pid=""
app_pid=""
trap xvfb_cleanup EXIT
failures=0
fail() { echo "screenshots: FAIL: $*"; failures=$((failures + 1)); }

# Three photos: red, green, and black and white stripes (half of each clipping cell is clipped).
mkdir -p "$work/photos" "$work/data/Vornetta"
convert -size 1200x800 xc:"rgb(200,40,40)" -quality 92 "$work/photos/A.jpg"
convert -size 1200x800 xc:"rgb(40,160,60)" -quality 92 "$work/photos/B.jpg"
convert -size 1200x800 xc:black -fill white \
  -draw "$(for x in $(seq 0 16 1199); do printf 'rectangle %d,0 %d,799 ' "$x" $((x + 7)); done)" -quality 95 "$work/photos/C.jpg"
echo '{"appearance":{"theme":"Night","font_size":13.0,"buttons":"Filled","scale":1.0},"lang":"Fr","hide_about_on_startup":true}' \
  >"$work/data/Vornetta/settings.json"

xvfb_start "$work/xvfb.log" || { echo "screenshots: FAIL: Xvfb did not start"; xvfb_show_log; exit 1; }

DISPLAY="$display" LIBGL_ALWAYS_SOFTWARE=1 LOCALAPPDATA="$work/data" VORNETTA_PICK_FOLDER="$work/photos" \
  "$binary" >"$work/app.log" 2>&1 &
app_pid=$!
window=""
for _ in $(seq 1 120); do
  window="$(DISPLAY="$display" xdotool search --class Vornetta 2>/dev/null | head -n 1 || true)"
  [ -n "$window" ] && break
  sleep 0.5
done
[ -n "$window" ] || {
  echo "screenshots: FAIL: no window"
  sed 's/^/  app: /' "$work/app.log" | tail -n 20
  xvfb_show_log
  exit 1
}
sleep 3
ox="$(DISPLAY="$display" xwininfo -id "$window" | sed -n 's/.*Absolute upper-left X: *//p')"
oy="$(DISPLAY="$display" xwininfo -id "$window" | sed -n 's/.*Absolute upper-left Y: *//p')"

x() { DISPLAY="$display" xdotool "$@"; }
# A click in window points: hover first (the toolkit sees the pointer one frame late), then press and release.
click() { x mousemove $((ox + $1)) $((oy + $2)); sleep 0.4; x mousedown 1; sleep 0.2; x mouseup 1; sleep 1; }
key() { x key --window "$window" "$1"; sleep 1.2; }
shot() { x mousemove $((ox + 1390)) $((oy + 895)); sleep 0.8; DISPLAY="$display" import -window "$window" "$work/$1.png"; }
# "r g b" of one pixel, and the mean grey level (0..1) of a rectangle W x H at X, Y.
pixel() { convert "$work/$1.png" -format "%[fx:int(255*p{$2,$3}.r)] %[fx:int(255*p{$2,$3}.g)] %[fx:int(255*p{$2,$3}.b)]" info:; }
mean() { convert "$work/$1.png" -crop "$4x$5+$2+$3" +repage -colorspace Gray -format "%[fx:mean]" info:; }
check() { awk "BEGIN { exit !($2) }" || fail "$1 ($2)"; }

# Layout of the 1400 x 900 window: the central view spans x 232..1072 and y 76..742 (sidebar 224, inspector
# 320, command bar 38, filter band 30, status bar 26, filmstrip 124, margins 8).

# shot_until NAME TEST: takes the screenshot NAME again until the shell function TEST succeeds on it, for at most
# 30 s, so that a machine busy with other work has time to decode and draw before the checks.
shot_until() {
  for _ in $(seq 1 30); do
    shot "$1"
    "$2" && return 0
    sleep 1
  done
  return 0
}
grid_drawn() { read -r r g b <<<"$(pixel grid 332 176)"; [ "$r" -gt 150 ] && [ "$g" -lt 90 ]; }
loupe_drawn() { awk "BEGIN { m = $(mean loupe 552 310 200 200); exit !(m > 0.3 && m < 0.7) }"; }

# Grid: open the folder from the empty state's button.
click 652 432
sleep 2
shot_until grid grid_drawn
read -r r g b <<<"$(pixel grid 332 176)"
check "grid: the first cell shows the red photo" "$r > 150 && $g < 90 && $b < 90"
read -r r g b <<<"$(pixel grid 540 176)"
check "grid: the second cell shows the green photo" "$g > 120 && $r < 90"
read -r r g b <<<"$(pixel grid 233 176)"
check "grid: the current cell has the accent frame" "$b > $r + 40"

# Loupe on the striped photo, without and with the highlight-clipping overlay.
key Right
key Right
key Return
sleep 2
shot_until loupe loupe_drawn
click 1007 145
shot loupe_clip
plain="$(mean loupe 552 310 200 200)"
clip="$(mean loupe_clip 552 310 200 200)"
check "loupe: the stripes show about half white" "$plain > 0.3 && $plain < 0.7"
check "loupe: the overlay whitens the clipped cells" "$clip > $plain + 0.12"
click 1007 145

# Compare: the displayed photos in two columns, the focus (the striped photo) in the right one.
key c
shot compare
read -r r g b <<<"$(pixel compare 657 300)"
check "compare: the focused column has the accent frame" "$b > $r + 40"
read -r r g b <<<"$(pixel compare 232 300)"
check "compare: the other column has no accent frame" "!($b > $r + 40)"
left="$(mean compare 300 300 100 100)"
check "compare: the left column shows the green photo" "$left > 0.2"

# Crop: back to the loupe, crop mode, 16:9 on the 3:2 photo darkens the bottom sixth.
key Escape
key Return
key r
click 467 115
shot crop
above="$(mean crop 300 450 300 100)"
below="$(mean crop 300 625 300 50)"
before="$(mean loupe 300 625 300 50)"
check "crop: the kept part is not darkened" "$above > 0.3"
check "crop: below the 16:9 frame is darkened" "$below < 0.6 * $before"

if [ -n "$keep" ]; then mkdir -p "$keep" && cp "$work"/*.png "$keep"/; fi
kill -TERM "$app_pid" 2>/dev/null || true
wait "$app_pid" 2>/dev/null || true
app_pid=""
if [ "$failures" -gt 0 ]; then
  sed 's/^/  app: /' "$work/app.log" | tail -n 20
  exit 1
fi
echo "screenshots: PASS: grid, loupe with the clipping overlay, compare and crop checked at known places"
