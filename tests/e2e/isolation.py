#!/usr/bin/env python3
"""Namespaces of a test's own, in which its X server, its programs and its tools (xdotool,
import, xprop, openbox...) meet only each other.

An X client reaches display :N first through the abstract socket @/tmp/.X11-unix/XN, which
each network namespace has on its own, and then through the file /tmp/.X11-unix/XN, which
every namespace shares unless a mount hides it. An X server that picks its number itself
(-displayfd) takes no lock file, and takes display N in its own network even where the file
is another's: it removes that file and makes its own. So a server in one network and a
program in another met whoever made the file last: another session's server, or another
test's program. Here the test runs in a network namespace and a mount namespace of its own,
with a private folder (a tmpfs) over /tmp/.X11-unix and over the folder where X servers
compile their keymaps under the display's number (/var/lib/xkb, where it is): nothing
outside can reach its server, nothing inside can reach another, and its server takes
display 0 like every other such test's without a file in common.

Two ways in:
  - isolate() at the start of a script's main runs the whole script again inside (see it);
  - `isolation.py COMMAND [ARGUMENT...]` runs the command inside (app/windowmanager_test.sh).

Where the system gives no such namespaces (unshare fails both as root and as a user mapped to
root), the test runs as it is, and says so; isolated() then answers False.
"""

import ctypes
import fcntl
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys

# Set inside the namespaces (INSIDE), or where none could be had (UNAVAILABLE), for the
# processes started from there: a script run again there must not try again.
MARK = "ORVANT_E2E_ISOLATED"
INSIDE = "1"
UNAVAILABLE = "0"

X_SOCKETS = "/tmp/.X11-unix"
# Where an X server writes the keymap it compiles, as server-N.xkm for display N, when it may
# write there (else /tmp).
KEYMAPS = "/var/lib/xkb"

INSIDE_OPTION = "--inside"
CHECK_OPTION = "--check"
PROBE_BOUND = 60.0        # unshare and the set-up of a namespace: well under a second when idle
SIGNAL_STATUS_BASE = 128  # a shell's status for a command ended by a signal


# ---- inside

SIOCGIFFLAGS = 0x8913
SIOCSIFFLAGS = 0x8914
IFF_UP = 0x1


def loopback_up():
    """Brings the new network namespace's loopback interface up (it starts down)."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        request = struct.pack("16sH14x", b"lo", 0)
        flags = struct.unpack("16sH14x", fcntl.ioctl(s.fileno(), SIOCGIFFLAGS, request))[1]
        fcntl.ioctl(s.fileno(), SIOCSIFFLAGS, struct.pack("16sH14x", b"lo", flags | IFF_UP))


def mount_tmpfs(folder, mode):
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.mount(b"tmpfs", folder.encode(), b"tmpfs", 0, f"mode={mode:o}".encode()) != 0:
        error = ctypes.get_errno()
        raise OSError(error, f"a private {folder} could not be mounted: {os.strerror(error)}")


def enter():
    """Sets up the new namespaces: the loopback interface up, a private X socket folder and
    keymap folder. The mounts are the mount namespace's alone (unshare makes it private)."""
    loopback_up()
    if not os.path.isdir(X_SOCKETS):
        # The folder every X server makes; it must be there to be mounted over.
        os.makedirs(X_SOCKETS, exist_ok=True)
        os.chmod(X_SOCKETS, 0o1777)
    mount_tmpfs(X_SOCKETS, 0o1777)
    if os.path.isdir(KEYMAPS):
        mount_tmpfs(KEYMAPS, 0o755)


def mount_points():
    """The mount points of this process's mount namespace."""
    try:
        with open("/proc/self/mountinfo") as f:
            return {line.split()[4] for line in f if len(line.split()) > 4}
    except OSError:
        return set()


def isolated():
    """Whether this process runs inside such namespaces (its X socket folder a private mount)."""
    return os.environ.get(MARK) == INSIDE and X_SOCKETS in mount_points()


# ---- getting in

def namespace_flags():
    """The unshare options that give namespaces of our own here, tried in full (the set-up
    included), or None. As root, the plain namespaces first: the test keeps root's own rights
    (it may give its X server its priority back); else a user namespace in which the user
    stands for root."""
    unshare = shutil.which("unshare")
    if not unshare:
        return None
    tries = [["-nm"], ["-rnm"]] if os.geteuid() == 0 else [["-rnm"], ["-nm"]]
    for flags in tries:
        try:
            probe = subprocess.run([unshare, *flags, sys.executable, os.path.abspath(__file__), CHECK_OPTION],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=PROBE_BOUND)
        except subprocess.TimeoutExpired:
            continue
        if probe.returncode == 0:
            return [unshare, *flags]
    return None


def private_network_prefix():
    """The command prefix that gives one program a network namespace of its own (a station
    server's fixed port of its own), within the test's namespaces or without them, where the
    system allows one; else none."""
    unshare = shutil.which("unshare")
    if unshare:
        for flags in (["-rn"], ["-n"]):
            try:
                probe = subprocess.run([unshare, *flags, "true"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                       timeout=PROBE_BOUND)
            except subprocess.TimeoutExpired:
                continue
            if probe.returncode == 0:
                return [unshare, *flags]
    return []


def inside_command(prefix, command):
    return [*prefix, sys.executable, os.path.abspath(__file__), INSIDE_OPTION, *command]


def unavailable(who):
    print(f"{who}: no namespaces of its own can be had here (unshare -nm and -rnm fail): it runs beside "
          f"the machine's other X servers and programs", file=sys.stderr, flush=True)
    os.environ[MARK] = UNAVAILABLE


def isolate():
    """Runs the calling script again, whole and with its arguments, in namespaces of its own,
    and gives its exit code; None when the caller is to go on: it runs inside already, or
    the system gives no namespaces (said once), or an earlier call chose so.

    The script's main calls it first, before it starts anything: what it starts afterwards
    lives inside with it."""
    if os.environ.get(MARK) in (INSIDE, UNAVAILABLE):
        return None
    script = os.path.basename(sys.argv[0])
    prefix = namespace_flags()
    if prefix is None:
        unavailable(script)
        return None
    child = subprocess.Popen(inside_command(prefix, [sys.executable, os.path.abspath(sys.argv[0]), *sys.argv[1:]]))
    # A signal that ends this process ends the run inside too.
    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(number, lambda received, _frame: child.send_signal(received))
    code = child.wait()
    return code if code >= 0 else SIGNAL_STATUS_BASE - code


def main(argv):
    if argv[:1] == [CHECK_OPTION]:
        enter()
        return 0
    if argv[:1] == [INSIDE_OPTION]:
        enter()
        os.environ[MARK] = INSIDE
        os.execvp(argv[1], argv[1:])
    if not argv:
        print(f"usage: {os.path.basename(__file__)} COMMAND [ARGUMENT...]", file=sys.stderr)
        return 2
    if os.environ.get(MARK) not in (INSIDE, UNAVAILABLE):
        prefix = namespace_flags()
        if prefix is not None:
            command = inside_command(prefix, argv)
            os.execv(command[0], command)
        unavailable(os.path.basename(argv[0]))
    os.execvp(argv[0], argv)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
