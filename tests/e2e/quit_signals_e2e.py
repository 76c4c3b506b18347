"""SIGTERM, SIGINT and SIGHUP quit the real program as "Quit" does: during a run the running jobs
end, the program exits cleanly and no temporary file is left; with a modal dialog open the
program exits and keeps its window state; during a folder scan the scan stops and no analysis
follows.

usage: xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" python3 quit_signals_e2e.py \
           OMBRELIX RAWFIXTURE OUTPUT_DIR
During a run the program writes through named temporaries (as on a FAT card) and raises the
signal at itself when its first DNG is part written, so the signal always comes during a write.
The other signals are sent once the dialog is seen on the accessibility bus; the test build's
switch holds the folder scan, so it lasts until the program ends. Exit 77
when a tool it needs is missing.
"""
import glob
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from script_support import check, require, verdict  # noqa: E402

require(("xprop", "dbus-daemon"))
import desktop_session as ds  # noqa: E402
from ombrelix_window import analysis_window, button, launch, top_level  # noqa: E402

binary, rawfixture, outdir = sys.argv[1:4]
os.makedirs(outdir, exist_ok=True)
FILES = 16
# The scanned tree: folders of empty raw files, whose scan the test build's switch holds until the
# program ends; the program is given EXIT_S to exit once the signal is sent.
SCAN_FOLDERS = 4
SCAN_FILES = 10
EXIT_S = 15


def names(folder, pattern):
    return sorted(os.path.basename(p) for p in glob.glob(os.path.join(folder, pattern)))


def complete_dng(path):
    """A TIFF header whose first IFD lies inside the file, and dcraw's word where it is there."""
    with open(path, "rb") as f:
        head = f.read(8)
    size = os.path.getsize(path)
    if len(head) < 8 or head[:4] not in (b"II*\0", b"MM\0*"):
        return False
    order = "little" if head[:2] == b"II" else "big"
    if not 8 <= int.from_bytes(head[4:8], order) < size:
        return False
    if shutil.which("dcraw"):
        return subprocess.run(["dcraw", "-i", path], capture_output=True).returncode == 0
    return True


def run_with(session, work, sig):
    name = signal.Signals(sig).name
    folder = os.path.join(work, name)
    os.makedirs(folder)
    first = os.path.join(folder, "IMG_0000.CR2")
    subprocess.run([rawfixture, "cr2", first, "--seed", "7"], check=True, capture_output=True)
    for i in range(1, FILES):
        shutil.copyfile(first, os.path.join(folder, "IMG_%04d.CR2" % i))
    env = {"XDG_CONFIG_HOME": os.path.join(work, "config-" + name), "HOME": work,
           "ASAN_OPTIONS": "detect_leaks=0",
           "OMBRELIX_TEST_NO_TMPFILE": "1", "OMBRELIX_TEST_WRITE_SIGNAL": "written/1:%d" % sig}
    proc, app, main = launch(session, binary, env, os.path.join(outdir, "quit-%s.log" % name), [folder])
    try:
        ds.press(button(main, "Analyze + Convert All"))
        rc = proc.wait(120)
    except subprocess.TimeoutExpired:
        proc.kill()
        rc = None
    check(rc == 0, "%s during a write: the program exits cleanly (%r)" % (name, rc))
    written = names(folder, "*.dng") + names(folder, "*.DNG")
    check(1 <= len(written) < FILES, "%s stopped the run: %d of %d written" % (name, len(written), FILES))
    temps = names(folder, ".*.tmp") + names(folder, "*.tmp")
    check(temps == [], "%s left no temporary file: %r" % (name, temps))
    broken = [w for w in written if not complete_dng(os.path.join(folder, w))]
    check(broken == [], "%s left every DNG complete: %r broken" % (name, broken))


def settings_file(config):
    return os.path.join(config, "Korvel LLC", "Ombrelix.conf")


def store_settings(config, lines):
    os.makedirs(os.path.dirname(settings_file(config)), exist_ok=True)
    with open(settings_file(config), "w") as f:
        f.write("[General]\n" + "".join(line + "\n" for line in lines))


