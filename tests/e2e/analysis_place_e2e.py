"""The analysis window keeps the user's place: a first analysis, nothing stored, of a card of 23
files of every kind in four folders; where the window lies wholly on the screen the user moves it
(to 200, 153 on a large screen), then "Convert All" three times. Through each run and after it the
window's frame stands where the user left it, as the window grows and shrinks within the screen;
it is never maximised and lies inside the screen's work area. A screenshot after each run stays in
OUTPUT_DIR.

usage: xvfb-run -a -s "-screen 0 WxHx24 -noreset" with_window_manager.sh MANAGER \
           python3 analysis_place_e2e.py OMBRELIX RAWFIXTURE OUTPUT_DIR [POINT_SIZE]
Exit 77 when a tool it needs is missing.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from script_support import check, require, verdict  # noqa: E402

require(("xdotool", "xwd", "convert", "identify", "xwininfo", "xprop", "dbus-daemon"))
import desktop_session as ds  # noqa: E402
from ombrelix_window import (analysis_window, button, end_program, label_texts, launch,  # noqa: E402
                            quit_program, wait_enabled)

binary, rawfixture, outdir = sys.argv[1:4]
POINT_SIZE = int(sys.argv[4]) if len(sys.argv) > 4 else 0
RUNS = 3
USERS_PLACE = (200, 153)
os.makedirs(outdir, exist_ok=True)
MANAGER = ds.window_manager()
SUFFIX = "%s-%dx%d%s" % ((MANAGER or "no-manager").lower(), *ds.work_area()[2:], "-%dpt" % POINT_SIZE
                         if POINT_SIZE else "")


def make_card(dcim):
    """23 files in four folders: Dual Pixel CR2 and CR3, one-frame files, an unsupported model,
    truncated files, a file that is no raw file, long and short names."""
    seed = 1

    def fixture(folder, name, *args):
        nonlocal seed
        path = os.path.join(dcim, folder, name)
        subprocess.run([rawfixture, "cr3" if name.endswith(".CR3") else "cr2", path, "--seed", str(seed)]
                       + list(args), check=True, capture_output=True)
        seed += 1
        return path

    for folder in ("100CANON", "101CANON", "102CANON", "103_FEST"):
        os.makedirs(os.path.join(dcim, folder))
    fixture("100CANON", "IMG_0001.CR2")
    fixture("100CANON", "IMG_0002.CR2", "--frames", "1")
    fixture("100CANON", "IMG_0003_Sommerfest_am_Waldsee_Abendlicht.CR2")
    fixture("100CANON", "IMG_0004.CR3")
    fixture("100CANON", "IMG_0005.CR3", "--model", "EOS M50")
    fixture("100CANON", "IMG_0006.CR3", "--frames", "1")
    fixture("101CANON", "IMG_0101.CR2")
    fixture("101CANON", "IMG_0102.CR3")
    fixture("101CANON", "IMG_0103.CR2", "--frames", "1")
    for name in ("IMG_0104.CR2", "IMG_0105.CR3"):
        with open(fixture("101CANON", name), "r+b") as f:
            f.truncate(200)
    fixture("101CANON", "IMG_0106.CR3", "--model", "EOS M50")
    fixture("102CANON", "IMG_0201.CR3")
    fixture("102CANON", "IMG_0202.CR3")
    fixture("102CANON", "IMG_0203.CR2")
    fixture("102CANON", "IMG_0204_Gruppenbild.CR2", "--frames", "1")
    with open(os.path.join(dcim, "102CANON", "IMG_0205.CR2"), "wb") as f:
        f.write(b"not a raw file\n")
    fixture("103_FEST", "IMG_0301.CR2")
    fixture("103_FEST", "IMG_0302.CR3")
    fixture("103_FEST", "IMG_0303.CR3", "--frames", "1")
    with open(fixture("103_FEST", "IMG_0304.CR2"), "r+b") as f:
        f.truncate(4096)
    fixture("103_FEST", "IMG_0305.CR2")
    fixture("103_FEST", "IMG_0306_Feuerwerk_ueber_dem_See.CR3")


def frame(client):
    return ds.geometry(ds.frame_of(client))


def inside(rect, area):
    x, y, w, h = rect
    ax, ay, aw, ah = area
    return x >= ax and y >= ay and x + w <= ax + aw and y + h <= ay + ah


def maximised(client):
    out = subprocess.run(["xprop", "-id", client, "_NET_WM_STATE"], capture_output=True, text=True).stdout
    return "_NET_WM_STATE_MAXIMIZED" in out or "_NET_WM_STATE_FULLSCREEN" in out


def quiet_frame(client, what, quiet=1.0, timeout=15):
    """The window's frame once it has stayed as it is for quiet seconds (the window manager and the
    program done with it), or as it is when timeout passes."""
    last, since = None, time.monotonic()

    def still():
        nonlocal last, since
        now = frame(client)
        if now != last:
            last, since = now, time.monotonic()
        return time.monotonic() - since >= quiet
    try:
        ds.wait_for(still, timeout, what)
    except ds.SessionError:
        pass
    return last


def judge(client, place, when, seen=()):
    """The frame stands at place (unless a frame seen left the work area), inside the work area,
    the window not maximised; every frame seen on the way too."""
    area = ds.work_area()
    now = quiet_frame(client, "the window quiet %s" % when)
    check(not maximised(client), "%s: the window is not maximised" % when)
    check(inside(now, area), "%s: the frame %r lies inside the work area %r" % (when, now, area))
    for f in list(seen) + [now]:
        if f[:2] != place and inside(f, area):
            check(False, "%s: the frame stands where the user left it %r: %r (seen %r)" % (when, place, f, seen))
            return
    check(True, "%s: the frame stays at %r through %d readings" % (when, place, len(seen) + 1))


def users_move(client):
    """Where the frame lies wholly on the screen at the user's place, the user moves it there; else
    it stays where it was put. Returns the place it keeps."""
    x, y, w, h = quiet_frame(client, "the window placed")
    area = ds.work_area()
    if not inside((USERS_PLACE[0], USERS_PLACE[1], w, h), area):
        return x, y
    # A move asked of the window manager, as its own move with the mouse ends in a place.
    subprocess.run(["xdotool", "windowmove", client, str(USERS_PLACE[0]), str(USERS_PLACE[1])], check=True)
    try:
        ds.wait_for(lambda: frame(client)[:2] != (x, y), 10, "the user's move")
    except ds.SessionError:
        pass
    return quiet_frame(client, "the window moved")[:2]


def dngs(root):
    return [os.path.join(d, n) for d, _, names in os.walk(root) for n in names if n.lower().endswith(".dng")]


class FrameWatch(threading.Thread):
    """Reads the window's frame off the X server as often as it can until stopped: every frame it
    stood in, in turn."""

    def __init__(self, client):
        super().__init__(daemon=True)
        self.client, self.seen, self.stopped = client, [], threading.Event()

    def run(self):
        while not self.stopped.is_set():
            try:
                f = frame(self.client)
            except subprocess.CalledProcessError:
                continue
            if not self.seen or self.seen[-1] != f:
                self.seen.append(f)

    def stop(self):
        self.stopped.set()
        self.join()
        return self.seen


def convert_all(window, client, card, written, run):
    """Presses "Convert All" with no DNG of an earlier run left (the user took them away), so that
    the run writes them all again; the frames seen until the run has ended. Returns them and the
    number of DNGs written."""
    for path in dngs(card):
        os.remove(path)
    watch = FrameWatch(client)
    watch.start()
    try:
        ds.press(button(window, "Convert All"))
        # The result line of the run before is cleared before the first DNG is written.
        ds.wait_for(lambda: dngs(card) and (not written or len(dngs(card)) >= written), 180,
                    "the DNGs of run %d" % run)
        ds.wait_for(lambda: any("Conversion finished" in t for t in label_texts(window)), 180,
                    "the result line of run %d" % run)
        wait_enabled(window, "Convert All")
    finally:
        seen = watch.stop()
    return seen, len(dngs(card))


def main():
    work = tempfile.mkdtemp(prefix="ombrelix-place-")
    session = proc = None
    try:
        dcim = os.path.join(work, "card", "DCIM")
        make_card(dcim)
        home = os.path.join(work, "home")
        config = os.path.join(home, "config", "Korvel LLC")
        os.makedirs(config)
        with open(os.path.join(config, "Ombrelix.conf"), "w") as f:
            f.write("[General]\nUpdatesCheckFrequency=6\n")
            if POINT_SIZE:
                f.write("StandardFontSize=%d\n" % POINT_SIZE)
        env = {"XDG_CONFIG_HOME": os.path.join(home, "config"), "HOME": home, "ASAN_OPTIONS": "detect_leaks=0"}
        session = ds.DesktopSession()
        proc, app, main_window = launch(session, binary, env,
                                        os.path.join(outdir, "e2e-analysis-place-%s.log" % SUFFIX), [dcim])
        recurse = ds.find_one(main_window, "check box", "Recurse subfolders")
        if not ds.is_checked(recurse):
            ds.press(recurse)
            ds.wait_for(lambda: ds.is_checked(recurse), 5, "Recurse subfolders ticked")
        ds.press(button(main_window, "Analyze"))
        window = analysis_window(app)
        wait_enabled(window, "Convert All")
        client = ds.window_of(window)
        judge(client, quiet_frame(client, "the window placed")[:2], "analysed")
        place = users_move(client)
        judge(client, place, "moved")
        written = 0
        for run in range(1, RUNS + 1):
            seen, written = convert_all(window, client, os.path.dirname(dcim), written, run)
            judge(client, place, "run %d" % run, seen)
            ds.screenshot(client, os.path.join(outdir, "e2e-analysis-place-%d-%s.png" % (run, SUFFIX)))
        ds.press(button(window, "Close"))
        check(quit_program(app, proc) == 0, "the program quits cleanly")
    except ds.SessionError as e:
        check(False, str(e))
    finally:
        end_program(proc)
        if session is not None:
            session.close()
        shutil.rmtree(work, ignore_errors=True)
    return verdict("analysis place " + SUFFIX)


sys.exit(main())
