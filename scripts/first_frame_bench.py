#!/usr/bin/env python3
"""Benchmark of the real program's start: the time from its window being mapped to its first drawn frame.

The program runs under a private Xvfb with Mesa's software OpenGL, with a fresh settings folder and its frame log
on (VORNETTA_FRAME_LOG, which records when each frame was on screen). The moment of mapping is the MapNotify
event the X server sends to a client listening on the root window (Xvfb runs no window manager, so the program's
window is a child of the root). Each round starts every program given once, in turn, so that two builds are
compared interleaved on a machine whose speed drifts; the medians are printed at the end.

Usage: scripts/first_frame_bench.py [--rounds R] BINARY [BINARY ...]   (default: 5 rounds of build/src/app/vornetta)
Figures, not pass/fail; run it by hand after a build.
"""

import argparse
import ctypes
import os
import select
import signal
import statistics
import subprocess
import sys
import tempfile
import time

from bench_app import Xvfb  # the same Xvfb on a display it picks (-displayfd)

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MAP_NOTIFY = 19
SUBSTRUCTURE_NOTIFY_MASK = 1 << 19


class MapWatch:
    """Tells when the next window is mapped on the display, from the X server's own event."""

    def __init__(self, display):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x11.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        self.x11.XConnectionNumber.argtypes = [ctypes.c_void_p]
        self.x11.XPending.argtypes = [ctypes.c_void_p]
        self.x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        self.x11.XFlush.argtypes = [ctypes.c_void_p]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.dpy = self.x11.XOpenDisplay(display.encode())
        if not self.dpy:
            sys.exit("first_frame_bench: cannot open display " + display)
        self.x11.XSelectInput(self.dpy, self.x11.XDefaultRootWindow(self.dpy), SUBSTRUCTURE_NOTIFY_MASK)
        self.x11.XFlush(self.dpy)
        self.fd = self.x11.XConnectionNumber(self.dpy)
        self.event = (ctypes.c_long * 24)()  # XEvent is a union of 24 longs

    def drain(self):
        while self.x11.XPending(self.dpy) > 0:
            self.x11.XNextEvent(self.dpy, self.event)

    def wait_mapped(self, proc, timeout):
        """The wall-clock time of the next MapNotify, or None when PROC ends or TIMEOUT seconds pass first."""
        end = time.time() + timeout
        while time.time() < end:
            while self.x11.XPending(self.dpy) > 0:
                self.x11.XNextEvent(self.dpy, self.event)
                if ctypes.c_int.from_buffer(self.event).value == MAP_NOTIFY:
                    return time.time()
            if proc.poll() is not None:
                return None
            select.select([self.fd], [], [], 0.05)
        return None

    def close(self):
        self.x11.XCloseDisplay(self.dpy)


def first_frame_time(frame_log, proc, timeout):
    end = time.time() + timeout
    while time.time() < end:
        try:
            with open(frame_log) as f:
                line = f.readline()
            if line.endswith("\n"):
                return float(line.split()[0])
        except FileNotFoundError:
            pass
        if proc.poll() is not None:
            return None
        time.sleep(0.01)
    return None


def run_once(binary, display, watch, work, n):
    data = os.path.join(work, "data%d" % n)
    os.makedirs(data)
    frame_log = os.path.join(work, "frames%d.log" % n)
    env = dict(os.environ, DISPLAY=display, LIBGL_ALWAYS_SOFTWARE="1", LOCALAPPDATA=data,
               VORNETTA_FRAME_LOG=frame_log)
    watch.drain()
    started = time.time()
    proc = subprocess.Popen([binary], env=env, cwd=data, stdout=open(frame_log + ".out", "w"),
                            stderr=subprocess.STDOUT)
    try:
        mapped = watch.wait_mapped(proc, 60)
        first = first_frame_time(frame_log, proc, 60) if mapped is not None else None
    finally:
        if proc.poll() is None:
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(30)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
    if mapped is None or first is None:
        sys.exit("first_frame_bench: %s showed no %s (see %s.out)" %
                 (binary, "window" if mapped is None else "frame", frame_log))
    return mapped - started, first - mapped


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("binaries", nargs="*", default=[os.path.join(ROOT, "build", "src", "app", "vornetta")])
    args = parser.parse_args()
    binaries = [os.path.abspath(b) for b in args.binaries]
    with tempfile.TemporaryDirectory() as work:
        xvfb = Xvfb(os.path.join(work, "xvfb.log"))
        watch = MapWatch(xvfb.display)
        results = {b: [] for b in binaries}
        n = 0
        try:
            for r in range(args.rounds):
                for b in binaries:
                    n += 1
                    to_window, to_frame = run_once(b, xvfb.display, watch, work, n)
                    results[b].append((to_window, to_frame))
                    print("round %d  %s  start to window %.3f s  window to first frame %.3f s" %
                          (r + 1, b, to_window, to_frame), flush=True)
        finally:
            watch.close()
            xvfb.stop()
    for b in binaries:
        w = [x[0] for x in results[b]]
        f = [x[1] for x in results[b]]
        print("%s: %d runs, start to window median %.3f s; window to first frame median %.3f s (min %.3f, max %.3f)"
              % (b, len(f), statistics.median(w), statistics.median(f), min(f), max(f)))


if __name__ == "__main__":
    main()
