"""The splash of the real program, started without arguments under a window manager: once the
window manager has taken in the main window, mapped after the splash, the splash lies above it
until it goes.

usage: xvfb-run -a -s "-screen 0 WxHx24 -noreset" with_window_manager.sh WM \
           python3 splash_e2e.py OMBRELIX RAWFIXTURE OUTPUT_DIR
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
from script_support import check, verdict  # noqa: E402

for tool in ("xprop", "xwininfo"):
    if shutil.which(tool) is None:
        print("SKIP: %s is not installed" % tool)
        sys.exit(77)

binary, _rawfixture, outdir = sys.argv[1:4]
os.makedirs(outdir, exist_ok=True)


def xprop(args):
    r = subprocess.run(["xprop"] + args, capture_output=True, text=True)
    return r.stdout if r.returncode == 0 else ""


def stacking():
    """The managed windows, bottom first, each (id, window types, viewable)."""
    ids = re.findall(r"0x[0-9a-f]+", xprop(["-root", "_NET_CLIENT_LIST_STACKING"]))
    out = []
    for win in ids:
        types = xprop(["-id", win, "_NET_WM_WINDOW_TYPE"])
        state = subprocess.run(["xwininfo", "-id", win], capture_output=True, text=True).stdout
        out.append((win, types, "IsViewable" in state))
    return out


def main():
    if not os.environ.get("OMBRELIX_TEST_WINDOW_MANAGER"):
        print("SKIP: needs a window manager (with_window_manager.sh)")
        return 77
    work = tempfile.mkdtemp(prefix="ombrelix-splash-")
    proc = None
    seen = []
    try:
        env = dict(os.environ)
        env.update({"XDG_CONFIG_HOME": os.path.join(work, "config"), "HOME": work, "ASAN_OPTIONS": "detect_leaks=0"})
        env.pop("QT_QPA_PLATFORM", None)
        with open(os.path.join(outdir, "e2e-splash.log"), "w") as log:
            proc = subprocess.Popen([binary], env=env, stdout=log, stderr=subprocess.STDOUT)
            # Every stacking while both windows are on the screen, until the splash has gone.
            deadline = time.monotonic() + 60
            splash_gone = False
            while time.monotonic() < deadline and not splash_gone:
                windows = stacking()
                splash = [i for i, (_, types, shown) in enumerate(windows) if "_SPLASH" in types and shown]
                main = [i for i, (_, types, shown) in enumerate(windows) if "_SPLASH" not in types and shown]
                if splash and main:
                    seen.append(splash[0] > main[0])
                elif seen and not splash:
                    splash_gone = True
                time.sleep(0.02)
        check(bool(seen), "the splash and the main window were seen on the screen together")
        # Read once the window manager has taken both in: the last look before the splash went.
        check(bool(seen) and seen[-1], "the splash lies above the main window until it goes (above in %d of %d looks)"
              % (sum(seen), len(seen)))
    finally:
        if proc is not None and proc.poll() is None:
            proc.terminate()
            try:
                proc.wait(30)
            except subprocess.TimeoutExpired:
                proc.kill()
        shutil.rmtree(work, ignore_errors=True)
    return verdict("splash under %s" % os.environ.get("OMBRELIX_TEST_WINDOW_MANAGER"))


sys.exit(main())
