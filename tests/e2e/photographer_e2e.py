"""The whole program as a photographer uses it, in a real X server through the accessibility bus.

usage: xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" python3 photographer_e2e.py \
           OMBRELIX RAWFIXTURE OUTPUT_DIR
Exit 77 when a tool it needs is missing.
"""
import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

try:
    import pyatspi  # noqa: F401
except ImportError:
    print("SKIP: python3-pyatspi is not installed")
    sys.exit(77)
for tool in ("xdotool", "xwd", "convert", "xprop", "dcraw", "exiftool", "dbus-daemon"):
    if shutil.which(tool) is None:
        print("SKIP: %s is not installed" % tool)
        sys.exit(77)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop_session as ds  # noqa: E402

binary, rawfixture, outdir = sys.argv[1:4]
os.makedirs(outdir, exist_ok=True)
failures = []


def check(ok, what):
    print(("ok    " if ok else "FAIL  ") + what, flush=True)
    if not ok:
        failures.append(what)
    return ok


def make_fixtures(root):
    """Two subfolders: Dual Pixel CR2 and CR3, a single-frame file, an unsupported model, a damaged file."""
    a, b = os.path.join(root, "shoot-a"), os.path.join(root, "shoot-b")
    os.makedirs(a)
    os.makedirs(b)
    runs = [
        ["cr2", os.path.join(a, "IMG_0001.CR2"), "--seed", "1"],
        ["cr2", os.path.join(a, "IMG_0002.CR2"), "--frames", "1", "--seed", "2"],
        ["cr3", os.path.join(b, "IMG_0003.CR3"), "--seed", "3"],
        ["cr3", os.path.join(b, "IMG_0004.CR3"), "--model", "EOS M50", "--seed", "4"],
        ["cr2", os.path.join(b, "IMG_0005.CR2"), "--seed", "5"],
    ]
    for r in runs:
        subprocess.run([rawfixture] + r, check=True, capture_output=True)
    damaged = os.path.join(b, "IMG_0005.CR2")
    with open(damaged, "r+b") as f:
        f.truncate(200)
    with open(os.path.join(a, "notes.txt"), "w") as f:
        f.write("not a raw file\n")
    return {
        "IMG_0001.CR2": "DualPixel RAW",
        "IMG_0002.CR2": "Not DualPixelRaw",
        "IMG_0003.CR3": "DualPixel RAW",
        "IMG_0004.CR3": "Unsupported camera",
        "IMG_0005.CR2": "Error",
    }


def dngs(root):
    return sorted(os.path.relpath(p, root) for p in glob.glob(os.path.join(root, "**", "*.dng"), recursive=True)
                  + glob.glob(os.path.join(root, "**", "*.DNG"), recursive=True))


def exif(path, *tags):
    out = subprocess.run(["exiftool", "-j", "-n"] + ["-" + t for t in tags] + [path],
                         capture_output=True, text=True, check=True).stdout
    return json.loads(out)[0]


def dcraw_info(path):
    r = subprocess.run(["dcraw", "-i", "-v", path], capture_output=True, text=True)
    return r.returncode, r.stdout


def shot(title, name, min_w=200, min_h=100):
    try:
        wid = ds.window_id(title)
        time.sleep(0.5)
        path = os.path.join(outdir, name)
        w, h, colours = ds.screenshot(wid, path)
        check(w >= min_w and h >= min_h and colours >= 16,
              "screenshot %s is drawn (%dx%d, %d colours)" % (name, w, h, colours))
    except ds.SessionError as e:
        check(False, "screenshot %s: %s" % (name, e))


def table_of(app):
    tables = ds.find(app, role="table", showing=True)
    return tables[0] if tables else None


def rows_by_file(table):
    rows = ds.table_rows(table)
    out = {}
    for row in rows:
        for cell in row:
            if cell.upper().endswith((".CR2", ".CR3")):
                out[os.path.basename(cell)] = row
                break
    return out


def wait_result(app, timeout=120):
    def finished():
        for label in ds.find(app, role="label"):
            text = ds.text_of(label) or ""
            if "Conversion finished" in text:
                return text
        return None
    return ds.wait_for(finished, timeout, "the result line")


