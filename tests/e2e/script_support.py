"""What an end-to-end script needs on the machine: it exits 77 (skipped) when something is missing."""
import os
import shutil
import sys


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
