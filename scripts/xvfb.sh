# Shell helpers, sourced by the scripts that run the real program under a private Xvfb display.

# xvfb_cleanup: the scripts' EXIT trap. Ends the program (`app_pid`) and Xvfb (`xvfb_pid`) when they are set and
# removes the scratch folder `work`.
xvfb_cleanup() {
  [ -n "${app_pid:-}" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true
  [ -n "${work:-}" ] && rm -rf "$work"
  return 0
}
#
# xvfb_start FIRST LAST LOG: starts Xvfb (1600 x 1000, 24 bits, no TCP) on the first free display number from
# FIRST to LAST, its output into LOG, and waits up to 5 s for its socket. Sets `display` (":N") and `xvfb_pid`
# (the caller kills it). Returns 1 when no number is free, 2 when Xvfb did not start.
xvfb_start() {
  display=""
  xvfb_pid=""
  local n
  for n in $(seq "$1" "$2"); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=":$n"; break; fi
  done
  [ -n "$display" ] || return 1
  Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp >"$3" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 1 50); do
    [ -e "/tmp/.X11-unix/X${display#:}" ] && return 0
    sleep 0.1
  done
  return 2
}

# xvfb_find_window CLASS TITLE PID: waits up to 60 s for a window of CLASS titled exactly TITLE on `display`
# and sets `window` to it. Debian's xdotool does not match UTF-8 titles with --name, hence the class search and
# the title check. Returns 1 when the process PID ends first, 2 when no such window appears in time.
xvfb_find_window() {
  window=""
  local w
  for _ in $(seq 1 120); do
    for w in $(DISPLAY="$display" xdotool search --class "$1" 2>/dev/null || true); do
      if [ "$(DISPLAY="$display" xdotool getwindowname "$w" 2>/dev/null)" = "$2" ]; then window="$w"; break; fi
    done
    [ -n "$window" ] && return 0
    kill -0 "$3" 2>/dev/null || return 1
    sleep 0.5
  done
  return 2
}
