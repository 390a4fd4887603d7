#!/usr/bin/python3
"""A file system whose one file never answers: the server of a mount that stopped answering.
The tests run it as

    hungfs.py MOUNT_POINT NAME open|read [MARKER]

(in the foreground; it ends when the mount goes): NAME is a regular file of 4096 bytes whose
open, or whose every read, never comes back. Each request it holds touches MARKER, when
given. It needs fusepy, which the tests' own Python may lack: fuse_python() finds one that has
it."""

import errno
import os
import stat
import subprocess
import sys
import threading
import time

SIZE = 4096
SYSTEM_PYTHON = "/usr/bin/python3"


def fuse_python():
    """A Python that imports fusepy (Debian's python3-fusepy, or the package's usual name), or
    None."""
    for python in dict.fromkeys([sys.executable, SYSTEM_PYTHON]):
        if not python or not os.access(python, os.X_OK):
            continue
        probe = subprocess.run([python, "-c", "import fusepy"], stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, timeout=30)
        if probe.returncode != 0:
            probe = subprocess.run([python, "-c", "import fuse"], stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, timeout=30)
        if probe.returncode == 0:
            return python
    return None


def serve(mount_point, name, where, marker):
    try:
        import fusepy as fuse  # Debian's python3-fusepy
    except ImportError:
        import fuse  # the package's usual name

    never = threading.Event()  # never set: the server does not answer

    def hold():
        if marker:
            with open(marker, "a") as f:
                f.write(f"{where}\n")
        never.wait()

    class Hung(fuse.Operations):
        def getattr(self, path, fh=None):
            now = time.time()
            if path == "/":
                return {"st_mode": stat.S_IFDIR | 0o755, "st_nlink": 2, "st_atime": now, "st_mtime": now,
                        "st_ctime": now}
            if path == "/" + name:
                return {"st_mode": stat.S_IFREG | 0o644, "st_nlink": 1, "st_size": SIZE, "st_atime": now,
                        "st_mtime": now, "st_ctime": now}
            raise fuse.FuseOSError(errno.ENOENT)

        def readdir(self, path, fh):
            return [".", "..", name]

        def open(self, path, flags):
            if where == "open":
                hold()
            return 0

        def read(self, path, size, offset, fh):
            hold()
            return b""

    # Through the page cache, as a mount's files usually are: a read waiting there is ended by
    # a fatal signal, so the reader's process can still end.
    fuse.FUSE(Hung(), mount_point, foreground=True, nothreads=False)


if __name__ == "__main__":
    if len(sys.argv) not in (4, 5) or sys.argv[3] not in ("open", "read"):
        sys.exit("usage: hungfs.py MOUNT_POINT NAME open|read [MARKER]")
    serve(sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4] if len(sys.argv) == 5 else None)
