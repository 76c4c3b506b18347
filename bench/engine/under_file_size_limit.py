"""ombrelix-bench under a file-size limit smaller than a DNG, started with SIGXFSZ at its default
and unblocked: it runs to its end and reports each DNG it could not write (code 19), rather than
being ended by the signal. Arguments: the rawfixture tool and the bench."""
import os
import re
import resource
import signal
import subprocess
import sys
import tempfile

LIMIT = 64 * 1024


def limited():
    signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
    signal.pthread_sigmask(signal.SIG_UNBLOCK, {signal.SIGXFSZ})
    resource.setrlimit(resource.RLIMIT_FSIZE, (LIMIT, resource.RLIM_INFINITY))


def main():
    rawfixture, bench = sys.argv[1:3]
    with tempfile.TemporaryDirectory() as folder:
        source = os.path.join(folder, "IMG_0001.CR2")
        subprocess.run([rawfixture, "cr2", source, "--frames", "2", "--width", "1088", "--height", "560"], check=True)
        out = os.path.join(folder, "out")
        run = subprocess.run([bench, source, "--out", out, "--threads", "1"], preexec_fn=limited,
                             capture_output=True, text=True)
        print(run.stdout + run.stderr)
        if run.returncode != 0:
            how = "ended by signal %d" % -run.returncode if run.returncode < 0 else "exit %d" % run.returncode
            sys.exit("FAIL: the bench did not run to its end: %s" % how)
        line = next((l for l in run.stdout.splitlines() if l.startswith("file IMG_0001.CR2")), "")
        codes = re.findall(r"\b(\d+)@", line)
        if codes.count("19") != 2:
            sys.exit("FAIL: both DNGs should be reported not written (19): %r" % line)
        big = [n for n in os.listdir(out) if os.path.getsize(os.path.join(out, n)) > LIMIT]
        if big:
            sys.exit("FAIL: files past the limit: %r" % big)
    print("PASS")


main()
