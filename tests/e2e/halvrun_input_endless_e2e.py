#!/usr/bin/env python3
"""Control programs whose INPUT# reads a line that never ends: the read stops at the strings'
limit, the station goes on, and SIGTERM during such a read ends the program in order.

halvrun monitors the demo station with its simulated device (whose every request is counted
from its own record, --verbose), in an X server of the test's own, the station's copy given two
start-up controls of the test's own:

  - one OPENs /dev/zero and INPUT#s a line without a length: past the limit of the program's
    strings (16 MiB) the read ends with an error at the channel (62, "Overflow"), which the
    control reports in its error window: the window comes once the process has read past the
    limit, its memory never grows far past that, the window takes Return, and the device is
    polled after it;
  - the other OPENs a FIFO of the test's own, which the test feeds slowly with bytes that never
    make a line end (far below the limit), and INPUT#s a line: SIGTERM while it waits in its
    read ends the program within the bound with the station's close in the log, status 0 and
    no sanitizer report.

A read that never stops (no limit) fails by name: its memory passes the bound, or no error
window comes within its bound. Exits 77 (CTest's skip) when halvrun is not built.
"""

import os
import signal
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import halvrun_e2e as e2e  # noqa: E402  (beside this script)
from halvrun_e2e import Failure, wait_for  # noqa: E402
from halvrun_end_bound_e2e import LEFT_LINE, control_waits_in  # noqa: E402
from halvrun_logfile_hung_e2e import POLL_BOUND, TEMPERATURE_POLL  # noqa: E402

STRING_LIMIT = 16 * 1024 * 1024           # the program's strings, and so a line read by INPUT#
# What the process may grow by while the read runs: the line's limit, its copies, and what the
# address sanitizer keeps of the memory freed (its quarantine, 256 MiB); a read without a limit
# passes it within moments.
GROWTH_BOUND = 40 * STRING_LIMIT
ERROR_BOUND = 120.0       # the start to the control's error window, under sanitizers on a busy machine
FIFO_BOUND = 120.0        # the start to the FIFO's control waiting in its read
POLLS_AFTER = 3           # polls after the error window
FEED = b"no line end "    # what the feeder writes at a time, never CR or LF
FEED_PERIOD = 0.2         # seconds between the feeder's writes
FED_BEFORE_END = 10       # the feeder's writes before SIGTERM
ERROR_WINDOW = "ORVANT"   # the title of a control's error window (the program's name)
READ = {"x86_64": 0, "aarch64": 63}.get(os.uname().machine)


def controls(fifo):
    code = {"endless": 'OPEN 1, "/dev/zero", 1, 1\nINPUT# 1, A$\n',
            "fedslowly": f'OPEN 2, "{fifo}", 1, 1\nINPUT# 2, B$\n'}
    return "".join(
        f'\nPROGRAM {name}\nTITLE "{name}"\nEXEC_AT_STARTUP YES\nCODE "{text.replace(chr(34), chr(92) + chr(34)).replace(chr(10), chr(92) + "n")}"\nEND\n'
        for name, text in code.items())


def memory_kib(pid, field):
    """A figure of /proc/PID/status in KiB (VmRSS, VmHWM), or 0."""
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except (OSError, ValueError, IndexError):
        pass
    return 0


def bytes_read(pid):
    try:
        with open(f"/proc/{pid}/io") as f:
            return next(int(line.split()[1]) for line in f if line.startswith("rchar:"))
    except (OSError, StopIteration, ValueError):
        return 0


class Feeder:
    """Writes bytes that never end a line into the FIFO, a few at a time, slowly, once its
    reader has opened it; counts its writes."""

    def __init__(self, path):
        self.path = path
        self.writes = 0
        self.failed = None
        self.stopped = threading.Event()
        self.thread = threading.Thread(target=self.feed, daemon=True)
        self.thread.start()

    def feed(self):
        end = None
        try:
            while end is None and not self.stopped.is_set():
                try:
                    end = os.open(self.path, os.O_WRONLY | os.O_NONBLOCK)
                except OSError:  # no reader yet
                    self.stopped.wait(e2e.POLL)
            while not self.stopped.is_set():
                os.write(end, FEED)
                self.writes += 1
                self.stopped.wait(FEED_PERIOD)
        except OSError as e:
            self.failed = e
        finally:
            if end is not None:
                os.close(end)

    def stop(self):
        self.stopped.set()
        self.thread.join(e2e.TOOL_BOUND)


