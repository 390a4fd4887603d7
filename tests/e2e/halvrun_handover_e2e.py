#!/usr/bin/env python3
"""A later start of halvrun whose hand-over to the running one fails says so on its standard
error output and ends with its own status (3), never with 0 as if its file had been opened:
the running one's lock is held, and its socket is missing, or is there with nobody listening.

The test holds the lock itself (no halvrun runs), on the off-screen platform, in a data folder
of its own. Exits 77 (CTest's skip) when halvrun is not built.
"""

import argparse
import fcntl
import os
import shutil
import socket
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from halvrun_e2e import Failure  # noqa: E402  (beside this script)
from halvrun_nodisplay_e2e import environment  # noqa: E402

SKIP = 77
END_BOUND = 120.0        # a later start ends before it starts the toolkit's windows: seconds under sanitizers
HAND_OVER_FAILED = 3
LOCK_FILE = "ORVANT.lock"
SOCKET_FILE = "ORVANT.socket"
TOLD = "the command line was not handed over"


def later_start(halvrun, env, home):
    """A later start naming a station file: it must end with the status and say why."""
    try:
        result = subprocess.run([halvrun, "-nologo", os.path.join(home, "x.stn")], env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=END_BOUND)
    except subprocess.TimeoutExpired:
        raise Failure(f"it did not end within {END_BOUND:.0f} s")
    errors = result.stderr.decode(errors="replace")
    if result.returncode != HAND_OVER_FAILED:
        raise Failure(f"it ended with status {result.returncode}, not {HAND_OVER_FAILED}; it said:\n{errors}")
    if TOLD not in errors or os.path.join(home, SOCKET_FILE) not in errors:
        raise Failure(f"it did not say that the hand-over to {os.path.join(home, SOCKET_FILE)} failed; it said:\n{errors}")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--halvrun", help="the built halvrun")
    args = parser.parse_args()
    if not args.halvrun or not os.path.exists(args.halvrun):
        print("SKIP: halvrun is not built", file=sys.stderr)
        return SKIP

    folder = tempfile.mkdtemp(prefix="orvant-handover-")
    try:
        cases = ["no socket", "a socket nobody listens on"]
        failed = 0
        for index, case in enumerate(cases):
            env, home = environment(folder, f"run-{index}", {"QT_QPA_PLATFORM": "offscreen"})
            with open(os.path.join(home, LOCK_FILE), "w") as lock:
                # The running one's lock, held for the later start to find.
                fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
                if case == "a socket nobody listens on":
                    left = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                    left.bind(os.path.join(home, SOCKET_FILE))
                    left.close()
                try:
                    later_start(args.halvrun, env, home)
                except Failure as failure:
                    # Said as it comes, so that a run cut short still names it.
                    failed += 1
                    print(f"FAIL: {case}: {failure}", file=sys.stderr, flush=True)
        if failed:
            return 1
        print(f"PASS: {len(cases)} failed hand-overs said so and ended with status {HAND_OVER_FAILED}")
        return 0
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