def wait_exit(proc, timeout, watch=None):
    """The exit status, or None when the program did not end in time (then killed); watch() runs
    between polls while the program lives."""
    deadline = time.monotonic() + timeout
    while proc.poll() is None and time.monotonic() < deadline:
        if watch:
            watch()
        time.sleep(0.05)
    if proc.poll() is None:
        proc.kill()
        proc.wait()
        return None
    return proc.returncode


def screenshot_of(acc, name):
    try:
        ds.screenshot(ds.window_of(acc), os.path.join(outdir, name))
    except ds.SessionError as e:
        check(False, "screenshot %s: %s" % (name, e))


def run_with_modal(session, work, sig):
    """The signal while the modal preferences dialog runs its own event loop."""
    name = signal.Signals(sig).name
    folder = os.path.join(work, "modal-" + name)
    os.makedirs(folder)
    config = os.path.join(work, "config-modal-" + name)
    env = {"XDG_CONFIG_HOME": config, "HOME": work, "ASAN_OPTIONS": "detect_leaks=0"}
    proc, app, main = launch(session, binary, env, os.path.join(outdir, "quit-modal-%s.log" % name), [folder])
    try:
        ds.menu_item(app, "File", "Preferences")
        dialog = top_level(app, "dialog", lambda d: bool(ds.find(d, role="check box", name="Subtract black level")),
                           15, "the preferences dialog")
        screenshot_of(dialog, "quit-modal-%s.png" % name)
        os.kill(proc.pid, sig)
    except ds.SessionError as e:
        check(False, "%s with a modal dialog: %s" % (name, e))
    rc = wait_exit(proc, EXIT_S)
    check(rc == 0, "%s with the preferences dialog open: the program exits cleanly (%r)" % (name, rc))
    stored = open(settings_file(config)).read() if os.path.exists(settings_file(config)) else ""
    check("MainWinGeometry" in stored and "InputFolder" in stored,
          "%s with a modal dialog open: the window state is kept" % name)


def scan_tree(work):
    root = os.path.join(work, "card")
    for d in range(SCAN_FOLDERS):
        sub = os.path.join(root, "%05d" % d)
        os.makedirs(sub)
        for f in range(SCAN_FILES):
            open(os.path.join(sub, "IMG_%04d.CR2" % f), "wb").close()
    return root


def run_during_scan(session, work, sig, root):
    """The signal while "Fetching files from subfolder(s)" shows: the scan stops, no analysis."""
    name = signal.Signals(sig).name
    config = os.path.join(work, "config-scan-" + name)
    store_settings(config, ["recurseFolders=true"])
    env = {"XDG_CONFIG_HOME": config, "HOME": work, "ASAN_OPTIONS": "detect_leaks=0",
           "OMBRELIX_TEST_SCAN_HOLD": os.path.join(work, "scan-never-released")}
    proc, app, main = launch(session, binary, env, os.path.join(outdir, "quit-scan-%s.log" % name), [root])
    analysed = []

    def watch():
        try:
            if analysis_window(app, timeout=0.01):
                analysed.append(True)
        except Exception:
            pass
    try:
        ds.press(button(main, "Analyze"))
        dialog = top_level(app, "dialog", lambda d: d.name == "Fetching files from subfolder(s)", 60,
                           "the folder-scan dialog")
        screenshot_of(dialog, "quit-scan-%s.png" % name)
        os.kill(proc.pid, sig)
        sent = time.monotonic()
    except ds.SessionError as e:
        check(False, "%s during a scan: %s" % (name, e))
        sent = time.monotonic()
    rc = wait_exit(proc, EXIT_S, watch)
    check(rc == 0, "%s during a folder scan: the program exits cleanly in time (%r after %.1f s)"
          % (name, rc, time.monotonic() - sent))
    check(not analysed, "%s during a folder scan: no analysis window followed" % name)


def main():
    work = tempfile.mkdtemp(prefix="ombrelix-quit-")
    session = None
    try:
        session = ds.DesktopSession()
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            run_with(session, work, sig)
        run_with_modal(session, work, signal.SIGTERM)
        run_during_scan(session, work, signal.SIGINT, scan_tree(work))
    except ds.SessionError as e:
        check(False, str(e))
    finally:
        if session is not None:
            session.close()
        shutil.rmtree(work, ignore_errors=True)
    return verdict("quit on signals")


sys.exit(main())
