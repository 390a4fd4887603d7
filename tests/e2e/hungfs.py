#!/usr/bin/python3
"""A file system whose one file never answers: the server of a mount that stopped answering.
The tests run it as

    hungfs.py MOUNT_POINT NAME open|read|all|write|all-on-hold|open-on-hold [MARKER]

(in the foreground; it ends when the mount goes): NAME is a regular file of 4096 bytes whose
open, or whose every read, never comes back. With "all" the server answers nothing at all once
mounted: a look at the mount point itself, at any name in it (NAME too), its listing, an open
or a read all wait for ever, as on a network share whose server went away. Each request it
holds adds a line to MARKER, when given: the mode, and with "all" the request and its path.
With "write" every request answers and files can be made on the mount (kept in memory), but
while a file MARKER.hold exists each write waits (its line in MARKER: "write" and the path)
until that file is removed (or its writer is killed): a share that stops answering writes, and
answers again. "all-on-hold" and "open-on-hold" are "write" whose files and folders are made
before the share goes silent: while MARKER.hold exists, every request ("all-on-hold", its line
in MARKER: "all" with the request and its path) or every open of a file ("open-on-hold", its
line: "open" and the path) waits as in "all" and "open"; made before the program under test
starts, the share is silent from its start, and made later, silent mid-run.
It needs fusepy, which the tests' own Python may lack: fuse_python() finds one that has it.

A test of the "all" mode must itself never look at the mount: mounted() tells from the
system's mount table whether it is up, and stop() ends the server before its mount goes
(a request the server holds would otherwise hold whoever waits in it, its unmount too)."""

import errno
import os
import re
import shutil
import stat
import subprocess
import sys
import threading
import time

SIZE = 4096
SYSTEM_PYTHON = "/usr/bin/python3"
MODES = ("open", "read", "all", "write", "all-on-hold", "open-on-hold")
# The modes whose files are made, and held while the hold file exists: what each holds.
HELD_BY = {"write": "write", "all-on-hold": "all", "open-on-hold": "open"}
# How often a held write looks whether it may go on.
WRITE_HOLD_POLL = 0.05
# The server's end once killed, and the unmount after it.
STOP_BOUND = 30.0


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


def mounted(mount_point):
    """Whether a mount is on the path, by the system's mount table alone (a look at the path
    would wait on a server that answers nothing)."""
    target = os.path.realpath(os.path.dirname(mount_point)) + "/" + os.path.basename(mount_point)
    try:
        with open("/proc/self/mountinfo") as f:
            for line in f:
                fields = line.split()
                # The mount point, its space, tab, newline and backslash escaped in octal.
                if len(fields) > 4 and re.sub(r"\\([0-7]{3})", lambda m: chr(int(m.group(1), 8)), fields[4]) == target:
                    return True
    except OSError:
        pass
    return False


def stop(server, mount_point):
    """Ends the server first (every request it held then fails), then its mount; each within
    a bound."""
    if server is not None and server.poll() is None:
        server.kill()
        try:
            server.wait(STOP_BOUND)
        except subprocess.TimeoutExpired:
            pass
    tool = shutil.which("fusermount") or shutil.which("fusermount3")
    command = [tool, "-u", "-z", mount_point] if tool else ["umount", "-l", mount_point]
    try:
        subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=STOP_BOUND)
    except (OSError, subprocess.TimeoutExpired):
        pass


def unavailable():
    """Why a FUSE mount cannot be made here, or None."""
    if not os.path.exists("/dev/fuse"):
        return "there is no /dev/fuse"
    if shutil.which("fusermount") is None and shutil.which("fusermount3") is None:
        return "there is no fusermount"
    if fuse_python() is None:
        return "no Python here has fusepy"
    return None