def check(args):
    if READ is None:
        raise e2e.Skipped(f"the read system call's number on {os.uname().machine} is not known here")
    strings = e2e.read_strings(args.strings)
    with e2e.demo_run(args) as run:
        e2e.prepare_station(run, args, "--verbose")
        fifo = os.path.join(run.folder, "fed")
        os.mkfifo(fifo, 0o600)
        with open(run.station, "a") as f:
            f.write(controls(fifo))
        polls_path = os.path.join(run.folder, "simdevice.err")

        def polls():
            with open(polls_path, errors="replace") as f:
                return f.read().count(TEMPERATURE_POLL)
        closing = e2e.log_line_pattern(strings, e2e.KIND_STATION,
                                       e2e.message_pattern(strings[e2e.STRING_CLOSING_STATION]))
        wait_for("the X display", 10,
                 lambda: e2e.run_tool(["xdotool", "getdisplaygeometry"], check=False).returncode == 0)
        feeder = Feeder(fifo)
        try:
            with run.output("halvrun.out") as out, run.output("halvrun.err") as err:
                run.program = subprocess.Popen([args.halvrun, "-nologo", run.station], cwd=run.folder, env=run.env,
                                               stdout=out, stderr=err)
            pid = run.program.pid
            # The program's size before the control's read has grown much: its start.
            wait_for("the program's start", e2e.START_BOUND, lambda: run.alive() or memory_kib(pid, "VmRSS"))
            start_kib = memory_kib(pid, "VmRSS")

            # The main window bears the program's name alone until the station is open.
            main = e2e.wait_main_window(run)
            print("INPUT# of /dev/zero:", flush=True)

            def error_window():
                run.alive()
                grown = memory_kib(pid, "VmHWM") - start_kib
                if grown * 1024 > GROWTH_BOUND:
                    raise Failure(f"the program grew by {grown // 1024} MiB while the control read /dev/zero: "
                                  "the read does not stop at the strings' limit")
                return next((w for w in e2e.visible_windows(pid) if w != main and e2e.window_name(w) == ERROR_WINDOW),
                            None)
            window = wait_for("the control's error window after its read of /dev/zero", ERROR_BOUND, error_window)
            read = bytes_read(pid)
            grown = memory_kib(pid, "VmHWM") - start_kib
            if read <= STRING_LIMIT:
                raise Failure(f"the error window came after {read} bytes read, not past the limit")
            print(f"  the error window 0x{window:x} came after {read // (1024 * 1024)} MiB read, "
                  f"the program grown by {grown // 1024} MiB at most", flush=True)
            e2e.answer_ok(window)
            after = polls()
            wait_for(f"{POLLS_AFTER} polls after the error window", POLL_BOUND,
                     lambda: run.alive() or polls() >= after + POLLS_AFTER)
            print(f"  the device polled after the error window ({polls() - after} polls)", flush=True)

            print("SIGTERM during an INPUT# of a FIFO fed slowly, never a line end:", flush=True)
            wait_for("the FIFO's control waiting in its read, fed", FIFO_BOUND,
                     lambda: run.alive() or (feeder.writes >= FED_BEFORE_END and control_waits_in(pid, READ)))
            if feeder.failed is not None:
                raise Failure(f"the FIFO's feeder failed: {feeder.failed}")
            began = time.monotonic()
            run.program.send_signal(signal.SIGTERM)
            e2e.wait_clean_end(run.program, os.path.join(run.folder, "halvrun.err"), e2e.EXIT_BOUND,
                               "halvrun after SIGTERM during the FIFO's INPUT#")
            took = time.monotonic() - began
            lines = run.log_lines()
            if not any(closing.match(line) for line in lines[-5:]):
                raise Failure("the log does not end with the station's close:\n" + "\n".join(lines[-20:]))
            if any(LEFT_LINE in line for line in lines):
                raise Failure("the end left a control waiting in its read:\n" + "\n".join(lines[-20:]))
            print(f"  ended with status 0 {took:.1f} s after SIGTERM, {feeder.writes * len(FEED)} bytes fed, "
                  "the station's close in the log", flush=True)
        finally:
            feeder.stop()


def main():
    args = e2e.parse_arguments(__doc__.splitlines()[0])
    return e2e.run_checks(args, check, "halvrun's controls reading lines that never end: passed")


if __name__ == "__main__":
    sys.exit(main())
