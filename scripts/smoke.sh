#!/usr/bin/env bash
# Smoke test: starts the real program under Xvfb with Mesa's software OpenGL, waits for its window, checks that
# a frame was drawn (a screenshot that is not one flat colour) and that Ctrl+Plus saves the settings, ends it
# with SIGTERM and checks it exits 0; starts it again, closes its window and checks it exits 0; then starts it
# again and checks that a crash is recorded in crash.log.
# Usage: scripts/smoke.sh [path to the vornetta binary]   (default: build/src/app/vornetta)
# With SMOKE_SCREENSHOT=file.png the screenshot is kept there.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/xvfb.sh

binary="${1:-build/src/app/vornetta}"
title="$(program_title)"
work="$(mktemp -d)"
xvfb_pid=""
app_pid=""

trap xvfb_cleanup EXIT

fail() {
  echo "smoke: FAIL: $*"
  [ -f "$work/app.log" ] && sed 's/^/  app: /' "$work/app.log" | tail -n 40
  xvfb_show_log
  exit 1
}

[ -x "$binary" ] || fail "no program at $binary (build it first)"
binary="$(cd "$(dirname "$binary")" && pwd)/$(basename "$binary")"

xvfb_start "$work/xvfb.log" || fail "Xvfb did not start"

# A private settings and data folder, so nothing leaks from or into the user's own.
mkdir -p "$work/data" "$work/cwd"
start_app() {
  # Started in an empty folder, to see that it writes nothing (no imgui.ini) where it runs.
  (cd "$work/cwd" && DISPLAY="$display" LIBGL_ALWAYS_SOFTWARE=1 LOCALAPPDATA="$work/data" exec "$binary") \
    >>"$work/app.log" 2>&1 &
  app_pid=$!
}

wait_for_window() {
  local found=0
  xvfb_find_window Vornetta "$title" "$app_pid" || found=$?
  [ "$found" -ne 1 ] || fail "the program ended before its window appeared"
  [ "$found" -eq 0 ] || fail "no window titled \"$title\" within 60 s"
}

# Waits for the program to end (at most 10 s) and sets `status` to its exit status.
wait_for_exit() {
  for _ in $(seq 1 100); do
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$app_pid" 2>/dev/null && fail "the program did not end within 10 s of $1"
  status=0
  wait "$app_pid" || status=$?
  app_pid=""
}

start_app
wait_for_window
# Give the first frames time to be drawn (software rendering is slow).
sleep 3
kill -0 "$app_pid" 2>/dev/null || fail "the program ended on its own"

geometry="$(DISPLAY="$display" xwininfo -id "$window" | sed -n 's/.*-geometry \([0-9]*x[0-9]*\).*/\1/p')"
[ "$geometry" = "1400x900" ] || fail "window size $geometry, expected 1400x900"
DISPLAY="$display" import -window root "$work/screen.png" || fail "no screenshot"
colours="$(convert "$work/screen.png" -format '%k' info:)"
[ "$colours" -gt 1 ] || fail "the screen is one flat colour: nothing was drawn"
[ -n "${SMOKE_SCREENSHOT:-}" ] && cp "$work/screen.png" "$SMOKE_SCREENSHOT"

# Ctrl+Plus writes the settings file at once, with the next zoom step written exactly.
DISPLAY="$display" xdotool windowfocus --sync "$window" key ctrl+plus || fail "cannot send Ctrl+Plus"
for _ in $(seq 1 50); do
  grep -q '"scale": 1.1$' "$work/data/Vornetta/settings.json" 2>/dev/null && break
  sleep 0.1
done
grep -q '"scale": 1.1$' "$work/data/Vornetta/settings.json" 2>/dev/null ||
  fail "Ctrl+Plus did not write \"scale\": 1.1 to settings.json"

kill -TERM "$app_pid"
wait_for_exit SIGTERM
[ "$status" -eq 0 ] || fail "exit status $status after SIGTERM"
[ -z "$(ls -A "$work/cwd")" ] || fail "the program wrote files where it was started: $(ls -A "$work/cwd")"

# Closing the window, as a window manager's close button does, ends the program with nothing to save.
start_app
wait_for_window
xvfb_close_window "$window" || fail "cannot ask the window to close"
wait_for_exit "its window's close"
[ "$status" -eq 0 ] || fail "exit status $status after its window's close"

# A crash appends a record to the crash log.
start_app
disown "$app_pid"  # the shell would otherwise report the crash on its own error output
wait_for_window
kill -SEGV "$app_pid"
for _ in $(seq 1 100); do
  kill -0 "$app_pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$app_pid" 2>/dev/null && fail "the program did not end within 10 s of SIGSEGV"
app_pid=""
grep -q '^=== panic at SystemTime { intervals: [0-9]* } ===$' "$work/data/vornetta/crash.log" 2>/dev/null ||
  fail "a crash left no record in crash.log"
grep -q 'SIGSEGV' "$work/data/vornetta/crash.log" || fail "the crash record does not name the signal"

echo "smoke: PASS: window \"$title\" ($geometry), $colours colours drawn, Ctrl+Plus saved \"scale\": 1.1, exit status 0 after SIGTERM and after its window's close, crash recorded in crash.log"
