#!/usr/bin/env python3
"""Benchmark of the real program against its own pipeline and two reference decoders, in one run.

The program runs under a private Xvfb with Mesa's software OpenGL on a folder of N copies (hard links) of the
6000 x 4000 camera photo of node_modules/exif/test, its frame log on (VORNETTA_FRAME_LOG). Each round, in turn:

  program cold   click on "Open a folder" to the Nth file in the thumbnail cache (empty cache), with arrow keys
                 sent while the thumbnails stream (key-to-frame); peak RSS
  djpeg          djpeg -scale 1/8 over the same files, 8 processes at a time
  vipsthumbnail  vipsthumbnail -s 384, 8 processes each given an eighth of the files
  pipeline       the decode queue and its eight workers alone (thumbnail_bench --photos), cold then warm
  program warm   click to the Nth thumbnail taken by the program (uploaded as a texture, or set aside when it
                 lies beyond the texture budget; a build without that count: the Nth texture) with the cache
                 filled by the cold run; peak RSS; then, once the
                 thumbnails are in, a tag key and a rating (the frames that change a record and the save after
                 it, whole and the program's part) and a loupe walk of 40 photos with the arrow keys (peak RSS of the walk alone)
  library        with --library: sidecars written for 88.58% of the photos, the folder opened with an empty
                 cache (workers decoding) and with the filled one (every thumbnail in), its opening (click to
                 the first thumbnail taken, longest frame) and search keystrokes ("dsc001") typed in the
                 filter band (--search-rounds R: typed R times, taken back key by key between)

The best time of each over the rounds counts; the ratios are taken between the best times of this run.
Frame times are those of the frames drawn between the click and the end (p50, p99, longest).

Usage: scripts/bench_app.py [--count N] [--rounds R] [--build DIR] [--binary PROGRAM] [--work DIR] [--keys K]
                           [--library] [--search-rounds R] [--only-program]
Run it by hand after scripts/setup.sh and a build (bash scripts/build.sh); CI does not run it.
"""

import argparse
import ctypes
import os
import shutil
import signal
import subprocess
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TITLE_CLASS = "Vornetta"
OPEN_BUTTON = (652, 432)  # window points: the empty state's "Open a folder" button of the 1400 x 900 window
SEARCH_FIELD = (340, 52)  # window points: the filter band's search field once a folder is open


def log(msg):
    print(msg, flush=True)


def find_test_photo():
    # The 24-megapixel camera photo: the largest JPEG of the exif package's test folder.
    folder = os.path.join(ROOT, "node_modules", "exif", "test")
    jpegs = [os.path.join(folder, f) for f in os.listdir(folder) if f.lower().endswith(".jpg")]
    if not jpegs:
        sys.exit("bench: no test photo in " + folder + " (run scripts/setup.sh)")
    return max(jpegs, key=os.path.getsize)


def make_folder(photos, count, source):
    os.makedirs(photos, exist_ok=True)
    wanted = {"DSC%05d.JPG" % i for i in range(count)}
    for name in os.listdir(photos):
        if name not in wanted:
            os.remove(os.path.join(photos, name))
    for name in sorted(wanted):
        path = os.path.join(photos, name)
        if not os.path.exists(path):
            try:
                os.link(source, path)
            except OSError:
                shutil.copyfile(source, path)
    for name in sorted(wanted):  # into the page cache, so that every contender reads the same memory
        with open(os.path.join(photos, name), "rb") as f:
            while f.read(1 << 22):
                pass
    return [os.path.join(photos, n) for n in sorted(wanted)]


class Xvfb:
    def __init__(self, log_path):
        read_fd, write_fd = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-noreset", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
            pass_fds=(write_fd,), stdout=open(log_path, "w"), stderr=subprocess.STDOUT)
        os.close(write_fd)
        data = b""
        with os.fdopen(read_fd, "rb") as r:
            while not data.endswith(b"\n"):
                chunk = r.read(1)
                if not chunk:
                    break
                data += chunk
        if not data.strip():
            sys.exit("bench: Xvfb did not start (see " + log_path + ")")
        self.display = ":" + data.decode().strip()

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


def xdo(display, *args):
    return subprocess.run(["xdotool", *args], env=dict(os.environ, DISPLAY=display), capture_output=True,
                          text=True).stdout


