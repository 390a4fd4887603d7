#!/usr/bin/env python3
"""halvrun whose X server goes away while it starts never aborts nor crashes: whichever moment
of the start the display goes at (before the program reaches it, while its windowing toolkit
connects and reads the screens, while the station opens, or once it runs), the program ends
with status 1 (a start that could not show its windows) or 2 (the display lost once it ran),
never by a signal, and leaves no sanitizer report.

Each start has an X server of its own (Xvfb), which the test kills a given time after it
starts halvrun on the demo station with its simulated device; the times spread over the first
1.5 s of the start, more of them early, where the toolkit connects. The test decides by the
statuses alone: what each start met depends on how fast the machine runs it. Exits 77 (CTest's
skip) when halvrun is not built.
"""

import os
import signal
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import halvrun_e2e as e2e  # noqa: E402  (beside this script)
from halvrun_e2e import Failure  # noqa: E402

# A start that could not show its windows, and a run whose display was lost (README, "Exit codes").
ENDS_ALLOWED = (1, 2)
# The spread of the kills into the start, in seconds, and how many starts cover it.
SPREAD_SECONDS = 1.5
STARTS = 24
# The spread's shape: a power above 1 puts more of the starts early.
SPREAD_POWER = 2.0
# From the X server's end to the program's: a station's close, and every thread's end, under
# sanitizers on a busy machine.
END_BOUND = 120.0
SERVER_END_BOUND = 30.0
X_LOCK = "/tmp/.X{}-lock"


def delays(starts):
    return [SPREAD_SECONDS * (i / max(starts - 1, 1)) ** SPREAD_POWER for i in range(starts)]


def remove_own_lock(display, server):
    """A killed server leaves its lock file: removed when it names that server."""
    path = X_LOCK.format(display.lstrip(":"))
    try:
        with open(path) as f:
            if int(f.read().strip() or 0) == server.pid:
                os.remove(path)
    except (OSError, ValueError):
        pass


def one_start(args, run, index, delay):
    """Starts halvrun on a server of its own and kills the server `delay` seconds later; the
    program's status, and the first sanitizer line of its error output (or None)."""
    with e2e.own_x_server(args.xvfb, "halvrun-start-lost-xvfb-") as (server, display):
        run.env["DISPLAY"] = display
        err_path = os.path.join(run.folder, f"halvrun-{index}.err")
        with open(os.path.join(run.folder, f"halvrun-{index}.out"), "w") as out, open(err_path, "w") as err:
            program = subprocess.Popen([args.halvrun, run.station], cwd=run.folder, env=run.env, stdout=out,
                                       stderr=err)
        try:
            try:
                # The stimulus, not a wait for a condition: the display goes this far into the start.
                program.wait(delay)
            except subprocess.TimeoutExpired:
                pass
            server.send_signal(signal.SIGKILL)
            server.wait(SERVER_END_BOUND)
            remove_own_lock(display, server)
            try:
                status = program.wait(END_BOUND)
            except subprocess.TimeoutExpired:
                raise Failure(f"start {index}: halvrun did not end within {END_BOUND:.0f} s of its display's end")
        finally:
            if program.poll() is None:
                program.kill()
                program.wait()
        with open(err_path, errors="replace") as f:
            said = f.read()
        found = next((line.strip() for line in said.splitlines()
                      if any(mark in line for mark in e2e.SANITIZER_MARKS)), None)
        return status, found, said


def check(args):
    if not args.xvfb:
        raise Failure("--xvfb is needed: the test kills its own X servers")
    starts = int(os.environ.get("ORVANT_START_LOST_STARTS", STARTS))
    with e2e.demo_run(args) as run:
        e2e.prepare_station(run, args)
        statuses = {}
        wrong = []
        for index, delay in enumerate(delays(starts)):
            status, report, said = one_start(args, run, index, delay)
            statuses[status] = statuses.get(status, 0) + 1
            if status not in ENDS_ALLOWED or report is not None:
                # Said as it comes, so that a run cut short still names it.
                what = f"signal {-status}" if status < 0 else f"status {status}"
                wrong.append(f"start {index} (display killed after {delay:.3f} s): {what}"
                             f"{', ' + report if report else ''}; it said:\n{said}")
                print(f"FAIL: {wrong[-1]}", file=sys.stderr, flush=True)
        print(f"  {starts} starts, ends by status: "
              + ", ".join(f"{s}: {n}" for s, n in sorted(statuses.items())), flush=True)
        if wrong:
            raise Failure(f"{len(wrong)} of {starts} starts did not end with status 1 or 2 without a report")


def main():
    return e2e.run_own_x_check(__doc__.splitlines()[0], check, "halvrun whose display goes while it starts")


if __name__ == "__main__":
    sys.exit(main())
