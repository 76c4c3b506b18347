"""The whole program as a photographer uses it, in a real X server through the accessibility bus.

usage: xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" python3 photographer_e2e.py \
           OMBRELIX RAWFIXTURE OUTPUT_DIR
Screenshots and the program's log go to OUTPUT_DIR. Exit 77 when a tool it needs is missing.
OMBRELIX_E2E_KEEP=1 keeps the work folder (fixtures, output, settings) for a look afterwards.
"""
import glob
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from script_support import check, require, verdict  # noqa: E402

require(("xdotool", "xwd", "convert", "identify", "xprop", "dcraw", "exiftool", "dbus-daemon"))
import pyatspi  # noqa: E402
import desktop_session as ds  # noqa: E402
from ombrelix_window import (WriteHold, analysis_window, button, choose_input_folder, label_texts,  # noqa: E402
                            end_program, launch, quit_program, rows_by_file, table_in, top_level, wait_enabled, wait_result)

binary, rawfixture, outdir = sys.argv[1:4]
os.makedirs(outdir, exist_ok=True)

DUAL = ("IMG_0001.CR2", "IMG_0003.CR3")
STATES = {
    "IMG_0001.CR2": "DualPixel RAW",
    "IMG_0002.CR2": "Not DualPixelRaw",
    "IMG_0003.CR3": "DualPixel RAW",
    "IMG_0004.CR3": "Unsupported camera",
    "IMG_0005.CR2": "Error",
}
# A run with one worker and a job held in its write: the files after it are still queued when
# the test closes the window or quits.
LONG_RUN_FILES = 6


def fixture(args):
    subprocess.run([rawfixture] + args, check=True, capture_output=True)


def make_fixtures(root):
    """Two subfolders: Dual Pixel CR2 and CR3, a single-frame file, an unsupported model, a damaged
    file and a file that is no raw file at all."""
    a, b = os.path.join(root, "shoot-a"), os.path.join(root, "shoot-b")
    os.makedirs(a)
    os.makedirs(b)
    fixture(["cr2", os.path.join(a, "IMG_0001.CR2"), "--seed", "1"])
    fixture(["cr2", os.path.join(a, "IMG_0002.CR2"), "--frames", "1", "--seed", "2"])
    fixture(["cr3", os.path.join(b, "IMG_0003.CR3"), "--seed", "3"])
    fixture(["cr3", os.path.join(b, "IMG_0004.CR3"), "--model", "EOS M50", "--seed", "4"])
    damaged = os.path.join(b, "IMG_0005.CR2")
    fixture(["cr2", damaged, "--seed", "5"])
    with open(damaged, "r+b") as f:
        f.truncate(200)
    with open(os.path.join(a, "notes.txt"), "w") as f:
        f.write("not a raw file\n")


def make_long_run(root):
    os.makedirs(root)
    first = os.path.join(root, "LONG_0000.CR2")
    fixture(["cr2", first, "--seed", "100"])
    for i in range(1, LONG_RUN_FILES):
        shutil.copyfile(first, os.path.join(root, "LONG_%04d.CR2" % i))


def files_below(root, patterns):
    found = set()
    for pattern in patterns:
        found.update(glob.glob(os.path.join(root, "**", pattern), recursive=True))
    return sorted(os.path.relpath(p, root) for p in found)


def dngs(root):
    return files_below(root, ("*.dng", "*.DNG"))


def exif(path, *tags):
    out = subprocess.run(["exiftool", "-j", "-n"] + ["-" + t for t in tags] + [path],
                         capture_output=True, text=True, check=True).stdout
    return json.loads(out)[0]


def exif_validate(path):
    out = subprocess.run(["exiftool", "-j", "-m", "-validate", path], capture_output=True, text=True, check=True).stdout
    return json.loads(out)[0].get("Validate")


