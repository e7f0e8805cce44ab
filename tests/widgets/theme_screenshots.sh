#!/usr/bin/env bash
# Real pixels of the shell in each of the five themes: starts the program under Xvfb (Mesa's software OpenGL)
# with a private settings file naming the theme, takes a screenshot of its window and checks a few pixels of
# the command bar, the status bar and the inspector against the palette's fills.
# Usage: theme_screenshots.sh path/to/vornetta
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/xvfb.sh"

binary="$1"
title="$(program_title)"
work="$(mktemp -d)"
xvfb_pid=""
app_pid=""

trap xvfb_cleanup EXIT

fail() {
  echo "theme screenshots: FAIL: $*"
  [ -f "$work/app.log" ] && sed 's/^/  app: /' "$work/app.log" | tail -n 20
  xvfb_show_log
  exit 1
}

for tool in Xvfb xdotool import convert; do
  command -v "$tool" >/dev/null || fail "missing $tool"
done
[ -x "$binary" ] || fail "no program at $binary"

xvfb_start "$work/xvfb.log" || fail "Xvfb did not start"

# pixel FILE X Y -> "R,G,B"
pixel() {
  convert "$1" -format '%[fx:int(255*p{'"$2"','"$3"'}.r)],%[fx:int(255*p{'"$2"','"$3"'}.g)],%[fx:int(255*p{'"$2"','"$3"'}.b)]' info:
}

# theme, chrome_fill (command bar, status bar), panel_fill (inspector), as decimal R,G,B.
cases=(
  "Paper 247,245,240 253,252,250"
  "Night 18,20,28 12,14,20"
  "Oscilloscope 11,24,16 7,17,11"
  "Lab 227,235,225 237,242,234"
  "Draft 231,223,203 239,232,216"
)

for case in "${cases[@]}"; do
  read -r theme chrome panel <<<"$case"
  data="$work/data-$theme"
  mkdir -p "$data/Vornetta"
  cat >"$data/Vornetta/settings.json" <<EOF
{
  "appearance": { "theme": "$theme", "font_size": 13.0, "buttons": "Filled", "scale": 1.0 },
  "lang": "Fr",
  "hide_about_on_startup": true
}
EOF
  DISPLAY="$display" LIBGL_ALWAYS_SOFTWARE=1 LOCALAPPDATA="$data" "$binary" >"$work/app.log" 2>&1 &
  app_pid=$!
  found=0
  xvfb_find_window Vornetta "$title" "$app_pid" || found=$?
  [ "$found" -ne 1 ] || fail "$theme: the program ended before its window appeared"
  [ "$found" -eq 0 ] || fail "$theme: no window"
  # Software rendering under load can be slow: look again until the frame is drawn, for up to 30 s.
  shot="$work/$theme.png"
  ok=""
  for _ in $(seq 1 60); do
    sleep 0.5
    DISPLAY="$display" import -window "$window" "$shot" 2>/dev/null || continue
    # Command bar: top row, in the empty middle; status bar: bottom row, left of the hints; inspector: its left
    # margin (the panel starts 320 points from the right edge).
    got_command="$(pixel "$shot" 700 4)"
    got_status="$(pixel "$shot" 400 895)"
    got_inspector="$(pixel "$shot" 1085 420)"
    if [ "$got_command" = "$chrome" ] && [ "$got_status" = "$chrome" ] && [ "$got_inspector" = "$panel" ]; then
      ok=1
      break
    fi
  done
  [ -n "${THEME_SCREENSHOTS_KEEP:-}" ] && cp "$shot" "$THEME_SCREENSHOTS_KEEP-$theme.png"
  [ -n "$ok" ] || fail "$theme: command bar ${got_command:-?}, status bar ${got_status:-?} (expected $chrome), inspector ${got_inspector:-?} (expected $panel)"
  kill -TERM "$app_pid"
  wait "$app_pid" || true
  app_pid=""
  echo "theme screenshots: $theme ok (command bar and status bar $chrome, inspector $panel)"
done
echo "theme screenshots: PASS"