def window_origin(display, proc):
    for _ in range(120):
        ids = xdo(display, "search", "--class", TITLE_CLASS).split()
        if ids:
            info = subprocess.run(["xwininfo", "-id", ids[0]], env=dict(os.environ, DISPLAY=display),
                                  capture_output=True, text=True).stdout
            x = int(info.split("Absolute upper-left X:")[1].split()[0])
            y = int(info.split("Absolute upper-left Y:")[1].split()[0])
            return ids[0], x, y
        if proc.poll() is not None:
            sys.exit("bench: the program ended before its window appeared")
        time.sleep(0.5)
    sys.exit("bench: no window")


def peak_rss_mb(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) / 1024.0
    except OSError:
        pass
    return float("nan")


def reset_peak_rss(pid):
    try:
        with open("/proc/%d/clear_refs" % pid, "w") as f:
            f.write("5")
    except OSError:
        pass


def read_frames(path):
    frames = []  # (wall time on screen, frame ms, keys, textures created[, draw, render, swap ms, results taken])
    try:
        with open(path) as f:
            for line in f:
                parts = line.split()
                if len(parts) >= 4:
                    frames.append((float(parts[0]), float(parts[1]), int(parts[2]), int(parts[3]),
                                   *(float(p) for p in parts[4:7]), *(int(p) for p in parts[7:8])))
    except OSError:
        pass
    return frames


def count_cache_files(cache):
    n = 0
    try:
        for sub in os.scandir(cache):
            if sub.is_dir(follow_symlinks=False):
                n += sum(1 for e in os.scandir(sub.path) if e.name.endswith(".jpg"))
    except OSError:
        pass
    return n


def percentile(values, p):
    if not values:
        return float("nan")
    s = sorted(values)
    return s[min(len(s) - 1, int(round(p / 100.0 * (len(s) - 1))))]


def key_latencies(frames, sent):
    out = []
    for t in sent:
        for f in frames:
            if f[0] >= t and f[2] > 0:
                out.append((f[0] - t) * 1000.0)
                break
    return out


class KeySender:
    """Key presses through the XTEST extension on one open connection: the time taken just before the
    events are flushed to the server is when the key was pressed. (Starting xdotool for each key takes
    from 0.1 to 0.5 s on a loaded machine, which would be counted as the program's latency.) The keys go
    to the window under the pointer, where the click left it."""

    def __init__(self, display):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XStringToKeysym.restype = ctypes.c_ulong
        self.x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self.x11.XKeysymToKeycode.restype = ctypes.c_ubyte
        self.x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x11.XFlush.argtypes = [ctypes.c_void_p]
        self.x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.dpy = self.x11.XOpenDisplay(display.encode())
        if not self.dpy:
            raise OSError("cannot open " + display)

    def key(self, name):
        code = self.x11.XKeysymToKeycode(self.dpy, self.x11.XStringToKeysym(name.encode()))
        self.xtst.XTestFakeKeyEvent(self.dpy, code, 1, 0)
        t = time.time()
        self.x11.XFlush(self.dpy)
        self.xtst.XTestFakeKeyEvent(self.dpy, code, 0, 0)
        self.x11.XSync(self.dpy, 0)
        return t

    def close(self):
        self.x11.XCloseDisplay(self.dpy)


RUNNING = []  # programs to stop however the run ends


class Program:
    def __init__(self, args, display, data, photos, frame_log):
        if os.path.exists(frame_log):
            os.remove(frame_log)
        env = dict(os.environ, DISPLAY=display, LIBGL_ALWAYS_SOFTWARE="1", LOCALAPPDATA=data,
                   VORNETTA_PICK_FOLDER=photos, VORNETTA_FRAME_LOG=frame_log)
        self.display = display
        self.frame_log = frame_log
        self.proc = subprocess.Popen([args.binary], env=env, cwd=data, stdout=open(frame_log + ".out", "w"),
                                     stderr=subprocess.STDOUT)
        RUNNING.append(self)
        self.window, self.ox, self.oy = window_origin(display, self.proc)
        try:
            self.keys = KeySender(display)
        except OSError:
            self.keys = None  # xdotool below: key-to-frame then includes its start-up
        time.sleep(2.5)  # the first frames (software rendering) and the icons

    def click(self, x, y):
        xdo(self.display, "mousemove", str(self.ox + x), str(self.oy + y))
        time.sleep(0.5)
        xdo(self.display, "mousedown", "1")
        time.sleep(0.05)
        t = time.time()
        xdo(self.display, "mouseup", "1")
        return t

    def key(self, name):
        if self.keys:
            return self.keys.key(name)
        t = time.time()
        xdo(self.display, "key", "--window", self.window, name)
        return t

    def stop(self):
        if self.keys:
            self.keys.close()
            self.keys = None
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def frame_stats(frames, t0, t1):
    ms = [f[1] for f in frames if t0 <= f[0] <= t1]
    return {"frames": len(ms), "p50": percentile(ms, 50), "p99": percentile(ms, 99), "max": max(ms) if ms else 0}


