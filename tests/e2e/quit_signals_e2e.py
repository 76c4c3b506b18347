"""SIGTERM, SIGINT and SIGHUP quit the real program during a run as "Quit" does: the running jobs
end, the program exits cleanly and no temporary file is left.

usage: xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" python3 quit_signals_e2e.py \
           OMBRELIX RAWFIXTURE OUTPUT_DIR
The program writes through named temporaries (as on a FAT card) and raises the signal at itself
when its first DNG is part written, so the signal always comes during a write. Exit 77 when a
tool it needs is missing.
"""
import glob
import os
import shutil
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from script_support import check, require, verdict  # noqa: E402

require(("xprop", "dbus-daemon"))
import desktop_session as ds  # noqa: E402
from ombrelix_window import button, launch  # noqa: E402

binary, rawfixture, outdir = sys.argv[1:4]
os.makedirs(outdir, exist_ok=True)
FILES = 16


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


def main():
    work = tempfile.mkdtemp(prefix="ombrelix-quit-")
    session = None
    try:
        session = ds.DesktopSession()
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            run_with(session, work, sig)
    except ds.SessionError as e:
        check(False, str(e))
    finally:
        if session is not None:
            session.close()
        shutil.rmtree(work, ignore_errors=True)
    return verdict("quit on signals")


sys.exit(main())