def raw_ifd_tags(path):
    """The tags of the IFD that holds the raw frame (SubfileType 0), without group names."""
    out = subprocess.run(["exiftool", "-j", "-n", "-a", "-G1", "-SubfileType", "-Compression", "-BlackLevel",
                          "-WhiteLevel", path], capture_output=True, text=True, check=True).stdout
    groups = {}
    for key, value in json.loads(out)[0].items():
        if ":" in key:
            group, tag = key.split(":", 1)
            groups.setdefault(group, {})[tag] = value
    return next((g for g in groups.values() if g.get("SubfileType") == 0), {})


def dcraw_info(path):
    r = subprocess.run(["dcraw", "-i", "-v", path], capture_output=True, text=True)
    return r.returncode, r.stdout


def dcraw_field(info, name):
    m = re.search(r"^%s: (.*)$" % re.escape(name), info, re.M)
    return m.group(1).strip() if m else None


def check_dng(path, rel, compression):
    """A complete DNG 1.4 that dcraw decodes and exiftool validates, with one raw frame."""
    rc, info = dcraw_info(path)
    check(rc == 0 and dcraw_field(info, "DNG Version") == "1.4.0.0",
          "dcraw reads %s as DNG 1.4 (%s)" % (rel, dcraw_field(info, "DNG Version")))
    check(dcraw_field(info, "Number of raw images") in (None, "1"),
          "%s holds one raw frame (%s)" % (rel, dcraw_field(info, "Number of raw images")))
    r = subprocess.run(["dcraw", "-D", "-4", "-c", path], capture_output=True)
    check(r.returncode == 0 and r.stdout.startswith(b"P5"), "dcraw decodes the raw data of %s" % rel)
    tags = exif(path, "Validate", "DNGVersion", "Make")
    # -m: large arrays (profile tables) are decoded and checked too, not reported as skipped.
    tags["Validate"] = exif_validate(path)
    check(str(tags.get("DNGVersion", "")).startswith("1 4 0 0"), "%s DNGVersion %r" % (rel, tags.get("DNGVersion")))
    check(tags.get("Validate") == "OK", "exiftool validates %s: %r" % (rel, tags.get("Validate")))
    check(tags.get("Make") == "Canon", "%s Make %r" % (rel, tags.get("Make")))
    raw_compression = raw_ifd_tags(path).get("Compression")
    check(raw_compression == compression, "%s raw compression %r (want %r)" % (rel, raw_compression, compression))
    return info


def shot(acc, name, min_w=150, min_h=100):
    """Saves a screenshot of a top-level window and checks that it is drawn at the widget's size."""
    try:
        time.sleep(0.4)
        path = os.path.join(outdir, name)
        w, h, colours = ds.screenshot(ds.window_of(acc), path)
        _, _, aw, ah = ds.extents(acc)
        check(w >= min_w and h >= min_h and colours >= 16 and (w, h) == (aw, ah),
              "screenshot %s is drawn (%dx%d, widget %dx%d, %d colours)" % (name, w, h, aw, ah, colours))
    except ds.SessionError as e:
        check(False, "screenshot %s: %s" % (name, e))


def set_preferences(app, threads=None, uncompressed=None, subtract_black=None, screenshot=None):
    ds.menu_item(app, "File", "Preferences")
    dialog = top_level(app, "dialog", lambda d: bool(ds.find(d, role="check box", name="Subtract black level")),
                       15, "the preferences dialog")
    if subtract_black is not None:
        black = ds.find_one(dialog, "check box", "Subtract black level")
        if ds.is_checked(black) != subtract_black:
            ds.press(black)
        ds.wait_for(lambda: ds.is_checked(black) == subtract_black, 5, "Subtract black level set")
    if uncompressed is not None:
        combo = next(c for c in ds.find(dialog, role="combo box")
                     if c.name in ("compressed (lossless)", "uncompressed"))
        ds.choose_item(combo, "uncompressed" if uncompressed else "compressed (lossless)")
    if threads is not None:
        spin = next(s for s in ds.find(dialog, role="spin button"))
        spin.queryValue().currentValue = float(threads)
        ds.wait_for(lambda: int(spin.queryValue().currentValue) == threads, 5, "threads set")
    if screenshot:
        shot(dialog, screenshot, 200, 150)
    ds.press(button(dialog, "OK"))
    ds.wait_for(lambda: not dialog.getState().contains(pyatspi.STATE_SHOWING), 10, "the dialog closed")


