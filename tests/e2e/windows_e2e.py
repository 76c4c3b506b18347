"""Every window of the real program once, on a small X screen, with geometries stored on a larger
one and a large base font: each lies wholly on the screen with its buttons (and, where a window
manager runs, with the frame it puts around it), and a screenshot of each stays in OUTPUT_DIR.

With X_SCREEN the program runs on that screen of a display of several (each X screen a desktop of
its own, as Xvfb makes them): its windows are kept to the screen they are on, not to a larger one.

With "fresh" nothing is stored but the base font of 12 pt: each window opens where and as large as
the program puts it.

With "dark" the desktop gives the program a dark palette; the buttons' texts are read from the
X server's picture of them in either palette, and so are the analysis table's rows, of every kind
on even and odd lines.

usage: xvfb-run -a -s "-screen 0 WxHx24 [-screen 1 WxHx24] -noreset" \
           python3 windows_e2e.py OMBRELIX RAWFIXTURE OUTPUT_DIR [X_SCREEN] [fresh] [dark]
Exit 77 when a tool it needs is missing.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from script_support import check, require, verdict  # noqa: E402

require(("xdotool", "xwd", "convert", "identify", "xwininfo", "dbus-daemon"))
import pyatspi  # noqa: E402
import desktop_session as ds  # noqa: E402
from ombrelix_window import (analysis_window, button, columns_out_of_view, end_program, launch,  # noqa: E402
                            quit_program, table_in, top_level, wait_enabled)

binary, rawfixture, outdir = sys.argv[1:4]
os.makedirs(outdir, exist_ok=True)
X_SCREEN = next((a for a in sys.argv[4:] if a.isdigit()), None)
# "dark": the desktop's platform theme (qt5ct, its "darker" scheme, Fusion) gives a dark palette.
DARK = "dark" in sys.argv[4:]
FRESH = "fresh" in sys.argv[4:]
if DARK and not os.path.exists("/usr/share/qt5ct/colors/darker.conf"):
    print("SKIP: qt5ct is not installed")
    sys.exit(77)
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
MANAGER = os.environ.get("OMBRELIX_TEST_WINDOW_MANAGER") or ds.window_manager()
# openbox's settings, which the test may change (with_window_manager.sh).
WM_CONFIG = os.environ.get("OMBRELIX_TEST_WM_CONFIG") or None
SUFFIX = "%dx%d" % SCREEN + ("_screen%s" % X_SCREEN if X_SCREEN is not None else "") + \
    ("_%s" % MANAGER.lower() if MANAGER else "") + ("_fresh" if FRESH else "") + ("_dark" if DARK else "")


# Where a window manager keeps a panel of its own (fluxbox's toolbar, icewm's taskbar), the windows
# lie in the rest of the screen.
AREA = ds.work_area()


def on_screen(rect):
    x, y, w, h = rect
    ax, ay, aw, ah = AREA
    return x >= ax and y >= ay and x + w <= ax + aw and y + h <= ay + ah


def frame(acc):
    return ds.geometry(ds.frame_of(ds.window_of(acc)))


def inside(acc):
    return on_screen(ds.extents(acc)) and on_screen(frame(acc))


def settled(acc, what, times=6, timeout=15, quiet=0.0):
    """The window's place and its frame's, read from the X server once they stayed the same for
    times reads in a row, and for quiet seconds: a window that only passes a good place is not
    taken for one there."""
    seen = []
    same_since = [None]

    def still():
        try:
            read = (ds.extents(acc), frame(acc))
        except subprocess.CalledProcessError:
            # The X tree in flux (a window manager putting up new frames): read again.
            return None
        if not seen or read != seen[-1]:
            same_since[0] = time.monotonic()
        seen.append(read)
        if len(seen) >= times and len(set(seen[-times:])) == 1 and time.monotonic() - same_since[0] >= quiet:
            return seen[-1]
        return None
    try:
        return ds.wait_for(still, timeout, "%s settled" % what)
    except ds.SessionError:
        check(False, "%s never settled on the %s screen: the last places %r" % (what, SUFFIX, seen[-times:]))
        return seen[-1] if seen else (ds.extents(acc), frame(acc))


def look(window, name, buttons, titled=True):
    """The window, its frame and its buttons wholly on the screen once the window has settled, and
    a screenshot of the window in its frame saved. A titled window has a title bar where a window
    manager runs (the splash, which is the About box, has none)."""
    own, framed = settled(window, name)
    check(on_screen(own), "%s lies wholly on the %s screen: %r" % (name, SUFFIX, own))
    check(on_screen(framed), "%s's frame lies wholly on the %s screen: %r" % (name, SUFFIX, framed))
    if MANAGER and titled:
        check(framed[1] < own[1], "%s has a title bar: frame %r, window %r" % (name, framed, own))
        # The program asks for no full screen: a window manager that makes a window full screen on
        # its own took its size for a request of one (the whole screen, with no frame). One that
        # maximises a window as large as the work area (xfwm4) keeps its frame in the work area.
        state = subprocess.run(["xprop", "-id", ds.window_of(window), "_NET_WM_STATE"],
                               capture_output=True, text=True).stdout
        check("_FULLSCREEN" not in state, "%s is not full screen: %s" % (name, state.strip()))
    for b in buttons:
        check(on_screen(ds.extents(button(window, b))),
              "%s: %r on the screen: %r" % (name, b, ds.extents(button(window, b))))
    path = os.path.join(outdir, "e2e-%s-%s.png" % (name, SUFFIX))
    try:
        w, h, colours = ds.screenshot(ds.window_of(window), path)
        check(colours >= 16, "screenshot %s is drawn (%dx%d, %d colours)" % (path, w, h, colours))
    except ds.SessionError as e:
        check(False, "screenshot %s: %s" % (path, e))


# fluxbox's packaged style, which retitle() changes.
FLUXBOX_STYLE = None


def retitle(larger):
    """The window manager's title bars larger or smaller from now on. openbox: its
    settings changed, then "openbox --reconfigure"; it sets the windows' new frame extents, and
    sends no window an event. fluxbox: a copy of its style with a taller title bar, or its own
    style again, set with fluxbox-remote; it changes the frame windows at once, and the frame
    extents only at the next style change."""
    if MANAGER == "fluxbox":
        with open(WM_CONFIG) as f:
            style = re.search(r"^session\.styleFile:\s*(\S+)", f.read(), re.M).group(1)
        global FLUXBOX_STYLE
        FLUXBOX_STYLE = FLUXBOX_STYLE or style
        # Larger: a copy of the packaged style with a taller title bar; smaller: that style again.
        copy = os.path.join(os.path.dirname(WM_CONFIG), "style-larger")
        if larger:
            shutil.rmtree(copy, ignore_errors=True)
            if os.path.isdir(FLUXBOX_STYLE):
                shutil.copytree(FLUXBOX_STYLE, copy)
                theme = os.path.join(copy, "theme.cfg")
            else:
                shutil.copy(FLUXBOX_STYLE, copy)
                theme = copy
            with open(theme) as f:
                text = f.read()
            text, n = re.subn(r"^window\.title\.height:.*$", "window.title.height: 44", text, flags=re.M)
            with open(theme, "w") as f:
                f.write(text if n else text + "\nwindow.title.height: 44\n")
        subprocess.run(["fluxbox-remote", "SetStyle %s" % (copy if larger else FLUXBOX_STYLE)], check=True)
        return
    with open(WM_CONFIG) as f:
        text = f.read()
    text = re.sub(r'(<font place="(?:Active|Inactive)Window">\s*<name>[^<]*</name>\s*<size>)\d+(</size>)',
                  r"\g<1>%d\g<2>" % (30 if larger else 8), text)
    with open(WM_CONFIG, "w") as f:
        f.write(text)
    subprocess.run(["openbox", "--reconfigure"], check=True)


def frames_changed_later(window):
    """A frame that grows after the show (a larger title bar) still lies on the screen; a frame
    that changes under a window the user moved partly off the screen leaves it there, but for its
    title bar, which stays on the screen."""
    client = ds.window_of(window)

    def title_bar():
        # None while the window manager takes its frames down and puts new ones up: the X tree is
        # in flux.
        try:
            return ds.geometry(client)[1] - ds.geometry(ds.frame_of(client))[1]
        except subprocess.CalledProcessError:
            return None

    def retitled(larger, what):
        before_own, before = settled(window, what)
        retitle(larger)
        if larger:
            ds.wait_for(lambda: (title_bar() or 0) > before_own[1] - before[1], 10, "a larger title bar: " + what)
        else:
            ds.wait_for(lambda: (title_bar() or 1 << 30) < before_own[1] - before[1], 10,
                        "a smaller title bar: " + what)
        # The program answers a frame window that changed once it has stayed so for a quarter of
        # a second (fluxbox, whose frame extents lag): judged once the frame stayed as it is for
        # several times that.
        return settled(window, "%s, in a %s frame" % (what, "larger" if larger else "smaller"), quiet=2.0)

    start_own, start = settled(window, "main-window")
    own, framed = retitled(True, "main-window")
    check(on_screen(framed), "main-window's frame, grown after the show, lies wholly on the %s screen: %r"
          % (SUFFIX, framed))
    own, framed = retitled(False, "main-window")
    # What the larger frame took from the window is given back: its height, and its frame's top
    # where it stood.
    check(own[3] == start_own[3] and framed[1] == start[1] and on_screen(framed),
          "main-window, its frame smaller again, as tall as before and where it stood: %r in %r at the show, "
          "%r in %r now" % (start_own, start, own, framed))
    # The user drags the window half past the screen's right edge, its title bar at the top.
    subprocess.run(["xdotool", "windowmove", client, str(SCREEN[0] - own[2] // 2), str(AREA[1] + own[1] - framed[1])],
                   check=True)
    ds.wait_for(lambda: not on_screen(ds.geometry(ds.frame_of(client))), 10,
                "the main window moved partly off the screen")
    moved_own, moved = settled(window, "main-window moved by the user")
    own, framed = retitled(True, "main-window moved by the user")
    check(own[0] == moved_own[0] and framed[1] >= AREA[1] and not on_screen(framed),
          "the user's move left alone as the frame grew, but for its title bar kept on the %s screen: "
          "%r in %r before, %r in %r after" % (SUFFIX, moved_own, moved, own, framed))
    moved_own = own
    own, framed = retitled(False, "main-window moved by the user")
    check(own[0] == moved_own[0] and not on_screen(framed),
          "the user's move left alone as the frame shrank: %r before, %r after" % (moved_own, own))
    # Back on the screen for what follows.
    subprocess.run(["xdotool", "windowmove", client, str(AREA[0]), str(AREA[1])], check=True)
    settled(window, "main-window moved back")


def luminance(rgb):
    def channel(v):
        s = v / 255.0
        return s / 12.92 if s <= 0.03928 else ((s + 0.055) / 1.055) ** 2.4
    r, g, b = rgb
    return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b)


def text_contrast(acc, window):
    """How the text of a control as the X server shows it stands out: the contrast of the pixel
    farthest from the control's most frequent colour (its ground) against that ground. The
    middle of the control is read, inside its frame and rounded corners."""
    x, y, w, h = ds.extents(acc)
    path = os.path.join(outdir, "e2e-contrast-%s.png" % SUFFIX)
    ds.screenshot(ds.window_of(window), path)
    fx, fy, _, _ = ds.geometry(ds.frame_of(ds.window_of(window)))
    crop = "%dx%d+%d+%d" % (w // 2, h // 2, x - fx + w // 4, y - fy + h // 4)
    out = subprocess.run(["convert", path, "-crop", crop, "-format", "%c", "histogram:info:-"],
                         capture_output=True, text=True, check=True).stdout
    os.remove(path)
    colours = []
    for line in out.splitlines():
        m = re.match(r"\s*(\d+):\s*\(\s*(\d+),\s*(\d+),\s*(\d+)", line)
        if m:
            colours.append((int(m.group(1)), tuple(int(v) for v in m.groups()[1:4])))
    if not colours:
        return 1.0
    ground = luminance(max(colours)[1])
    return max((max(ground, luminance(c)) + 0.05) / (min(ground, luminance(c)) + 0.05) for _, c in colours)


def readable(window, name, controls):
    for control in controls:
        ratio = text_contrast(button(window, control), window)
        check(ratio >= 4.5, "%s: the text of %r stands out from its ground (contrast %.1f)" % (name, control, ratio))


def readable_rows(window):
    """Each row's file name and detection status in the analysis table stand out from the row's
    ground, whatever its state and line."""
    table = table_in(window).queryTable()
    kinds = {"DualPixel RAW", "Not DualPixelRaw", "Error"}
    states = set()
    for r in range(table.nRows):
        cells = [table.getAccessibleAt(r, c) for c in range(table.nColumns)]
        for cell in cells:
            if cell is not None and (cell.name in kinds or cell.name.upper().endswith(".CR2")):
                ratio = text_contrast(cell, window)
                check(ratio >= 4.5, "analysis row %d: %r stands out from its ground (contrast %.1f)"
                      % (r, cell.name, ratio))
                states.add(cell.name)
    check(kinds <= states, "the table has rows of every kind: %r" % states)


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
        if DARK:
            # Rows of each kind on even and odd lines: Dual Pixel, one frame only, not a raw file.
            subprocess.run([rawfixture, "cr2", os.path.join(folder, "IMG_0002.CR2"), "--seed", "2"], check=True)
            for name in ("IMG_0003.CR2", "IMG_0005.CR2"):
                subprocess.run([rawfixture, "cr2", os.path.join(folder, name), "--frames", "1"], check=True)
            with open(os.path.join(folder, "IMG_0004.CR2"), "wb") as f:
                f.write(b"not a raw file" * 64)
        config = os.path.join(work, "config", "Korvel LLC")
        os.makedirs(config)
        # Saved on a 1920 x 1080 screen at 18 pt, or (fresh) nothing but 12 pt; no update check runs.
        with open(os.path.join(config, "Ombrelix.conf"), "w") as f:
            if FRESH:
                f.write("[General]\nStandardFontSize=12\nDebugLog=1\nUpdatesCheckFrequency=6\n")
            else:
                f.write("[General]\nStandardFontSize=18\nDebugLog=1\nUpdatesCheckFrequency=6\n"
                        "MainWinGeometry=@Rect(700 400 1000 800)\nAnalyzeGeometry=@Rect(201 263 1300 700)\n"
                        "DebugGeometry=@Rect(101 182 780 680)\n")
        env = {"XDG_CONFIG_HOME": os.path.join(work, "config"), "HOME": work, "ASAN_OPTIONS": "detect_leaks=0"}
        if DARK:
            os.makedirs(os.path.join(work, "config", "qt5ct"))
            with open(os.path.join(work, "config", "qt5ct", "qt5ct.conf"), "w") as f:
                f.write("[Appearance]\ncolor_scheme_path=/usr/share/qt5ct/colors/darker.conf\n"
                        "custom_palette=true\nstyle=Fusion\n")
            env["QT_QPA_PLATFORMTHEME"] = "qt5ct"
        session = ds.DesktopSession()
        proc, app, main_window = launch(session, binary, env, os.path.join(outdir, "e2e-windows-%s.log" % SUFFIX),
                                        [folder])
        look(main_window, "main-window", ("Analyze", "Quit"))
        readable(main_window, "main-window", ("Analyze", "Quit"))
        if WM_CONFIG and X_SCREEN is None:
            frames_changed_later(main_window)

        ds.press(button(main_window, "Analyze"))
        window = analysis_window(app)
        wait_enabled(window, "Convert All")
        look(window, "analysis", ("Convert All", "Close"))
        if DARK:
            readable_rows(window)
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
        readable(prefs, "preferences", ("OK", "Cancel"))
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