def serve(mount_point, name, where, marker):
    try:
        import fusepy as fuse  # Debian's python3-fusepy
    except ImportError:
        import fuse  # the package's usual name

    never = threading.Event()  # never set: the server does not answer

    def hold(what=""):
        if marker:
            with open(marker, "a") as f:
                f.write(f"{where}{what}\n")
        never.wait()

    made = {}  # the modes that make files: the files made on the mount, by path
    special = {}  # the mode of a file that is no regular one (a socket), by path
    made_lock = threading.Lock()
    hold_file = (marker or "") + ".hold"

    def hold_write(path, what="write"):
        """A write (or what the mode holds) waits while the hold file exists, once noted in the
        marker. A writer killed meanwhile has its write end with EINTR, as the waits of a
        network mount end on a fatal signal: FUSE waits for an answer to a write it has sent
        even then, and the process could not end. What "all-on-hold" and "open-on-hold" hold
        ends with the hold or the server only, as "all" and "open" do: a debugger that stops
        the process to read its stacks interrupts it too, and would see it ended."""
        if not marker or not os.path.exists(hold_file):
            return
        with open(marker, "a") as f:
            f.write(f"{what} {path}\n")
        while os.path.exists(hold_file):
            if what == "write" and fuse._libfuse.fuse_interrupted():
                raise fuse.FuseOSError(errno.EINTR)
            time.sleep(WRITE_HOLD_POLL)

    folders = {"/"}  # the folders made on the mount, by path
    held = HELD_BY.get(where)

    def parent_of(path):
        return path.rsplit("/", 1)[0] or "/"

    class Made(fuse.Operations):
        """The files and folders of the modes that make them (kept in memory)."""

        def __call__(self, op, *args):
            # A share that stops answering: everything, or every open of a file.
            path = args[0] if args and isinstance(args[0], str) else ""
            if held == "all" and op not in ("init", "destroy"):
                hold_write(f"{op} {path}", "all")
            elif held == "open" and op in ("open", "create"):
                hold_write(path, "open")
            return super().__call__(op, *args)

        def getattr(self, path, fh=None):
            now = time.time()
            with made_lock:
                if path in folders:
                    return {"st_mode": stat.S_IFDIR | 0o755, "st_nlink": 2, "st_atime": now, "st_mtime": now,
                            "st_ctime": now, "st_uid": os.getuid(), "st_gid": os.getgid()}
                if path not in made:
                    raise fuse.FuseOSError(errno.ENOENT)
                size = len(made[path])
                kind = special.get(path, stat.S_IFREG | 0o644)
            return {"st_mode": kind, "st_nlink": 1, "st_size": size, "st_atime": now, "st_mtime": now,
                    "st_ctime": now, "st_uid": os.getuid(), "st_gid": os.getgid()}

        def readdir(self, path, fh):
            with made_lock:
                inside = [p for p in list(made) + list(folders) if p != "/" and parent_of(p) == path]
            return [".", ".."] + [p.rsplit("/", 1)[1] for p in inside]

        def mkdir(self, path, mode):
            with made_lock:
                if path in folders or path in made:
                    raise fuse.FuseOSError(errno.EEXIST)
                folders.add(path)

        def rmdir(self, path):
            with made_lock:
                if any(parent_of(p) == path for p in list(made) + list(folders) if p != path):
                    raise fuse.FuseOSError(errno.ENOTEMPTY)
                folders.discard(path)

        def mknod(self, path, mode, dev):
            # A local socket bound in a folder of the mount.
            with made_lock:
                made[path] = bytearray()
                special[path] = mode

        def create(self, path, mode, fi=None):
            with made_lock:
                made.setdefault(path, bytearray())
            return 0

        def open(self, path, flags):
            with made_lock:
                if path not in made:
                    raise fuse.FuseOSError(errno.ENOENT)
            return 0

        def read(self, path, size, offset, fh):
            with made_lock:
                return bytes(made.get(path, b"")[offset:offset + size])

        def write(self, path, data, offset, fh):
            if held == "write":
                hold_write(path)
            with made_lock:
                content = made.setdefault(path, bytearray())
                if len(content) < offset:
                    content.extend(b"\0" * (offset - len(content)))
                content[offset:offset + len(data)] = data
            return len(data)

        def truncate(self, path, length, fh=None):
            with made_lock:
                content = made.setdefault(path, bytearray())
                del content[length:]
                content.extend(b"\0" * (length - len(content)))

        def unlink(self, path):
            with made_lock:
                if made.pop(path, None) is None:
                    raise fuse.FuseOSError(errno.ENOENT)
                special.pop(path, None)

        def rename(self, old, new):
            with made_lock:
                if old not in made:
                    raise fuse.FuseOSError(errno.ENOENT)
                made[new] = made.pop(old)
                if old in special:
                    special[new] = special.pop(old)

        def link(self, target, source):
            # A second name of the same bytes (a store placed whole through a link).
            with made_lock:
                if source not in made:
                    raise fuse.FuseOSError(errno.ENOENT)
                if target in made:
                    raise fuse.FuseOSError(errno.EEXIST)
                made[target] = made[source]

        def chmod(self, path, mode):
            return 0

        def chown(self, path, uid, gid):
            return 0

        def utimens(self, path, times=None):
            return 0

        def flush(self, path, fh):
            return 0

        def release(self, path, fh):
            return 0

        def fsync(self, path, datasync, fh):
            return 0

    if where in HELD_BY:
        fuse.FUSE(Made(), mount_point, foreground=True, nothreads=False)
        return

    class Hung(fuse.Operations):
        def __call__(self, op, *args):
            # A server that answers nothing once it is mounted; its own start and end still run.
            if where == "all" and op not in ("init", "destroy"):
                hold(f" {op} {args[0] if args and isinstance(args[0], str) else ''}")
            return super().__call__(op, *args)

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
    if len(sys.argv) not in (4, 5) or sys.argv[3] not in MODES:
        sys.exit("usage: hungfs.py MOUNT_POINT NAME " + "|".join(MODES) + " [MARKER]")
    serve(sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4] if len(sys.argv) == 5 else None)