def converted(result, files, written):
    """Whether a result line, all of it as shown, counts that many files processed and written,
    with no skip or error."""
    return re.fullmatch(r"Conversion finished: %d file%s processed in \d+(\.\d+)? sec, %d written, 0 skipped, 0 errors"
                        % (files, "" if files == 1 else "s", written), result) is not None


def first_pass(app, main, root):
    """Defaults: the second frame of each Dual Pixel file, beside its source, named after it."""
    ds.press(button(main, "Analyze + Convert All"))
    window = analysis_window(app)
    result = wait_result(window)
    check(converted(result, 2, 2), "pass 1 result line: %r" % result)
    rows = rows_by_file(table_in(window))
    check(sorted(rows) == sorted(STATES), "pass 1 lists the five raw files: %r" % sorted(rows))
    for name, state in STATES.items():
        row = rows.get(name) or []
        check(state in row, "row %s shows %r: %r" % (name, state, row))
        done = [c for c in row if c.startswith("Done #")]
        want = ["Done #2: %s-2.dng" % name[:-4]] if name in DUAL else []
        check(done == want, "row %s message %r (want %r)" % (name, done, want))
    written = dngs(root)
    want = ["shoot-a/IMG_0001-2.dng", "shoot-b/IMG_0003-2.dng"]
    check(written == want, "pass 1 writes %r: %r" % (want, written))
    for rel in written:
        check_dng(os.path.join(root, rel), rel, 7)
    shot(window, "e2e-analysis-finished.png", 400, 200)
    return window, written


def second_pass(app, main, window, root, earlier):
    """Uncompressed, black subtracted, numbered names; only the ticked row."""
    ds.press(button(window, "Close"))
    ds.wait_for(lambda: not window.getState().contains(pyatspi.STATE_SHOWING), 10, "the analysis window closed")
    set_preferences(app, uncompressed=True, subtract_black=True, screenshot="e2e-preferences.png")
    exists = next((c for c in ds.find(main, role="combo box") if c.name == "Skip converting"), None)
    if check(exists is not None, "the existing-file combo box"):
        ds.choose_item(exists, "Create -(1).dng file")

    ds.press(button(main, "Analyze"))
    window = analysis_window(app)
    wait_enabled(window, "Convert All")
    table = table_in(window)
    t = table.queryTable()
    ticked = []
    for r in range(t.nRows):
        names = [(t.getAccessibleAt(r, c).name if t.getAccessibleAt(r, c) else "") for c in range(t.nColumns)]
        if "IMG_0001.CR2" in names:
            tick = t.getAccessibleAt(r, 0)
            if not ds.is_checked(tick):
                ds.click(tick)
            ds.wait_for(lambda: ds.is_checked(tick), 5, "IMG_0001 ticked")
            ticked.append(r)
    check(len(ticked) == 1, "IMG_0001 ticked")
    ds.press(wait_enabled(window, "Convert Selected", 10))
    result = wait_result(window)
    check(converted(result, 1, 1), "pass 2 result line: %r" % result)
    rows = rows_by_file(table)
    for name in STATES:
        done = [c for c in rows.get(name, []) if c.startswith("Done #")]
        want = ["Done #2: IMG_0001-2-(1).dng"] if name == "IMG_0001.CR2" else []
        check(done == want, "pass 2 row %s message %r (want %r)" % (name, done, want))
    new = sorted(set(dngs(root)) - set(earlier))
    check(new == ["shoot-a/IMG_0001-2-(1).dng"], "pass 2 writes one numbered DNG beside IMG_0001: %r" % new)
    for rel in new:
        path = os.path.join(root, rel)
        check_dng(path, rel, 1)
        levels = raw_ifd_tags(path)
        first = raw_ifd_tags(os.path.join(root, earlier[0]))
        black = levels.get("BlackLevel")
        check(black in (0, "0 0 0 0", "0") or (isinstance(black, str) and set(black.split()) == {"0"}),
              "%s black level subtracted (%r; pass 1 %r)" % (rel, black, first.get("BlackLevel")))
    for rel in earlier:
        check(os.path.exists(os.path.join(root, rel)), "%s kept" % rel)
    return window