def run_cold(args, display, data, photos, n, r):
    cache = os.path.join(data, "vornetta", "v3")
    shutil.rmtree(cache, ignore_errors=True)
    p = Program(args, display, data, photos, os.path.join(args.work, "frames_cold_%d.log" % r))
    t_click = p.click(*OPEN_BUTTON)
    sent = []
    next_key = t_click + 1.0
    deadline = t_click + args.timeout
    done = None
    while time.time() < deadline:
        if len(sent) < args.keys and time.time() >= next_key:
            sent.append(p.key("Right"))
            next_key = time.time() + 0.3
        if count_cache_files(cache) >= n:
            done = time.time()
            break
        time.sleep(0.02)
    rss = peak_rss_mb(p.proc.pid)
    time.sleep(0.5)
    p.stop()
    frames = read_frames(p.frame_log)
    res = {"time": (done - t_click) if done else float("inf"), "rss": rss,
           "keys": key_latencies(frames, sent)}
    res.update(frame_stats(frames, t_click, done or deadline))
    return res


def taken(frame):
    # Thumbnails the program has taken: uploaded, or set aside as beyond its texture budget (the frame log's
    # last column); a build without that column counts its textures.
    return frame[7] if len(frame) > 7 else frame[3]


def run_warm(args, display, data, photos, n, r):
    p = Program(args, display, data, photos, os.path.join(args.work, "frames_warm_%d.log" % r))
    before = read_frames(p.frame_log)
    base = taken(before[-1]) if before else 0
    t_click = p.click(*OPEN_BUTTON)
    deadline = t_click + args.timeout
    done = None
    while time.time() < deadline:
        frames = read_frames(p.frame_log)
        if frames and taken(frames[-1]) - base >= n:
            done = next(f[0] for f in frames if taken(f) - base >= n)
            break
        time.sleep(0.05)
    rss = peak_rss_mb(p.proc.pid)
    res = {"time": (done - t_click) if done else float("inf"), "rss": rss}
    res.update(frame_stats(read_frames(p.frame_log), t_click, done or deadline))

    # Records changed once the thumbnails are in: a tag key, then a rating and the save that follows it.
    time.sleep(1.0)
    t_tag = p.key("t")
    time.sleep(1.5)
    t_rate = p.key("3")
    time.sleep(2.0)
    frames = read_frames(p.frame_log)
    tag = [f for f in frames if f[0] >= t_tag and f[2] > 0][:1]
    res["tag_ms"] = tag[0][1] if tag else float("nan")
    res["tag_draw_ms"] = tag[0][4] if tag and len(tag[0]) > 4 else float("nan")
    res["tag_key_ms"] = (key_latencies(frames, [t_tag]) or [float("nan")])[0]
    after = [f for f in frames if t_rate <= f[0] <= t_rate + 2.0]
    res["after_rating_max_ms"] = max([f[1] for f in after] or [0])
    res["after_rating_draw_ms"] = max([f[4] for f in after if len(f) > 4] or [float("nan")])

    # Loupe walk of 40 photos: its own peak, counted from the loupe's opening.
    reset_peak_rss(p.proc.pid)
    p.key("Return")
    time.sleep(1.0)
    for _ in range(40):
        p.key("Right")
        time.sleep(0.4)
    time.sleep(1.0)
    res["loupe_rss"] = peak_rss_mb(p.proc.pid)
    p.stop()
    return res


