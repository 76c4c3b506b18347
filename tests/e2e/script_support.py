"""What every end-to-end script shares: the tools it needs (exit 77, skipped, when one is missing),
its checks and its verdict."""
import os
import shutil
import sys

failures = []


def require(tools):
    try:
        import pyatspi  # noqa: F401
    except ImportError:
        print("SKIP: python3-pyatspi is not installed")
        sys.exit(77)
    for tool in tools:
        if shutil.which(tool) is None:
            print("SKIP: %s is not installed" % tool)
            sys.exit(77)
    if not os.path.exists("/usr/libexec/at-spi-bus-launcher"):
        print("SKIP: at-spi2-core is not installed")
        sys.exit(77)


def check(ok, what):
    """Prints one check's outcome; a failed check is kept for the verdict."""
    print(("ok    " if ok else "FAIL  ") + what, flush=True)
    if not ok:
        failures.append(what)
    return ok


def verdict(name):
    """Prints how the checks went; the script's exit code."""
    print("%s %s: %d failed checks" % (name, "passed" if not failures else "failed", len(failures)))
    return 1 if failures else 0
