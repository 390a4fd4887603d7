#!/usr/bin/env python3
"""A station file on a mount whose server never answers a read, handed over by a later start to
a running halvrun that monitors a station: the later start ends with 0, the running one waits
for the file's bytes on a thread of its own, and SIGTERM during that wait ends it in order: the
station's close line in the log, status 0, within the bound.

The mount is a FUSE file system of this test's own (hungfs.py, on the system's python3 with
fusepy), in a folder of its own; the run is on the off-screen platform, in a network namespace
of its own where the system gives one (isolation.py). Exits 77 (CTest's skip) when halvrun or
the registry tool is not built, or where FUSE cannot be mounted (no /dev/fuse, no fusermount,
no fusepy, or a namespace that refuses the mount).
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from halvrun_e2e import Failure, owned_folder, run_tool  # noqa: E402  (beside this script)
from halvrun_names_e2e import end, hand_over, program_arguments, wait_until, SETTINGS_KEY  # noqa: E402
from halvrun_nodisplay_e2e import environment  # noqa: E402
from isolation import isolate, private_network_prefix  # noqa: E402
import hungfs  # noqa: E402

SKIP = 77
MOUNT_BOUND = 30.0      # the FUSE server's mount
START_BOUND = 180.0     # an off-screen start under sanitizers on a busy machine, to its station's open
READ_BOUND = 180.0      # the handed-over file's read reaches the server
OPENED = "Opening station file"
CLOSED = "Stopping operation and closing station"
STATION = "SCREEN Main\nBOUNDS 0,0,10,10\nEND\n"


def unmount(mount):
    tool = shutil.which("fusermount") or shutil.which("fusermount3")
    subprocess.run([tool, "-u", "-z", mount], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def log_text(home):
    try:
        with open(os.path.join(home, "events.log"), "rb") as f:
            return f.read().decode("latin-1")
    except FileNotFoundError:
        return ""


def main():
    args = program_arguments(__doc__)
    if args is None:
        return SKIP
    why = hungfs.unavailable()
    if why is not None:
        print(f"SKIP: {why}")
        return SKIP
    code = isolate()
    if code is not None:
        return code
    folder = owned_folder("orvant-hungfile-")
    server = None
    program = None
    mount = os.path.join(folder, "mount")
    try:
        env, home = environment(folder, "run", {"QT_QPA_PLATFORM": "offscreen"})
        os.makedirs(mount)
        marker = os.path.join(folder, "reads")
        server = subprocess.Popen([hungfs.fuse_python(), hungfs.__file__, mount, "site.stn", "read", marker],
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.PIPE)
        deadline = time.monotonic() + MOUNT_BOUND
        while not os.path.ismount(mount):
            if server.poll() is not None or time.monotonic() > deadline:
                print(f"SKIP: the FUSE mount did not come up: {server.stderr.read().decode(errors='replace')[-400:]}"
                      if server.poll() is not None else "SKIP: the FUSE mount did not come up")
                return SKIP
            time.sleep(0.1)

        good = os.path.join(home, "good.stn")
        with open(good, "w") as f:
            f.write(STATION)
        run_tool([args.registry, "set", SETTINGS_KEY, "LogFile", "string", os.path.join(home, "events.log")], env)
        errors_file = os.path.join(folder, "stderr")
        with open(errors_file, "wb") as errors:
            program = subprocess.Popen(private_network_prefix() + [args.halvrun, "-nologo", good], cwd=home, env=env,
                                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=errors)
        try:
            wait_until("station opened", START_BOUND, lambda: OPENED in log_text(home), program)
            wait_until("single-instance channel", START_BOUND,
                       lambda: os.path.exists(os.path.join(home, "ORVANT.socket")), program)
            hand_over(args.halvrun, os.path.join(mount, "site.stn"), home, env)
            wait_until("read of the handed-over file", READ_BOUND, lambda: os.path.exists(marker), program)
            began = time.monotonic()
            end(program)
            took = time.monotonic() - began
            text = log_text(home)
            closed = text.rfind(CLOSED)
            if closed < 0 or closed < text.rfind(OPENED):
                raise Failure(f"the log does not end with the station's close:\n{text[-1500:]}")
            if text.count(OPENED) != 1:
                raise Failure(f"a station other than the first was opened:\n{text[-1500:]}")
            # The read left in the file that never answers is named among the calls the end leaves.
            with open(errors_file, "rb") as f:
                said = f.read().decode(errors="replace")
            if not re.search(r"ORVANT ends without waiting for these calls, .*\(their threads: [^)]*station file", said):
                raise Failure("the end did not name the station file's read it left")
        except Failure as failure:
            with open(errors_file, "rb") as f:
                print(f"FAIL: {failure}; it said:\n{f.read().decode(errors='replace')[-3000:]}", file=sys.stderr)
            return 1
        print(f"PASS: SIGTERM during the wait for a file that never answers ended halvrun with its station's "
              f"close and status 0 in {took:.1f} s")
        return 0
    finally:
        if program is not None and program.poll() is None:
            program.kill()
            program.wait()
        unmount(mount)
        if server is not None:
            server.kill()
            server.wait()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
