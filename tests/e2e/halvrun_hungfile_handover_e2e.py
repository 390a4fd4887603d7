#!/usr/bin/env python3
"""A station file handed over by a later start while halvrun waits for the read of another station
file, on a mount whose server never answers a read: the later file's own line in the log says
that it waits, and for which file; SIGTERM during the wait ends halvrun with status 0, the first
file's line saying that its read had not ended, and the later file's that it was not opened as
ORVANT ended while it waited for the first file's open (never that its own read had not ended).
Twice: the first file named on halvrun's command line (the wait is the start-up's), and the
first file handed over to a running halvrun that monitors a station.

The mount is a FUSE file system of this test's own (hungfs.py, on the system's python3 with
fusepy), in a folder of its own; the run is on the off-screen platform, in a network namespace
of its own where the system gives one (isolation.py). Exits 77 (CTest's skip) when halvrun or
the registry tool is not built, or where FUSE cannot be mounted (no /dev/fuse, no fusermount,
no fusepy, or a namespace that refuses the mount).
"""

import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from halvrun_e2e import Failure, owned_folder, run_tool  # noqa: E402  (beside this script)
from halvrun_hungfile_e2e import log_text, unmount, MOUNT_BOUND, READ_BOUND, START_BOUND, STATION  # noqa: E402
from halvrun_names_e2e import end, hand_over, program_arguments, wait_until, SETTINGS_KEY  # noqa: E402
from halvrun_nodisplay_e2e import environment  # noqa: E402
from isolation import isolate, private_network_prefix  # noqa: E402
import hungfs  # noqa: E402

SKIP = 77
OPENED = "Opening station file"
WAITS = "The station file {} is not opened yet: ORVANT is still waiting for the station file {} to be read"
READ_NOT_ENDED = "The station file {} was not opened: its read had not ended"
ENDED_WAITING = "The station file {} was not opened: ORVANT ended while it waited for the open of the station file {}"


def waiting_case(args, folder, name, started_on_hung):
    """One run: the hung file named at the start (started_on_hung) or handed over to a running
    halvrun, then a good file handed over during its wait, then SIGTERM."""
    env, home = environment(folder, name, {"QT_QPA_PLATFORM": "offscreen"})
    mount = os.path.join(folder, name, "mount")
    os.makedirs(mount)
    marker = os.path.join(folder, name, "reads")
    server = subprocess.Popen([hungfs.fuse_python(), hungfs.__file__, mount, "site.stn", "read", marker],
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    program = None
    try:
        deadline = time.monotonic() + MOUNT_BOUND
        while not os.path.ismount(mount):
            if server.poll() is not None or time.monotonic() > deadline:
                return "the FUSE mount did not come up"
            time.sleep(0.1)
        hung = os.path.join(mount, "site.stn")
        good = os.path.join(home, "good.stn")
        later = os.path.join(home, "later.stn")
        for path in (good, later):
            with open(path, "w") as f:
                f.write(STATION)
        run_tool([args.registry, "set", SETTINGS_KEY, "LogFile", "string", os.path.join(home, "events.log")], env)
        errors_file = os.path.join(folder, name, "stderr")
        with open(errors_file, "wb") as errors:
            program = subprocess.Popen(private_network_prefix() + [args.halvrun, "-nologo",
                                                                   hung if started_on_hung else good],
                                       cwd=home, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                       stderr=errors)
        try:
            wait_until("single-instance channel", START_BOUND,
                       lambda: os.path.exists(os.path.join(home, "ORVANT.socket")), program)
            if not started_on_hung:
                wait_until("station opened", START_BOUND, lambda: OPENED in log_text(home), program)
                hand_over(args.halvrun, hung, home, env)
            wait_until("read of the first file", READ_BOUND, lambda: os.path.exists(marker), program)
            hand_over(args.halvrun, later, home, env)
            waits = WAITS.format(later, hung)
            wait_until("line of the later file saying that it waits", READ_BOUND, lambda: waits in log_text(home), program)
            end(program)
            text = log_text(home)
            if text.count(READ_NOT_ENDED.format(hung)) != 1:
                raise Failure(f"the first file's line is not there once:\n{text[-2000:]}")
            if READ_NOT_ENDED.format(later) in text:
                raise Failure(f"the later file was said to have a read that had not ended:\n{text[-2000:]}")
            if text.count(ENDED_WAITING.format(later, hung)) != 1:
                raise Failure(f"the end did not say once that the later file was not opened:\n{text[-2000:]}")
            if text.count(waits) != 1:
                raise Failure(f"the later file's line that it waits is not there once:\n{text[-2000:]}")
            if OPENED + " " + later in text:
                raise Failure(f"the later file was opened:\n{text[-2000:]}")
        except Failure as failure:
            with open(errors_file, "rb") as f:
                raise Failure(f"{failure}; it said:\n{f.read().decode(errors='replace')[-3000:]}")
        return None
    finally:
        if program is not None and program.poll() is None:
            program.kill()
            program.wait()
        unmount(mount)
        if server.poll() is None:
            server.kill()
        server.wait()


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
    folder = owned_folder("orvant-hungfile-handover-")
    try:
        failed = 0
        for name, started_on_hung in (("at the start", True), ("handed over", False)):
            try:
                skipped = waiting_case(args, folder, name.replace(" ", "-"), started_on_hung)
            except Failure as failure:
                failed += 1
                print(f"FAIL: the first file {name}: {failure}", file=sys.stderr, flush=True)
                continue
            if skipped is not None:
                print(f"SKIP: {skipped}")
                return SKIP
        if failed:
            return 1
        print("PASS: a file handed over during another file's unanswered read said it waited, and the end said it "
              "was not opened for that file")
        return 0
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