def about_box(app):
    """Help > About: the program's name and version, closed with its OK button."""
    ds.menu_item(app, "Help", "About")
    dialog = top_level(app, "dialog", lambda d: bool(ds.find(d, role="push button", name="OK", showing=True))
                       and any("Ombrelix" in t for t in label_texts(d)), 15, "the About box")
    check(any(re.search(r"\d+\.\d+", t) for t in label_texts(dialog)),
          "the About box shows a version: %r" % label_texts(dialog))
    shot(dialog, "e2e-about.png", 100, 80)
    ds.press(button(dialog, "OK"))
    ds.wait_for(lambda: not dialog.getState().contains(pyatspi.STATE_SHOWING), 10, "the About box closed")


def partial_files(root):
    return files_below(root, ("*.tmp", ".*.tmp"))


def long_run(app, main, folder, hold, what):
    """A run that is still going: one worker, its job held in its write."""
    choose_input_folder(app, folder)
    ds.press(button(main, "Analyze + Convert All"))
    window = analysis_window(app)
    hold.wait_held(what)
    return window


def complete_dngs(folder, rels):
    for rel in rels:
        rc, info = dcraw_info(os.path.join(folder, rel))
        check(rc == 0 and dcraw_field(info, "DNG Version") == "1.4.0.0", "%s complete" % rel)


def close_during_run(app, main, folder, hold):
    """Closing the analysis window while the second job runs: the queue is dropped, the running
    job ends, nothing half-written."""
    before = set(dngs(folder))
    window = long_run(app, main, folder, hold, "the second job of the long run in its write")
    new = lambda: sorted(set(dngs(folder)) - before)  # noqa: E731
    check(len(new()) == 1, "the first job of the long run is done: %r" % new())
    shot(window, "e2e-analysis-running.png", 400, 200)
    check(not any("Conversion finished" in t for t in label_texts(window)), "the run is still going")
    ds.press(button(window, "Close"))
    ds.wait_for(lambda: not window.getState().contains(pyatspi.STATE_SHOWING), 10, "the analysis window closed")
    hold.release()
    ds.wait_for(lambda: len(new()) == 2 and partial_files(folder) == [], 120, "the running job's DNG")
    settled = new()
    # With one worker the next job would start at once: the folder stays as it is.
    late = differs_within(new, settled, 3)
    check(late is None, "no DNG written after the running job: %r" % late)
    check(len(settled) == 2, "closing the window stopped the run (%d of %d written)" % (len(settled), LONG_RUN_FILES))
    check(partial_files(folder) == [], "no partial file left: %r" % partial_files(folder))
    complete_dngs(folder, settled)


def quit_during_run(app, main, proc, folder, hold):
    """Quitting the program while the first job runs: that job ends, the program exits."""
    before = set(dngs(folder))
    long_run(app, main, folder, hold, "the first job of the long run in its write")
    rc = quit_program(app, proc, pressed=hold.release)
    check(rc is not None, "the program ends within a minute of Quit")
    check(rc == 0, "the program exits cleanly after Quit during a run (%r)" % rc)
    new = sorted(set(dngs(folder)) - before)
    check(len(new) == 1, "quitting stopped the run (%d of %d written)" % (len(new), LONG_RUN_FILES))
    check(partial_files(folder) == [], "no partial file left after Quit: %r" % partial_files(folder))
    complete_dngs(folder, new)


