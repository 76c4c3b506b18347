"""A photographer's first analysis, nothing stored: the input folder given, Analyze with "Recurse subfolders" off, the "No CR2/CR3 files in specified folder" box, OK,
"Recurse subfolders" ticked, Analyze, Convert All. Where the screen has room, every column of the
table lies inside the table's view after the analysis and after the conversion (where a window
manager runs, whatever it did with the window as it mapped it); a screenshot of each stays in
OUTPUT_DIR.

With "user-resize": after the same first analysis the user
narrows the window and lowers it in one step (as a keyboard resize or a tiling key does: one
request), and "Convert All" leaves it at the user's size; in several runs of the program.

usage: xvfb-run -a -s "-screen 0 WxHx24 -noreset" [with_window_manager.sh] \
           python3 analysis_width_e2e.py OMBRELIX RAWFIXTURE OUTPUT_DIR [user-resize]
Exit 77 when a tool it needs is missing.
"""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from script_support import check, require, verdict  # noqa: E402

require(("xdotool", "xwd", "convert", "identify", "xwininfo", "dbus-daemon"))
import desktop_session as ds  # noqa: E402
from ombrelix_window import (analysis_window, button, columns_out_of_view, end_program, label_texts,  # noqa: E402
                            launch, quit_program, top_level, wait_enabled, wait_result)

binary, rawfixture, outdir = sys.argv[1:4]
USER_RESIZE = sys.argv[4:5] == ["user-resize"]
RUNS = 4 if USER_RESIZE else 1
os.makedirs(outdir, exist_ok=True)
MANAGER = ds.window_manager()
SUFFIX = (MANAGER.lower() if MANAGER else "no-manager") + ("-user-resize" if USER_RESIZE else "")


def screen_width():
    out = subprocess.run(["xwininfo", "-root"], capture_output=True, text=True, check=True).stdout
    return int(next(line.split(":")[1] for line in out.splitlines() if line.strip().startswith("Width:")))


def frame_of(window):
    return ds.geometry(ds.frame_of(ds.window_of(window)))


def settles(predicate, what, timeout=10):
    """Whether predicate comes true; windows that come and go meanwhile may fail a look-up."""
    def safe():
        try:
            return predicate()
        except (ds.SessionError, subprocess.CalledProcessError):
            return False
    try:
        ds.wait_for(safe, timeout, what)
        return True
    except ds.SessionError:
        return False


def columns_in_view(window, when):
    """Waits for every column to lie inside the table's view where the window's frame leaves the
    screen room; a window manager may still be placing the window meanwhile."""
    settles(lambda: frame_of(window)[2] >= screen_width() or not columns_out_of_view(window), "every column in view")
    frame = frame_of(window)
    if frame[2] < screen_width():
        check(not columns_out_of_view(window), "%s: every column inside the table's view in a frame %r: %r"
              % (when, frame, columns_out_of_view(window)))
    path = os.path.join(outdir, "e2e-analysis-width-%s-%s.png" % (when, SUFFIX))
    try:
        ds.screenshot(ds.window_of(window), path)
    except ds.SessionError as e:
        check(False, "screenshot %s: %s" % (path, e))


def users_size_kept(window, run):
    """The user narrows and lowers the window in one step; "Convert All" leaves it at that size."""
    client = ds.window_of(window)
    _, _, width, height = ds.geometry(client)
    wanted = (width - 60, height - 30)
    subprocess.run(["xdotool", "windowsize", client, str(wanted[0]), str(wanted[1])], check=True)
    check(settles(lambda: ds.geometry(client)[2:] == wanted, "the user's size"),
          "run %d: the window takes the user's size %r: %r" % (run, wanted, ds.geometry(client)[2:]))
    ds.press(button(window, "Convert All"))
    wait_result(window)
    wait_enabled(window, "Convert All")
    check(ds.geometry(client)[2:] == wanted, "run %d: \"Convert All\" keeps the user's size %r: %r"
          % (run, wanted, ds.geometry(client)[2:]))
    ds.screenshot(client, os.path.join(outdir, "e2e-analysis-width-resized-%d-%s.png" % (run, SUFFIX)))


def first_analysis(session, work, dcim, run):
    """One run of the program, nothing stored."""
    home = os.path.join(work, "home-%d" % run)
    config = os.path.join(home, "config", "Korvel LLC")
    os.makedirs(config)
    with open(os.path.join(config, "Ombrelix.conf"), "w") as f:
        f.write("[General]\nUpdatesCheckFrequency=6\n")
    env = {"XDG_CONFIG_HOME": os.path.join(home, "config"), "HOME": home, "ASAN_OPTIONS": "detect_leaks=0"}
    proc = None
    try:
        proc, app, main_window = launch(session, binary, env,
                                        os.path.join(outdir, "e2e-analysis-width-%s-%d.log" % (SUFFIX, run)), [dcim])
        recurse = ds.find_one(main_window, "check box", "Recurse subfolders")
        if ds.is_checked(recurse):
            ds.press(recurse)
        ds.press(button(main_window, "Analyze"))
        box = top_level(app, "alert", lambda d: bool(ds.find(d, role="push button", name="OK", showing=True)), 15,
                        "the warning box")
        ds.press(button(box, "OK"))
        ds.wait_for(lambda: not ds.find(app, role="push button", name="OK", showing=True), 10, "the box closed")
        ds.press(recurse)
        ds.wait_for(lambda: ds.is_checked(recurse), 5, "Recurse subfolders ticked")
        ds.press(button(main_window, "Analyze"))
        window = analysis_window(app)
        wait_enabled(window, "Convert All")
        columns_in_view(window, "analysed")
        if USER_RESIZE:
            users_size_kept(window, run)
        else:
            ds.press(button(window, "Convert All"))
            wait_result(window)
            wait_enabled(window, "Convert All")
            columns_in_view(window, "converted")
        ds.press(button(window, "Close"))
        check(quit_program(app, proc) == 0, "the program quits cleanly")
    finally:
        end_program(proc)


def main():
    work = tempfile.mkdtemp(prefix="ombrelix-width-")
    session = None
    try:
        # Files in three folders under DCIM, none in DCIM itself; the same name on two cards.
        dcim = os.path.join(work, "Sommerfest am Waldsee", "DCIM")
        seed = 1
        for sub, names in (("100CANON", ("IMG_0001_Sommerfest_Abendlicht.CR2", "IMG_0002.CR2")),
                           ("101CANON", ("IMG_0001_Sommerfest_Abendlicht.CR2", "IMG_0103.CR3")),
                           ("102CANON", ("IMG_0201.CR3",))):
            os.makedirs(os.path.join(dcim, sub))
            for name in names:
                kind = "cr3" if name.endswith(".CR3") else "cr2"
                subprocess.run([rawfixture, kind, os.path.join(dcim, sub, name), "--seed", str(seed)], check=True)
                seed += 1
        session = ds.DesktopSession()
        # The user's resize was taken for the window manager's in some runs only.
        for run in range(RUNS):
            first_analysis(session, work, dcim, run)
    except ds.SessionError as e:
        check(False, str(e))
    finally:
        if session is not None:
            session.close()
        shutil.rmtree(work, ignore_errors=True)
    return verdict("analysis width " + SUFFIX)


sys.exit(main())
