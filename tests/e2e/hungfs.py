#!/usr/bin/python3
"""A file system whose one file, site.stn, is a regular file of 64 bytes that never answers a
read: the server of a mount that stopped answering. Each read request it takes touches the
marker file named on the command line. Usage: hungfs.py MOUNT_POINT MARKER (foreground; it ends
when the mount goes)."""

import errno
import stat
import sys
import threading
import time

try:
    import fuse  # the package's usual name
except ImportError:
    import fusepy as fuse  # Debian's python3-fusepy

SIZE = 64
NAME = "/site.stn"


class Hung(fuse.Operations):
    def __init__(self, marker):
        self.marker = marker
        self.never = threading.Event()

    def getattr(self, path, fh=None):
        now = time.time()
        if path == "/":
            return {"st_mode": stat.S_IFDIR | 0o755, "st_nlink": 2, "st_atime": now, "st_mtime": now, "st_ctime": now}
        if path == NAME:
            return {"st_mode": stat.S_IFREG | 0o644, "st_nlink": 1, "st_size": SIZE, "st_atime": now,
                    "st_mtime": now, "st_ctime": now}
        raise fuse.FuseOSError(errno.ENOENT)

    def readdir(self, path, fh):
        return [".", "..", NAME[1:]]

    def open(self, path, flags):
        return 0

    def read(self, path, size, offset, fh):
        with open(self.marker, "a") as f:
            f.write("read\n")
        self.never.wait()  # never set: the server does not answer
        return b""


if __name__ == "__main__":
    fuse.FUSE(Hung(sys.argv[2]), sys.argv[1], foreground=True, nothreads=False, allow_other=False)