def write_sidecars(files, count):
    # Sidecars as the program writes them, for the first `count` photos: stars, some tags and labels.
    labels = ["Red", "Yellow", "Green", "Blue", "Purple"]
    for i, path in enumerate(files[:count]):
        lines = ['   xmlns:xmp="http://ns.adobe.com/xap/1.0/"',
                 '   xmlns:photomechanic="http://ns.camerabits.com/photomechanic/1.0/"',
                 '   xmp:Rating="%d"' % (i % 6)]
        if i % 4 == 0:
            lines.append('   xmp:Label="%s"' % labels[i % 5])
        if i % 7 == 0:
            lines.append('   photomechanic:Tagged="True"')
        text = ('<?xml version="1.0" encoding="UTF-8"?>\n<x:xmpmeta xmlns:x="adobe:ns:meta/" x:xmptk="vornetta">\n'
                ' <rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">\n'
                '  <rdf:Description rdf:about="%s"\n%s\n    >\n  </rdf:Description>\n </rdf:RDF>\n</x:xmpmeta>\n'
                % (os.path.basename(path), "\n".join(lines)))
        with open(os.path.splitext(path)[0] + ".xmp", "w") as f:
            f.write(text)


def remove_state_files(photos):
    for f in os.listdir(photos):
        if not f.upper().endswith(".JPG"):
            os.remove(os.path.join(photos, f))


def type_search(p, text, rounds):
    # Into the search field, one key every 0.4 s, `rounds` times, each but the last taken back a key at a
    # time; returns the times the keys were sent.
    p.click(*SEARCH_FIELD)
    time.sleep(0.5)
    sent = []
    for r in range(rounds):
        keys = list(text) + (["BackSpace"] * len(text) if r + 1 < rounds else [])
        for key in keys:
            sent.append(p.key(key))
            time.sleep(0.4)
    time.sleep(0.5)
    return sent


def keystroke_frames(frames, sent):
    # The frame that handled each key press: its length and its program part (the search's refresh).
    out = []
    for t in sent:
        f = next((f for f in frames if f[0] >= t and f[2] > 0), None)
        if f:
            out.append((f[1], f[4] if len(f) > 4 else float("nan"), (f[0] - t) * 1000.0))
    return out


def run_library(args, display, data, busy_data, photos, files, n, r):
    """The folder with sidecars for 88.58% of its photos: the opening frame and search keystrokes, once with
    the workers decoding (empty cache) and once with every thumbnail in (cache filled by the cold run)."""
    remove_state_files(photos)
    write_sidecars(files, int(round(n * 0.8858)))
    res = {}
    try:
        for kind, where in (("busy", busy_data), ("idle", data)):
            shutil.rmtree(os.path.join(busy_data, "vornetta"), ignore_errors=True)
            p = Program(args, display, where, photos, os.path.join(args.work, "frames_lib_%s_%d.log" % (kind, r)))
            t_click = p.click(*OPEN_BUTTON)
            time.sleep(2.0)
            if kind == "idle":  # until no texture was made for two seconds
                last, since = -1, time.time()
                while time.time() - since < 2.0 and time.time() - t_click < args.timeout:
                    frames = read_frames(p.frame_log)
                    count = frames[-1][3] if frames else 0
                    if count != last:
                        last, since = count, time.time()
                    time.sleep(0.2)
            opening = [f for f in read_frames(p.frame_log) if t_click <= f[0] <= t_click + 2.0]
            first = next((f[0] for f in opening if taken(f) > 0), None)
            sent = type_search(p, "dsc001", args.search_rounds)
            frames = read_frames(p.frame_log)
            p.stop()
            longest = max(opening, key=lambda f: f[1]) if opening else None
            res[kind] = {"open_ms": longest[1] if longest else float("nan"),
                         "first_ms": (first - t_click) * 1000.0 if first else float("nan"),
                         "open_draw_ms": longest[4] if longest and len(longest) > 4 else float("nan"),
                         "keys": keystroke_frames(frames, sent)}
    finally:
        remove_state_files(photos)
    return res


