"""The Ombrelix windows as the accessibility bus shows them: finding them and the usual steps."""
import os
import subprocess

import pyatspi

import desktop_session as ds


def top_level(app, role, predicate, timeout=20, what="a window"):
    def find():
        for i in range(app.childCount):
            c = app.getChildAtIndex(i)
            try:
                if c is not None and c.getRoleName() == role and c.getState().contains(pyatspi.STATE_SHOWING) \
                        and predicate(c):
                    return c
            except Exception:
                pass
        return None
    return ds.wait_for(find, timeout, what)


def analysis_window(app, timeout=30):
    return top_level(app, "dialog", lambda d: bool(ds.find(d, role="push button", name="Convert All")),
                     timeout, "the analysis window")


def table_in(window):
    return ds.wait_for(lambda: (ds.find(window, role="table") or [None])[0], 10, "the analysis table")


def rows_by_file(table):
    out = {}
    for row in ds.table_rows(table):
        for cell in row:
            if cell.upper().endswith((".CR2", ".CR3")):
                out[os.path.basename(cell)] = row
                break
    return out


def label_texts(window):
    texts = []
    for label in ds.find(window, role="label"):
        try:
            texts.append(ds.text_of(label) or "")
        except Exception:
            pass
    return texts


def wait_result(window, timeout=180):
    """The result line as the window shows it. The bus gives a label's rich text as the label
    lays it out: without its markup, white space folded as drawn, a line break as a new line; a
    line that wraps to fit the screen has no break in it. Only a no-break space reads as a space."""
    def finished():
        return next((t for t in label_texts(window) if "Conversion finished" in t), None)
    return ds.wait_for(finished, timeout, "the result line")


def button(window, name):
    return ds.find_one(window, "push button", name)


def wait_enabled(window, name, timeout=60):
    return ds.wait_for(lambda: next((b for b in ds.find(window, role="push button", name=name)
                                     if ds.is_enabled(b)), None), timeout, "%r enabled" % name)


def choose_input_folder(app, folder):
    """The photographer's way: "Select input folder", type the path, "Choose"."""
    ds.press(button(app, "Select input folder"))
    dialog = top_level(app, "dialog", lambda d: d.name == "Select Input folder", 20, "the folder dialog")
    edit = next(e for e in ds.find(dialog, role="text") if e.name == "Directory:")
    ds.set_text(edit, folder)
    ds.press(button(dialog, "Choose"))
    ds.wait_for(lambda: any(folder in t for t in label_texts(app)), 10, "the input folder shown")


class WriteHold:
    """The test build's write hold: the nth time an output stream of the program reaches stage
    (opened, written, synced, named), that stream waits there until the test lets it go."""
    holds = []

    def __init__(self, folder, stage, n):
        self.path = os.path.join(folder, "hold-%d-%s-%d" % (len(WriteHold.holds), stage, n))
        self.env = {"OMBRELIX_TEST_WRITE_HOLD": "%s/%d:%s" % (stage, n, self.path)}
        WriteHold.holds.append(self)

    def wait_held(self, what, timeout=120):
        ds.wait_for(lambda: os.path.exists(self.path + ".held"), timeout, what)

    def holding(self):
        return os.path.exists(self.path + ".held") and not os.path.exists(self.path)

    def release(self):
        open(self.path, "a").close()

    @staticmethod
    def release_all():
        for hold in WriteHold.holds:
            hold.release()


def launch(session, binary, env, log_path, args=()):
    """Starts the program; returns its process, its accessible application and the main window."""
    proc = session.launch([binary] + list(args), env=env, log_path=log_path)
    app = ds.application("Ombrelix", timeout=60)
    main = top_level(app, "frame", lambda f: f.name == "Ombrelix", 30, "the main window")
    # Start-up is over once the splash (an untitled dialog) has gone, a moment after the state is
    # restored; a program started on files or a folder shows none.
    ds.wait_for(lambda: not splash_showing(app), 30, "the end of the splash")
    return proc, app, main


def splash_showing(app):
    for i in range(app.childCount):
        c = app.getChildAtIndex(i)
        try:
            if c is not None and c.getRoleName() == "dialog" and not c.name \
                    and c.getState().contains(pyatspi.STATE_SHOWING):
                return True
        except Exception:
            pass
    return False


def quit_program(app, proc, timeout=60, pressed=None):
    """Presses Quit; once the main window has left the screen, calls pressed if given. The exit
    status, or None when the program did not end in time (then killed)."""
    main = ds.window_of(top_level(app, "frame", lambda f: f.name == "Ombrelix", 10, "the main window"))
    ds.press(button(app, "Quit"))
    if pressed:
        ds.wait_for(lambda: not ds.is_viewable(main), timeout, "the main window closed")
        pressed()
    try:
        return proc.wait(timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        return None


def end_program(proc):
    """Ends the program if it still runs: terminated, then killed after 30 s."""
    if proc is None or proc.poll() is not None:
        return
    proc.terminate()
    try:
        proc.wait(30)
    except subprocess.TimeoutExpired:
        proc.kill()


def columns_out_of_view(window):
    """The columns of the analysis window's table that do not lie wholly inside the table's view,
    as (title, x, width) with the view's (x, width) last; none where the window is as wide as the
    screen (the table scrolls there)."""
    table = table_in(window)
    tx, _, tw, _ = ds.extents(table)
    t = table.queryTable()
    out = []
    for c in range(t.nColumns):
        header = t.getColumnHeader(c)
        if header is None:
            continue
        x, _, w, _ = ds.extents(header)
        if x < tx or x + w > tx + tw:
            out.append((header.name, x, w))
    return out + [("view", tx, tw)] if out else []
