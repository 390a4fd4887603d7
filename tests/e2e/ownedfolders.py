#!/usr/bin/env python3
"""The temporary folders and files of the tests, named by the process that owns them, and
the sweep of those whose owner is gone: one rule for the Python tests, which import it, and
for the shell ones, which run it:

    ownedfolders.py PREFIX OWNER

sweeps PREFIX's stale folders and prints a new folder of the process OWNER's own."""

import contextlib
import os
import shutil
import sys
import tempfile

# What a folder that a failure keeps for reading holds, so that no later sweep takes it.
KEPT_MARK = ".kept"


def sweep_stale(prefix):
    """Removes the temporary folders and files of that prefix whose owner (the process whose
    number follows the prefix) is gone: a run killed outright, as ctest's time-out kills a test
    and all below it, can remove nothing itself. A folder a failure kept is left alone."""
    base = tempfile.gettempdir()
    for name in os.listdir(base):
        owner = name[len(prefix):].split("-", 1)[0] if name.startswith(prefix) else ""
        if not owner.isdigit() or os.path.exists(f"/proc/{owner}"):
            continue
        path = os.path.join(base, name)
        if os.path.isdir(path) and not os.path.islink(path):
            if not os.path.exists(os.path.join(path, KEPT_MARK)):
                shutil.rmtree(path, ignore_errors=True)
        else:
            with contextlib.suppress(OSError):
                os.unlink(path)


def owned_folder(prefix, owner=None):
    """A new temporary folder of the owner's (this process unless told), named by the prefix,
    the owner's number and a unique part, once the stale ones of that prefix are swept. The
    caller removes it as it ends."""
    sweep_stale(prefix)
    return tempfile.mkdtemp(prefix=f"{prefix}{owner or os.getpid()}-")


def owned_file(prefix, suffix=""):
    """A temporary file of this process's own, named and swept as owned_folder's folders; it
    goes when closed."""
    sweep_stale(prefix)
    return tempfile.NamedTemporaryFile(mode="w+", prefix=f"{prefix}{os.getpid()}-", suffix=suffix)


if __name__ == "__main__":
    if len(sys.argv) != 3 or not sys.argv[2].isdigit():
        sys.exit("usage: ownedfolders.py PREFIX OWNER")
    print(owned_folder(sys.argv[1], int(sys.argv[2])))