def showing_buttons(window, *names):
    return [n for n in names if ds.find(window, role="push button", name=n, showing=True)]


def differs_within(read, expected, seconds):
    """Reads a value again and again for a while; the first one that is not expected, or None. A
    late event the test must not see (a DNG of a dropped job, the end report of a closed run)
    would show there."""
    deadline = time.monotonic() + seconds
    while True:
        value = read()
        if value != expected:
            return value
        if time.monotonic() >= deadline:
            return None
        time.sleep(0.1)


def close_then_analyse(app, main, folder, hold):
    """Convert, close during a second run, analyse at once: the new analysis shows its own state,
    not the closed run's, and its "Convert All" runs to its end. At least two workers: the new
    analysis reads the file on a free worker while the closed run's job waits in its write."""
    choose_input_folder(app, folder)
    ds.press(button(main, "Analyze + Convert All"))
    window = analysis_window(app)
    result = wait_result(window)
    check(converted(result, 1, 1), "first run result line: %r" % result)
    before = set(dngs(folder))

    ds.press(wait_enabled(window, "Convert All", 10))
    hold.wait_held("the second run's job in its write")
    ds.wait_for(lambda: showing_buttons(window, "Pause"), 10, "the second run")
    ds.press(button(window, "Close"))
    ds.wait_for(lambda: not window.getState().contains(pyatspi.STATE_SHOWING), 10, "the analysis window closed")
    ds.press(button(main, "Analyze"))
    window = analysis_window(app)
    summary = ds.wait_for(lambda: next((t for t in label_texts(window) if "DualPixel RAW file" in t), None), 120,
                          "the analysis summary")
    check(hold.holding() and not (set(dngs(folder)) - before), "the closed run's job still runs after the analysis")
    check(showing_buttons(window, "Pause", "Pausing", "Resume") == [], "no Pause or Resume during the new analysis")
    shot(window, "e2e-analysis-beside-closed-run.png", 400, 200)
    # The closed run's job ends; its end must not reach this analysis.
    hold.release()
    ds.wait_for(lambda: len(set(dngs(folder)) - before) == 1 and partial_files(folder) == [], 120, "the closed job")
    late = differs_within(lambda: [t for t in label_texts(window) if "Conversion finished" in t], [], 2)
    check(late is None, "no result line of the closed run: %r" % late)
    texts = label_texts(window)
    check(re.search(r"1 files processed in [\d.]+ sec, 1 DualPixel RAW file found", summary) is not None
          and summary in texts, "the analysis summary stays: %r" % summary)
    check(showing_buttons(window, "Pause", "Pausing", "Resume") == [], "no Pause or Resume after the closed job")
    check(ds.is_enabled(button(window, "Convert All")), "Convert All enabled for the analysed row")
    shot(window, "e2e-analysis-after-closed-run.png", 400, 200)

    written = set(dngs(folder))
    ds.press(button(window, "Convert All"))
    result = wait_result(window)
    check(converted(result, 1, 1), "run after the closed one: %r" % result)
    new = set(dngs(folder)) - written
    check(len(new) == 1, "the run after the closed one writes its DNG: %r" % sorted(new))
    for rel in new:
        rc, info = dcraw_info(os.path.join(folder, rel))
        check(rc == 0 and dcraw_field(info, "DNG Version") == "1.4.0.0", "%s complete" % rel)
    check(showing_buttons(window, "Pause", "Pausing", "Resume") == [], "no Pause or Resume after the run")
    check(partial_files(folder) == [], "no partial file left: %r" % partial_files(folder))
    shot(window, "e2e-run-after-closed-run.png", 400, 200)
    ds.press(button(window, "Close"))
    ds.wait_for(lambda: not window.getState().contains(pyatspi.STATE_SHOWING), 10, "the analysis window closed")