def run_djpeg(files):
    queue = list(files)
    lock = threading.Lock()
    failures = []

    def worker():
        while True:
            with lock:
                if not queue:
                    return
                path = queue.pop()
            rc = subprocess.run(["djpeg", "-scale", "1/8", "-outfile", os.devnull, path]).returncode
            if rc != 0:
                failures.append(path)

    t0 = time.time()
    threads = [threading.Thread(target=worker) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if failures:
        sys.exit("bench: djpeg failed on " + failures[0])
    return time.time() - t0


def run_vips(files, out):
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    groups = [files[i::8] for i in range(8)]
    t0 = time.time()
    procs = [subprocess.Popen(["vipsthumbnail", "-s", "384", "-o", os.path.join(out, "%s.jpg"), *g])
             for g in groups if g]
    ok = all(p.wait() == 0 for p in procs)
    if not ok:
        sys.exit("bench: vipsthumbnail failed")
    return time.time() - t0


def run_pipeline(args, photos):
    out = subprocess.run([args.pipeline, "--photos", photos, "--cache", os.path.join(args.work, "pipeline_cache")],
                         capture_output=True, text=True)
    if out.returncode != 0:
        sys.exit("bench: thumbnail_bench failed:\n" + out.stdout + out.stderr)
    vals = {}
    for line in out.stdout.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[0] == "pipeline" and parts[1] in ("cold", "warm"):
            vals[parts[1]] = float(parts[2])
    return vals["cold"], vals["warm"]


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def main():
    ap = argparse.ArgumentParser(description="Benchmark of the real program under Xvfb")
    ap.add_argument("--count", type=int, default=1000, help="photos in the folder (default 1000)")
    ap.add_argument("--rounds", type=int, default=3, help="alternated rounds; the best of each counts (default 3)")
    ap.add_argument("--keys", type=int, default=12, help="arrow keys sent while the thumbnails stream (default 12)")
    ap.add_argument("--build", default=os.path.join(ROOT, "build"), help="build folder (default build/)")
    ap.add_argument("--binary", help="the program to measure (default BUILD/src/app/vornetta)")
    ap.add_argument("--work", default="/tmp/vornetta_bench_app", help="scratch folder, photos kept between runs")
    ap.add_argument("--timeout", type=float, default=900.0, help="seconds allowed for one program run")
    ap.add_argument("--library", action="store_true",
                    help="also open the folder with sidecars for 88.58%% of its photos and type in the search field")
    ap.add_argument("--only-program", action="store_true", help="skip djpeg, vipsthumbnail and the pipeline alone")
    ap.add_argument("--search-rounds", type=int, default=1,
                    help="with --library: \"dsc001\" typed this many times, taken back between (default 1)")
    args = ap.parse_args()
    args.binary = args.binary or os.path.join(args.build, "src", "app", "vornetta")
    args.pipeline = os.path.join(args.build, "tests", "pipeline", "thumbnail_bench")
    for tool in ("Xvfb", "xdotool", "xwininfo", "djpeg", "vipsthumbnail"):
        if shutil.which(tool) is None:
            sys.exit("bench: %s missing (run scripts/setup.sh)" % tool)
    for exe in (args.binary, args.pipeline):
        if not os.access(exe, os.X_OK):
            sys.exit("bench: no %s (build first)" % exe)

    os.makedirs(args.work, exist_ok=True)
    n = args.count
    photos = os.path.join(args.work, "photos")
    files = make_folder(photos, n, find_test_photo())
    data = os.path.join(args.work, "data")
    busy_data = os.path.join(args.work, "data_busy")
    for d in (data, busy_data):
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(os.path.join(d, "Vornetta"))
        with open(os.path.join(d, "Vornetta", "settings.json"), "w") as f:
            f.write('{"appearance":{"theme":"Night","font_size":13.0,"buttons":"Filled","scale":1.0},'
                    '"lang":"Fr","hide_about_on_startup":true}\n')
    # The program's own state files from an earlier run would change what it reads at opening.
    for name in os.listdir(photos):
        if not name.upper().endswith(".JPG"):
            os.remove(os.path.join(photos, name))

    # A SIGTERM or SIGINT ends the run through the clean-up below (Xvfb and the program are stopped).
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("bench: stopped"))
    log("bench: %d photos, %d rounds, load average %s" % (n, args.rounds, load()))
    xvfb = Xvfb(os.path.join(args.work, "xvfb.log"))
    best = {}
    rows = []
    try:
        for r in range(args.rounds):
            cold = run_cold(args, xvfb.display, data, photos, n, r)
            if args.only_program:
                dj = vi = pc = pw = float("nan")
            else:
                dj = run_djpeg(files)
                vi = run_vips(files, os.path.join(args.work, "vips_out"))
                pc, pw = run_pipeline(args, photos)
            warm = run_warm(args, xvfb.display, data, photos, n, r)
            remove_state_files(photos)  # the rating and the tag of the warm run
            row = {"cold": cold, "warm": warm, "djpeg": dj, "vips": vi, "pipe_cold": pc, "pipe_warm": pw}
            if args.library:
                row["library"] = run_library(args, xvfb.display, data, busy_data, photos, files, n, r)
            rows.append(row)
            log("round %d: program cold %.2f s, warm %.2f s; pipeline cold %.2f s, warm %.2f s; djpeg %.2f s; "
                "vipsthumbnail %.2f s; load %s" % (r + 1, cold["time"], warm["time"], pc, pw, dj, vi, load()))
    finally:
        for p in RUNNING:
            p.stop()
        xvfb.stop()

    def best_of(key, sub=None):
        vals = [row[key][sub] if sub else row[key] for row in rows]
        return min(vals)

    cold_t, warm_t = best_of("cold", "time"), best_of("warm", "time")
    dj, vi = best_of("djpeg"), best_of("vips")
    pc, pw = best_of("pipe_cold"), best_of("pipe_warm")
    keys = [k for row in rows for k in row["cold"]["keys"]]
    log("")
    log("results, best of %d rounds, %d photos (load average at the end %s):" % (args.rounds, n, load()))
    log("  cold, click to the %dth cache file:   program %.2f s (%.0f/s)   pipeline alone %.2f s" %
        (n, cold_t, n / cold_t, pc))
    log("  djpeg -scale 1/8, 8 processes:        %.2f s   program / djpeg = %.2f   pipeline / djpeg = %.2f" %
        (dj, dj / cold_t, dj / pc))
    log("  vipsthumbnail, 8 processes:           %.2f s   program = %.2fx vips      pipeline = %.2fx vips" %
        (vi, vi / cold_t, vi / pc))
    log("  warm, click to the %dth texture:      program %.2f s   pipeline alone %.2f s   ratio %.2f" %
        (n, warm_t, pw, warm_t / pw))
    log("  peak RSS: cold %.0f MB, warm %.0f MB; loupe walk of 40 photos %.0f MB" %
        (min(r["cold"]["rss"] for r in rows), min(r["warm"]["rss"] for r in rows),
         min(r["warm"]["loupe_rss"] for r in rows)))
    for kind in ("cold", "warm"):
        log("  frames while %s thumbnails stream: %s" % (kind, "; ".join(
            "%d frames, p50 %.1f ms, p99 %.1f ms, longest %.1f ms" %
            (r[kind]["frames"], r[kind]["p50"], r[kind]["p99"], r[kind]["max"]) for r in rows)))
    log("  key to frame while streaming (%d keys): p50 %.0f ms, p90 %.0f ms, max %.0f ms" %
        (len(keys), percentile(keys, 50), percentile(keys, 90), max(keys) if keys else float("nan")))
    log("  tag key frame: %s ms, program part %s ms (key to frame %s ms); longest frame within 2 s of a rating "
        "(its save): %s ms, longest program part %s ms" % (
            ", ".join("%.1f" % r["warm"]["tag_ms"] for r in rows),
            ", ".join("%.2f" % r["warm"]["tag_draw_ms"] for r in rows),
            ", ".join("%.0f" % r["warm"]["tag_key_ms"] for r in rows),
            ", ".join("%.1f" % r["warm"]["after_rating_max_ms"] for r in rows),
            ", ".join("%.2f" % r["warm"]["after_rating_draw_ms"] for r in rows)))
    if args.library:
        for kind, label in (("busy", "while the workers decode"), ("idle", "every thumbnail in")):
            keys = [k for row in rows for k in row["library"][kind]["keys"]]
            log("  folder with %d sidecars, %s: click to the first thumbnail %s ms; longest opening frame %s ms "
                "(program part %s ms); search keystroke "
                "frames %d, program part p50 %.1f ms, p90 %.1f ms, max %.1f ms; frame p50 %.1f ms; key to frame p50 "
                "%.0f ms, max %.0f ms" % (
                    int(round(n * 0.8858)), label,
                    ", ".join("%.0f" % row["library"][kind]["first_ms"] for row in rows),
                    ", ".join("%.0f" % row["library"][kind]["open_ms"] for row in rows),
                    ", ".join("%.0f" % row["library"][kind]["open_draw_ms"] for row in rows),
                    len(keys), percentile([k[1] for k in keys], 50), percentile([k[1] for k in keys], 90),
                    max([k[1] for k in keys] or [float("nan")]),
                    percentile([k[0] for k in keys], 50), percentile([k[2] for k in keys], 50),
                    max([k[2] for k in keys] or [float("nan")])))


if __name__ == "__main__":
    main()