def main():
    work = tempfile.mkdtemp(prefix="ombrelix-e2e-")
    session = None
    proc = None
    try:
        root = os.path.join(work, "photos")
        os.makedirs(root)
        expected_states = make_fixtures(root)
        env = {"XDG_CONFIG_HOME": os.path.join(work, "config"), "HOME": work,
               "ASAN_OPTIONS": "detect_leaks=0"}
        session = ds.DesktopSession()
        proc = session.launch([binary, root], env=env, log_path=os.path.join(outdir, "e2e-program.log"))
        app = ds.application("Ombrelix", timeout=60)
        main_frame = ds.find_one(app, "frame", "Ombrelix")
        recurse = ds.find_one(app, "check box", "Recurse subfolders")
        if not ds.is_checked(recurse):
            ds.press(recurse)
        ds.wait_for(lambda: ds.is_checked(recurse), 5, "Recurse subfolders ticked")
        shot("Ombrelix", "e2e-main-window.png", 400, 300)

        # Pass 1: the defaults, both dual files converted beside their sources.
        ds.press(ds.find_one(app, "push button", "Analyze + Convert All"))
        table = ds.wait_for(lambda: table_of(app), 30, "the analysis table")
        result = wait_result(app)
        check("2 files processed" in result.replace("<b>", "").replace("</b>", "") or "2 file" in result,
              "result line counts two processed files: %r" % result)
        rows = rows_by_file(table)
        for name, state in expected_states.items():
            row = rows.get(name)
            check(row is not None and state in row, "row %s shows %r: %r" % (name, state, row))
        for name in ("IMG_0001.CR2", "IMG_0003.CR3"):
            row = rows.get(name) or []
            check(any(c.startswith("Done #2: ") for c in row), "row %s ends with Done #2: %r" % (name, row))
        written = dngs(root)
        check(len(written) == 2, "two DNGs written, beside their sources: %r" % written)
        expect_dirs = {"shoot-a": "IMG_0001", "shoot-b": "IMG_0003"}
        for rel in written:
            folder, fname = os.path.split(rel)
            check(folder in expect_dirs and fname.startswith(expect_dirs[folder]),
                  "%s lies beside its source and is named after it" % rel)
            path = os.path.join(root, rel)
            rc, info = dcraw_info(path)
            check(rc == 0 and "DNG Version: 1.4" in info, "dcraw reads %s as DNG 1.4" % rel)
            tags = exif(path, "DNGVersion", "Compression", "ExposureTime", "UniqueCameraModel")
            check(str(tags.get("DNGVersion", "")).startswith("1 4"), "%s DNGVersion %r" % (rel, tags.get("DNGVersion")))
        shot_title = None
        for frame in ds.find(app, role="frame") + ds.find(app, role="dialog"):
            if frame.name != "Ombrelix" and ds.find(frame, role="push button", name="Convert All"):
                shot_title = frame.name
        if shot_title:
            shot(shot_title, "e2e-analysis-finished.png", 400, 200)

        # Pass 2: preferences changed through the dialog, numbered names, ticked rows only.
        first_pass = set(written)
        prefs = [m for m in ds.find(app, role="menu item") if m.name.startswith("Preferences")]
        if check(bool(prefs), "a Preferences menu item"):
            ds.press(prefs[0])
            dialog = ds.wait_for(lambda: next((d for d in ds.find(app, role="dialog", showing=True)
                                               if ds.find(d, role="check box", name="Subtract black level")), None),
                                 15, "the preferences dialog")
            black = ds.find_one(dialog, "check box", "Subtract black level")
            if not ds.is_checked(black):
                ds.press(black)
            combos = ds.find(dialog, role="combo box")
            compression = next((c for c in combos if c.name == "compressed (lossless)"), None)
            if check(compression is not None, "the compression combo box"):
                compression.queryComponent().grabFocus()
                subprocess.run(["xdotool", "key", "Down"], check=True)
                ds.wait_for(lambda: compression.name == "uncompressed", 5, "uncompressed chosen")
            shot(dialog.name, "e2e-preferences.png", 200, 150)
            ds.press(ds.find_one(dialog, "push button", "OK"))
        exists = next((c for c in ds.find(app, role="combo box") if c.name == "Skip converting"), None)
        if check(exists is not None, "the existing-file combo box"):
            exists.queryComponent().grabFocus()
            subprocess.run(["xdotool", "key", "Down", "Down"], check=True)
            ds.wait_for(lambda: exists.name.startswith("Create -(1)"), 5, "Create -(1) chosen")

        # Untick IMG_0003 and convert only IMG_0001.
        ds.press(ds.find_one(app, "push button", "Analyze"))
        table = ds.wait_for(lambda: table_of(app), 30, "the analysis table")
        ds.wait_for(lambda: is_enabled_button(app, "Convert Selected"), 60, "the analysis to end")
        t = table.queryTable()
        ticked = 0
        for r in range(t.nRows):
            row_cells = [t.getAccessibleAt(r, c) for c in range(t.nColumns)]
            names = [c.name if c else "" for c in row_cells]
            if "IMG_0001.CR2" in names and row_cells[0] is not None:
                cell = row_cells[0]
                if not ds.is_checked(cell):
                    ds.press(cell)
                ticked += 1
        check(ticked == 1, "IMG_0001 ticked")
        ds.press(ds.find_one(app, "push button", "Convert Selected"))
        result = wait_result(app)
        second = set(dngs(root)) - first_pass
        check(len(second) == 1 and all("-(1)" in p and p.startswith("shoot-a") for p in second),
              "one numbered DNG beside IMG_0001: %r" % sorted(second))
        for rel in second:
            tags = exif(os.path.join(root, rel), "Compression", "BlackLevel")
            check(tags.get("Compression") == 1, "%s uncompressed (%r)" % (rel, tags.get("Compression")))
        for name in first_pass:
            check(os.path.exists(os.path.join(root, name)), "%s kept" % name)

        about = [m for m in ds.find(app, role="menu item") if m.name.startswith("About")]
        if about:
            ds.press(about[0])
            time.sleep(1)
            for d in ds.find(app, role="dialog", showing=True):
                shot(d.name, "e2e-about.png", 100, 100)
                buttons = ds.find(d, role="push button")
                if buttons:
                    ds.press(buttons[0])
    except ds.SessionError as e:
        check(False, str(e))
    finally:
        if proc is not None and proc.poll() is None:
            proc.terminate()
            try:
                proc.wait(30)
            except subprocess.TimeoutExpired:
                proc.kill()
        if session is not None:
            session.close()
        shutil.rmtree(work, ignore_errors=True)
    passed = "passed" if not failures else "failed"
    print("end to end %s: %d failed checks" % (passed, len(failures)))
    return 1 if failures else 0


def is_enabled_button(app, name):
    buttons = ds.find(app, role="push button", name=name, showing=True)
    return bool(buttons) and ds.is_enabled(buttons[0])


sys.exit(main())
