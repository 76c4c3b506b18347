"""Every window of the real program once, on a small X screen, with geometries stored on a larger
one and a large base font: each lies wholly on the screen with its buttons (and, where a window
manager runs, with the frame it puts around it), and a screenshot of each stays in OUTPUT_DIR.

With X_SCREEN the program runs on that screen of a display of several (each X screen a desktop of
its own, as Xvfb makes them): its windows are kept to the screen they are on, not to a larger one.

usage: xvfb-run -a -s "-screen 0 WxHx24 [-screen 1 WxHx24] -noreset" \
           python3 windows_e2e.py OMBRELIX RAWFIXTURE OUTPUT_DIR [X_SCREEN]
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
import pyatspi  # noqa: E402
import desktop_session as ds  # noqa: E402
from ombrelix_window import (analysis_window, button, columns_out_of_view, end_program, launch,  # noqa: E402
                            quit_program, top_level, wait_enabled)

binary, rawfixture, outdir = sys.argv[1:4]
os.makedirs(outdir, exist_ok=True)
X_SCREEN = sys.argv[4] if len(sys.argv) > 4 else None
if X_SCREEN is not None:
    # Every tool of the session, and the program, on that screen of the display.
    os.environ["DISPLAY"] = "%s.%s" % (os.environ["DISPLAY"].split(".")[0], X_SCREEN)


def screen_size():
    out = subprocess.run(["xwininfo", "-root"], capture_output=True, text=True, check=True).stdout
    values = dict(line.strip().split(":", 1) for line in out.splitlines() if ":" in line)
    return int(values["Width"]), int(values["Height"])


SCREEN = screen_size()
# Under a window manager each window has its frame (title bar and borders), which must lie on the
# screen too; the X server tells where it is.
MANAGER = ds.window_manager()
SUFFIX = "%dx%d" % SCREEN + ("_screen%s" % X_SCREEN if X_SCREEN is not None else "") + \
    ("_%s" % MANAGER.lower() if MANAGER else "")


def on_screen(rect):
    x, y, w, h = rect
    return x >= 0 and y >= 0 and x + w <= SCREEN[0] and y + h <= SCREEN[1]


def frame(acc):
    return ds.geometry(ds.frame_of(ds.window_of(acc)))


def inside(acc):
    return on_screen(ds.extents(acc)) and on_screen(frame(acc))


def look(window, name, buttons, titled=True):
    """The window, its frame and its buttons wholly on the screen, and a screenshot of the window
    in its frame saved. A titled window has a title bar where a window manager runs (the splash,
    which is the About box, has none)."""
    try:
        ds.wait_for(lambda: inside(window), 10, "%s on the screen" % name)
    except ds.SessionError:
        pass
    check(on_screen(ds.extents(window)), "%s lies wholly on the %s screen: %r" % (name, SUFFIX, ds.extents(window)))
    check(on_screen(frame(window)), "%s's frame lies wholly on the %s screen: %r" % (name, SUFFIX, frame(window)))
    if MANAGER and titled:
        check(frame(window)[1] < ds.extents(window)[1], "%s has a title bar: frame %r, window %r"
              % (name, frame(window), ds.extents(window)))
    for b in buttons:
        check(on_screen(ds.extents(button(window, b))),
              "%s: %r on the screen: %r" % (name, b, ds.extents(button(window, b))))
    path = os.path.join(outdir, "e2e-%s-%s.png" % (name, SUFFIX))
    try:
        w, h, colours = ds.screenshot(ds.window_of(window), path)
        check(colours >= 16, "screenshot %s is drawn (%dx%d, %d colours)" % (path, w, h, colours))
    except ds.SessionError as e:
        check(False, "screenshot %s: %s" % (path, e))


def stacked_above(upper, lower):
    """Whether the X window upper lies above lower: the root's children (the windows' frames
    under a window manager) are listed topmost first."""
    upper, lower = ds.frame_of(upper), ds.frame_of(lower)
    out = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True, check=True).stdout
    ids = [line.split()[0] for line in out.splitlines() if line.strip().startswith("0x")]
    return upper in ids and lower in ids and ids.index(upper) < ids.index(lower)


def closed(window, what):
    ds.wait_for(lambda: not window.getState().contains(pyatspi.STATE_SHOWING), 10, what)


def dialog_with(app, name, what):
    return top_level(app, "dialog", lambda d: bool(ds.find(d, role="push button", name=name, showing=True)), 15, what)


def main():
    work = tempfile.mkdtemp(prefix="ombrelix-windows-")
    session = proc = None
    try:
        folder = os.path.join(work, "card")
        os.makedirs(folder)
        subprocess.run([rawfixture, "cr2", os.path.join(folder, "IMG_0001.CR2"), "--seed", "1"], check=True)
        config = os.path.join(work, "config", "Korvel LLC")
        os.makedirs(config)
        # Saved on a 1920 x 1080 screen at 18 pt; no update check runs.
        with open(os.path.join(config, "Ombrelix.conf"), "w") as f:
            f.write("[General]\nStandardFontSize=18\nDebugLog=1\nUpdatesCheckFrequency=6\n"
                    "MainWinGeometry=@Rect(700 400 1000 800)\nAnalyzeGeometry=@Rect(201 263 1300 700)\n"
                    "DebugGeometry=@Rect(101 182 780 680)\n")
        env = {"XDG_CONFIG_HOME": os.path.join(work, "config"), "HOME": work, "ASAN_OPTIONS": "detect_leaks=0"}
        session = ds.DesktopSession()
        proc, app, main_window = launch(session, binary, env, os.path.join(outdir, "e2e-windows-%s.log" % SUFFIX),
                                        [folder])
        look(main_window, "main-window", ("Analyze", "Quit"))

        ds.press(button(main_window, "Analyze"))
        window = analysis_window(app)
        wait_enabled(window, "Convert All")
        look(window, "analysis", ("Convert All", "Close"))
        # Where the screen has room, the window is as wide as its table.
        if frame(window)[2] < SCREEN[0]:
            check(not columns_out_of_view(window), "every column inside the analysis table's view on the %s screen: %r"
                  % (SUFFIX, columns_out_of_view(window)))
        ds.press(button(window, "Close"))
        closed(window, "the analysis window closed")


        if X_SCREEN is not None:
            # The menus' pop-ups are not driven on a second X screen: the windows kept there are
            # the main and the analysis window, from geometries of the larger screen.
            check(quit_program(app, proc) == 0, "the program quits cleanly")
            return verdict("windows " + SUFFIX)

        ds.menu_item(app, "File", "Preferences")
        prefs = top_level(app, "dialog", lambda d: bool(ds.find(d, role="check box", name="Subtract black level")),
                          15, "the preferences dialog")
        look(prefs, "preferences", ("OK", "Cancel"))
        ds.press(button(prefs, "Cancel"))
        closed(prefs, "the preferences closed")

        # Each window opened from the Help menu, with the button that shows it is there.
        for item, name, shown_by, buttons in (("About", "about", "OK", ("OK",)),
                                              ("Debug log", "debug-log", "Save to file", ("Save to file", "Close")),
                                              ("Check for updates", "update-check", "OK", ("OK",))):
            ds.menu_item(app, "Help", item)
            window = dialog_with(app, shown_by, "the %s window" % name)
            look(window, name, buttons, titled=name != "about")
            ds.press(button(window, buttons[-1]))
            closed(window, "the %s window closed" % name)

        # With the debug log open, the next analysis opens its (modal) window above the log.
        ds.menu_item(app, "Help", "Debug log")
        log_window = dialog_with(app, "Save to file", "the debug-log window")
        ds.press(button(main_window, "Analyze"))
        window = analysis_window(app)
        wait_enabled(window, "Convert All")
        check(stacked_above(ds.window_of(window), ds.window_of(log_window)),
              "the analysis window lies above the debug log")
        ds.press(button(window, "Close"))
        closed(window, "the analysis window closed")
        ds.press(button(log_window, "Close"))
        closed(log_window, "the debug-log window closed")

        check(quit_program(app, proc) == 0, "the program quits cleanly")
    except ds.SessionError as e:
        check(False, str(e))
    finally:
        end_program(proc)
        if session is not None:
            session.close()
        shutil.rmtree(work, ignore_errors=True)
    return verdict("windows " + SUFFIX)


sys.exit(main())
