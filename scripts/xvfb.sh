# Shell helpers, sourced by the scripts that run the real program under a private Xvfb display.

# xvfb_cleanup: the scripts' EXIT trap. Ends the program (`app_pid`) and Xvfb (`xvfb_pid`) when they are set and
# removes the scratch folder `work`.
xvfb_cleanup() {
  [ -n "${app_pid:-}" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true
  [ -n "${work:-}" ] && rm -rf "$work"
  return 0
}

# xvfb_start LOG: starts Xvfb (1600 x 1000, 24 bits, no TCP) on a display number Xvfb picks itself
# (-displayfd: it takes the number's lock atomically, so scripts run side by side never share a display), its
# output into LOG, and waits up to 60 s for it to accept connections (it writes the number once it does).
# -noreset: the server does not reset when its last client leaves, so that a program started right after the
# previous one ended is not turned away while the server starts over.
# Sets `display` (":N"), `xvfb_pid` (the caller kills it) and `xvfb_log`. Returns 2 when Xvfb ended or was not
# ready in time; `xvfb_show_log` then tells why.
xvfb_start() {
  display=""
  xvfb_log="$1"
  local number_file="$1.display" n=""
  : >"$number_file"
  Xvfb -displayfd 3 -noreset -screen 0 1600x1000x24 -nolisten tcp 3>"$number_file" >"$1" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 1 600); do
    # `read` fails until the whole line, number and newline, has been written.
    if read -r n <"$number_file" && [[ "$n" =~ ^[0-9]+$ ]]; then
      display=":$n"
      return 0
    fi
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  return 2
}

# xvfb_show_log: prints the end of Xvfb's output and whether it still runs, for a script's failure message.
xvfb_show_log() {
  [ -n "${xvfb_log:-}" ] || return 0
  if [ -n "${xvfb_pid:-}" ] && kill -0 "$xvfb_pid" 2>/dev/null; then
    echo "  xvfb: running on display ${display:-?}, its output:"
  else
    echo "  xvfb: not running (display ${display:-?}), its output:"
  fi
  [ -f "$xvfb_log" ] && sed 's/^/  xvfb: /' "$xvfb_log" | tail -n 20
  return 0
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

# program_title: the program's window title, "Vornetta — vX.Y.Z", with the version of CMakeLists.txt's project()
# line, the one place it is written. Fails when that line cannot be read.
program_title() {
  local version
  version="$(sed -n 's/^project(Vornetta VERSION \([0-9][0-9.]*\).*/\1/p' \
    "$(dirname "${BASH_SOURCE[0]}")/../CMakeLists.txt")"
  [ -n "$version" ] || return 1
  echo "Vornetta — v$version"
}

# xvfb_close_window WINDOW: asks the window to close as a window manager's close button does: a
# WM_DELETE_WINDOW message of the WM_PROTOCOLS kind (Xvfb runs no window manager). Through libX11 from Python,
# since Debian's xdotool has no such command. Fails when the display or libX11 cannot be reached.
xvfb_close_window() {
  DISPLAY="$display" python3 - "$1" <<'PY'
import ctypes, ctypes.util, sys
x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XInternAtom.restype = ctypes.c_ulong
x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x11.XFlush.argtypes = [ctypes.c_void_p]
x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]

dpy = x11.XOpenDisplay(None)
if not dpy:
    sys.exit("cannot open the display")
window = int(sys.argv[1])
event = ClientMessage()
event.type = 33  # ClientMessage
event.window = window
event.message_type = x11.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
event.format = 32
event.data[0] = x11.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
event.data[1] = 0  # CurrentTime
if not x11.XSendEvent(dpy, window, 0, 0, ctypes.byref(event)):
    sys.exit("the message was not sent")
x11.XFlush(dpy)
x11.XCloseDisplay(dpy)
PY
}
