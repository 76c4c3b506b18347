"""Runs the real program on an X display with the accessibility bus, and drives its widgets.

Used under `xvfb-run -s "-noreset"`: the X server must keep the root window's AT_SPI_BUS
property after the client that set it has gone.
"""
import os
import re
import subprocess
import time

import pyatspi


class SessionError(RuntimeError):
    pass


def wait_for(predicate, timeout, what, interval=0.1):
    """Calls predicate until it returns a true value or timeout seconds pass."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise SessionError("timed out after %.0f s waiting for %s" % (timeout, what))
        time.sleep(interval)


def _run(args, env=None):
    return subprocess.run(args, env=env, check=True, capture_output=True, text=True).stdout


class DesktopSession:
    """Session bus, accessibility bus and registry for one test run; the program gets its own bus."""

    def __init__(self):
        self._children = []
        if not os.environ.get("DISPLAY"):
            raise SessionError("no DISPLAY: run under xvfb-run")
        out = _run(["dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"])
        lines = out.split()
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = lines[0]
        self._pids = [int(lines[1])]
        launcher = subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self._children.append(launcher)

        def bus_address():
            r = subprocess.run(["dbus-send", "--session", "--print-reply=literal", "--dest=org.a11y.Bus",
                                "/org/a11y/bus", "org.a11y.Bus.GetAddress"], capture_output=True, text=True)
            return r.stdout.strip() if r.returncode == 0 else ""

        self.a11y_address = wait_for(bus_address, 20, "the accessibility bus")
        _run(["xprop", "-root", "-f", "AT_SPI_BUS", "8s", "-set", "AT_SPI_BUS", self.a11y_address])
        # Starts the registry before the program registers with it.
        pyatspi.Registry.getDesktop(0).childCount
        out = _run(["dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"])
        lines = out.split()
        self.program_bus = lines[0]
        self._pids.append(int(lines[1]))

    def launch(self, argv, env=None, log_path=None):
        """Starts the program with accessibility on; returns its process."""
        penv = dict(os.environ)
        penv.update(env or {})
        penv.pop("QT_QPA_PLATFORM", None)
        penv.update({"QT_ACCESSIBILITY": "1", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
                     "DBUS_SESSION_BUS_ADDRESS": self.program_bus})
        log = open(log_path, "w") if log_path else subprocess.DEVNULL
        proc = subprocess.Popen(argv, env=penv, stdout=log, stderr=subprocess.STDOUT)
        self._children.append(proc)
        return proc

    def close(self):
        for child in reversed(self._children):
            if child.poll() is None:
                child.terminate()
                try:
                    child.wait(10)
                except subprocess.TimeoutExpired:
                    child.kill()
        for pid in self._pids:
            try:
                os.kill(pid, 15)
            except OSError:
                pass


def application(name, timeout=30):
    """The accessible application called name, once it has registered."""
    def find():
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name == name:
                return app
        return None
    return wait_for(find, timeout, "the application %r on the accessibility bus" % name)


def descendants(node, max_depth=40):
    """Every accessible below node, depth first."""
    stack = [(node, 0)]
    while stack:
        current, depth = stack.pop()
        if current is None:
            continue
        yield current
        if depth < max_depth:
            try:
                count = current.childCount
            except Exception:
                continue
            for i in reversed(range(count)):
                try:
                    stack.append((current.getChildAtIndex(i), depth + 1))
                except Exception:
                    pass


def find(node, role=None, name=None, showing=None):
    """All accessibles below node with the role name and accessible name given."""
    found = []
    for acc in descendants(node):
        try:
            if role is not None and acc.getRoleName() != role:
                continue
            if name is not None and acc.name != name:
                continue
            if showing is not None:
                state = acc.getState().contains(pyatspi.STATE_SHOWING)
                if state != showing:
                    continue
        except Exception:
            continue
        found.append(acc)
    return found


def find_one(node, role, name, timeout=15):
    return wait_for(lambda: (find(node, role, name) or [None])[0], timeout, "%s %r" % (role, name))


def press(acc):
    """Runs an accessible's first action (click for buttons, toggle for check boxes)."""
    action = acc.queryAction()
    if action.nActions < 1:
        raise SessionError("%s %r has no action" % (acc.getRoleName(), acc.name))
    action.doAction(0)


def is_checked(acc):
    return acc.getState().contains(pyatspi.STATE_CHECKED)


def is_enabled(acc):
    return acc.getState().contains(pyatspi.STATE_ENABLED)


def text_of(acc):
    try:
        t = acc.queryText()
        return t.getText(0, t.characterCount)
    except NotImplementedError:
        return acc.name


def set_text(acc, value):
    editable = acc.queryEditableText()
    editable.setTextContents(value)


def table_rows(table):
    """The cells of an accessible table as a list of rows of texts."""
    t = table.queryTable()
    rows = []
    for r in range(t.nRows):
        row = []
        for c in range(t.nColumns):
            cell = t.getAccessibleAt(r, c)
            row.append(cell.name if cell is not None else "")
        rows.append(row)
    return rows


def window_of(acc, timeout=15):
    """The X id of the mapped top-level window that covers an accessible window exactly (under a
    window manager, inside the frame it put around the window)."""
    def lookup():
        x, y, w, h = extents(acc)
        # xwininfo fails where a window goes away while it reads the tree: read it again.
        tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True)
        if tree.returncode != 0:
            return None
        for line in tree.stdout.splitlines():
            m = re.match(r"\s+(0x[0-9a-f]+) .*\s(\d+)x(\d+)[+-]-?\d+[+-]-?\d+\s+\+(-?\d+)\+(-?\d+)\s*$", line)
            if m and tuple(int(v) for v in m.groups()[1:]) == (w, h, x, y) and is_viewable(m.group(1)):
                return m.group(1)
        return None
    return wait_for(lookup, timeout, "the X window of %s %r" % (acc.getRoleName(), acc.name))