def restored_state(app, main, folder):
    texts = label_texts(main)
    check(any(folder in t for t in texts), "the input folder is restored: %r" % [t for t in texts if "/" in t])
    check(ds.is_checked(ds.find_one(main, "check box", "Recurse subfolders")), "Recurse subfolders restored")
    combos = [c.name for c in ds.find(main, role="combo box")]
    check("Create -(1).dng file" in combos, "the existing-file choice restored: %r" % combos)


def main():
    work = tempfile.mkdtemp(prefix="ombrelix-e2e-")
    session = None
    proc = None
    try:
        root = os.path.join(work, "photos")
        os.makedirs(root)
        make_fixtures(root)
        long_folder = os.path.join(work, "long-run")
        make_long_run(long_folder)
        closed_folder = os.path.join(work, "closed-run")
        os.makedirs(closed_folder)
        fixture(["cr2", os.path.join(closed_folder, "IMG_0000.CR2"), "--seed", "200"])
        sources = set(files_below(root, ("*",)))
        env = {"XDG_CONFIG_HOME": os.path.join(work, "config"), "HOME": work,
               "ASAN_OPTIONS": "detect_leaks=0"}
        session = ds.DesktopSession()
        # Started on a folder, as from a file manager or a shell.
        log = lambda name: os.path.join(outdir, "e2e-program-%s.log" % name)  # noqa: E731
        proc, app, main = launch(session, binary, env, log("passes"), [root])
        ds.wait_for(lambda: any(root in t for t in label_texts(main)), 30, "the folder named on the command line as the input")
        recurse = ds.find_one(main, "check box", "Recurse subfolders")
        if not ds.is_checked(recurse):
            ds.press(recurse)
        ds.wait_for(lambda: ds.is_checked(recurse), 5, "Recurse subfolders ticked")
        shot(main, "e2e-main-window.png", 400, 300)

        window, written = first_pass(app, main, root)
        window = second_pass(app, main, window, root, written)
        others = set(files_below(root, ("*",))) - sources - set(dngs(root))
        check(not others, "nothing else written: %r" % sorted(others))
        ds.press(button(window, "Close"))
        about_box(app)
        check(quit_program(app, proc) == 0, "the program quits cleanly")

        # Each of the runs below holds one of its jobs in its write (the nth DNG the program
        # starts) until the test has done what it needs done while that job runs.
        hold = WriteHold(work, "opened", 2)
        proc, app, main = launch(session, binary, dict(env, **hold.env), log("closed-run"))
        close_then_analyse(app, main, closed_folder, hold)
        set_preferences(app, threads=1)
        check(quit_program(app, proc) == 0, "the program quits cleanly after the closed run")

        hold = WriteHold(work, "opened", 2)
        proc, app, main = launch(session, binary, dict(env, **hold.env), log("close-during-run"))
        close_during_run(app, main, long_folder, hold)
        check(quit_program(app, proc) == 0, "the program quits cleanly after the long run")

        hold = WriteHold(work, "opened", 1)
        proc, app, main = launch(session, binary, dict(env, **hold.env), log("quit-during-run"))
        restored_state(app, main, long_folder)
        quit_during_run(app, main, proc, long_folder, hold)

        proc, app, main = launch(session, binary, env, log("restart"))
        restored_state(app, main, long_folder)
        check(quit_program(app, proc) == 0, "the restarted program quits cleanly")
    except ds.SessionError as e:
        check(False, str(e))
    finally:
        WriteHold.release_all()
        end_program(proc)
        if session is not None:
            session.close()
        if os.environ.get("OMBRELIX_E2E_KEEP"):
            print("kept the work folder %s" % work)
        else:
            shutil.rmtree(work, ignore_errors=True)
    return verdict("end to end")


sys.exit(main())
