"""The Ombrelix windows as the accessibility bus shows them: finding them and the usual steps."""
import os
import re
import subprocess
import time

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
    def finished():
        return next((t for t in label_texts(window) if "Conversion finished" in t), None)
    return re.sub(r"<[^>]+>", "", ds.wait_for(finished, timeout, "the result line"))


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


def launch(session, binary, env, log_path, args=()):
    """Starts the program; returns its process, its accessible application and the main window."""
    proc = session.launch([binary] + list(args), env=env, log_path=log_path)
    app = ds.application("Ombrelix", timeout=60)
    main = top_level(app, "frame", lambda f: f.name == "Ombrelix", 30, "the main window")
    # Start-up is over once the splash has gone and the state is restored.
    time.sleep(1.0)
    return proc, app, main


def quit_program(app, proc, timeout=60):
    """Presses Quit; the exit status, or None when the program did not end in time (then killed)."""
    ds.press(button(app, "Quit"))
    try:
        return proc.wait(timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        return None