def frame_of(win_id):
    """The X id of the root's child that holds an X window: the window manager's frame around it
    (title bar and borders), or the window itself where no window manager runs."""
    current = str(win_id)
    while True:
        out = _run(["xwininfo", "-children", "-id", current])
        m = re.search(r"Parent window id: (0x[0-9a-f]+)( \(the root window\))?", out)
        if m is None or m.group(2):
            return current
        current = m.group(1)


def geometry(win_id):
    """(x, y, width, height) of an X window on the screen, its border included: xwininfo's
    upper-left corner is the border's outer one (a fluxbox frame has a border of 1)."""
    out = _run(["xwininfo", "-id", str(win_id)])
    values = dict(line.strip().split(":", 1) for line in out.splitlines() if ":" in line)
    border = int(values["Border width"])
    return (int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]),
            int(values["Width"]) + 2 * border, int(values["Height"]) + 2 * border)


def work_area():
    """(x, y, width, height) of the screen's work area, where the window manager keeps no panel of
    its own (a toolbar, a taskbar): its _NET_WORKAREA, else the whole screen."""
    r = subprocess.run(["xprop", "-root", "_NET_WORKAREA"], capture_output=True, text=True)
    m = re.search(r"=\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+)", r.stdout)
    if r.returncode == 0 and m:
        return tuple(int(v) for v in m.groups())
    out = _run(["xwininfo", "-root"])
    values = dict(line.strip().split(":", 1) for line in out.splitlines() if ":" in line)
    return 0, 0, int(values["Width"]), int(values["Height"])


def window_manager():
    """The name of the window manager that runs on the display, or None."""
    r = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], capture_output=True, text=True)
    m = re.search(r"window id # (0x[0-9a-f]+)", r.stdout)
    if r.returncode != 0 or m is None:
        return None
    r = subprocess.run(["xprop", "-id", m.group(1), "_NET_WM_NAME"], capture_output=True, text=True)
    m = re.search(r'= "(.*)"', r.stdout)
    return m.group(1) if m else "unknown"


def is_viewable(win_id):
    """Whether an X window is still mapped and viewable, as the X server sees it (without asking
    the program)."""
    r = subprocess.run(["xwininfo", "-id", str(win_id)], capture_output=True, text=True)
    return r.returncode == 0 and "IsViewable" in r.stdout


def screenshot(win_id, path):
    """Writes a PNG of one window in the frame the window manager put around it, if any; returns
    the window's own (width, height, distinct colours). The window is read by itself and laid
    into the frame's picture: Xvfb reads a window shown after the first as black through its
    parent (the frame, or the root), though the window drew itself."""
    frame = frame_of(win_id)

    def read(win, out):
        xwd = subprocess.run(["xwd", "-silent", "-id", str(win)], check=True, capture_output=True).stdout
        subprocess.run(["convert", "xwd:-", out], input=xwd, check=True)

    read(win_id, path)
    info = _run(["identify", "-format", "%w %h %k", path]).split()
    if frame != str(win_id):
        framed = path + ".frame.png"
        read(frame, framed)
        x, y, _, _ = geometry(win_id)
        fx, fy, _, _ = geometry(frame)
        subprocess.run(["convert", framed, path, "-geometry", "+%d+%d" % (x - fx, y - fy), "-composite", path],
                       check=True)
        os.remove(framed)
    return int(info[0]), int(info[1]), int(info[2])


def extents(acc):
    """(x, y, width, height) of an accessible on the screen."""
    e = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return e.x, e.y, e.width, e.height


def choose_item(combo, item, timeout=5):
    """Chooses an item of a combo box with the mouse: opens its list, clicks the item."""
    if combo.name == item:
        return
    click(combo)
    entry = wait_for(lambda: next(iter(find(combo, role="list item", name=item, showing=True)), None),
                     timeout, "the item %r in the open list" % item)
    click(entry)
    wait_for(lambda: combo.name == item, timeout, "%r chosen" % item)


def click(acc):
    """A left click in the middle of an accessible, through the X server like a mouse."""
    x, y, w, h = extents(acc)
    subprocess.run(["xdotool", "mousemove", "--sync", str(x + w // 2), str(y + h // 2), "click", "1"],
                   check=True, capture_output=True)


def menu_item(app, menu, item, timeout=10):
    """Opens a menu of the menu bar with the mouse and clicks one of its items.

    Menu items run their action inside the accessibility call, so an item that opens a modal
    dialog would hold the call until the dialog closes; a click returns at once."""
    bar = wait_for(lambda: next(iter(find(app, role="menu bar", showing=True)), None), timeout, "the menu bar")
    title = wait_for(lambda: next(iter(find(bar, role="menu item", name=menu, showing=True)), None),
                     timeout, "the menu %r" % menu)
    entry = None
    for attempt in range(3):
        click(title)
        try:
            entry = wait_for(lambda: next(iter(find(title, role="menu item", name=item, showing=True)), None),
                             timeout / 3, "the menu item %r" % item)
            break
        except SessionError:
            if attempt == 2:
                raise
    click(entry)
