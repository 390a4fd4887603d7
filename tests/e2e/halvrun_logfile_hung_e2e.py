#!/usr/bin/env python3
"""The settings' log file on a mount that stops answering writes, while halvrun polls the demo
station's simulated device: the device is still polled while the file's write waits, the log
says that its file does not answer (read from the file once the mount answers again), and
SIGTERM while the mount holds a write again ends halvrun with status 0 within the bound, its
error output naming the file and what it did not take. That the log file does not answer is
read while the mount holds from the log printer (a pseudo-terminal of the test's own, which
gets the notice as the log window and the status bar do), and from the file once it answers.

The mount is a FUSE file system of this test's own (hungfs.py's "write" mode, on the system's
python3 with fusepy), in a folder of its own; the run is on the off-screen platform, in a
network namespace of its own where the system gives one (isolation.py). The device's polls are
counted from the simulator's own record of each request (--verbose). Exits 77 (CTest's skip)
when a program is not built, or where FUSE cannot be mounted (no /dev/fuse, no fusermount, no
fusepy, or a namespace that refuses the mount).
"""

import fcntl
import os
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from halvrun_e2e import Failure, owned_folder, run_tool, station_with_port  # noqa: E402  (beside this script)
from halvrun_names_e2e import end, wait_until, SETTINGS_KEY  # noqa: E402
from halvrun_nodisplay_e2e import environment  # noqa: E402
from halvrun_sounds_e2e import arguments  # noqa: E402
from isolation import isolate, private_network_prefix  # noqa: E402
import hungfs  # noqa: E402

SKIP = 77
MOUNT_BOUND = 30.0      # the FUSE server's mount
START_BOUND = 180.0     # an off-screen start under sanitizers on a busy machine, to its first polls
HOLD_BOUND = 180.0      # the next event's write reaches the server (the demo's alarms come every few tens of s)
POLL_BOUND = 120.0      # the polls that must follow a held write
ANSWER_BOUND = 180.0    # the held lines reach the file once the mount answers again
POLLS_WHILE_HELD = 10
OPENED = "Opening station file"
NOT_ANSWERING = "does not answer"
LOG_NAME = "events.log"
LOG_PORT_KEY = SETTINGS_KEY + "\\LogPort"
LF_TERMINATOR = 2
TEMPERATURE_POLL = '<- "T?'


def text_of(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("utf-8", errors="replace")
    except FileNotFoundError:
        return ""


def main():
    args = arguments()
    if args is None:
        return SKIP
    why = hungfs.unavailable()
    if why is not None:
        print(f"SKIP: {why}")
        return SKIP
    code = isolate()
    if code is not None:
        return code
    folder = owned_folder("orvant-loghung-")
    server = simulator = program = None
    printer, printer_line = os.openpty()
    fcntl.fcntl(printer, fcntl.F_SETFL, fcntl.fcntl(printer, fcntl.F_GETFL) | os.O_NONBLOCK)
    printed = bytearray()
    mount = os.path.join(folder, "mount")
    marker = os.path.join(folder, "writes")
    hold = marker + ".hold"
    try:
        env, home = environment(folder, "run", {"QT_QPA_PLATFORM": "offscreen"})
        os.makedirs(mount)
        server_errors = os.path.join(folder, "fuse.err")
        with open(server_errors, "w") as errors:
            server = subprocess.Popen([hungfs.fuse_python(), hungfs.__file__, mount, "unused", "write", marker],
                                      stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=errors)
        try:
            wait_until("the FUSE mount", MOUNT_BOUND, lambda: os.path.ismount(mount), server)
        except Failure as failure:
            print(f"SKIP: {failure}: {text_of(server_errors)[-400:]}")
            return SKIP

        simulator_out = os.path.join(folder, "simdevice.out")
        polls_path = os.path.join(folder, "simdevice.err")
        with open(simulator_out, "w") as out, open(polls_path, "w") as err:
            simulator = subprocess.Popen([args.simdevice, "--verbose", args.sim], stdout=out, stderr=err)

        def port():
            with open(simulator_out) as f:
                m = re.match(r"PORT (\S+)\n", f.readline())
            return m and m.group(1)
        ports = []
        wait_until("the simulated device's port", START_BOUND, lambda: ports.append(port()) or ports[-1], simulator)
        station = os.path.join(folder, "demo.stn")
        station_with_port(args.station, station, ports[-1])

        def polls():
            return text_of(polls_path).count(TEMPERATURE_POLL)

        log_path = os.path.join(mount, LOG_NAME)
        run_tool([args.registry, "set", SETTINGS_KEY, "LogFile", "string", log_path], env)
        # The log printer, printing at once (no delay after the station's load).
        for name, kind, value in (("Enable", "dword", 1), ("DevicePath", "string", os.ttyname(printer_line)),
                                  ("LoadDelay", "dword", 0), ("LineTerm", "dword", LF_TERMINATOR)):
            run_tool([args.registry, "set", LOG_PORT_KEY, name, kind, str(value)], env)

        def printed_text():
            try:
                while True:
                    chunk = os.read(printer, 4096)
                    if not chunk:
                        break
                    printed.extend(chunk)
            except BlockingIOError:
                pass
            return printed.decode("latin-1")
        errors_file = os.path.join(folder, "stderr")
        with open(errors_file, "wb") as errors:
            program = subprocess.Popen(private_network_prefix() + [args.halvrun, "-nologo", station], cwd=home,
                                       env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=errors)
        try:
            wait_until("station opened", START_BOUND, lambda: OPENED in text_of(log_path), program)
            wait_until("the device polled", START_BOUND, lambda: polls() > 0, program)

            # The mount stops answering writes; the next event's write waits there.
            open(hold, "w").close()
            wait_until("a write held by the mount", HOLD_BOUND, lambda: os.path.exists(marker), program)
            held_at = polls()
            wait_until(f"{POLLS_WHILE_HELD} polls while the log file's write waits", POLL_BOUND,
                       lambda: polls() >= held_at + POLLS_WHILE_HELD, program)
            wait_until("the printed notice that the log file does not answer", ANSWER_BOUND,
                       lambda: NOT_ANSWERING in printed_text(), program)
            if printed_text().count(NOT_ANSWERING) != 1 or log_path not in printed_text():
                raise Failure(f"the printer did not say once, naming it, that the log file does not answer: "
                              f"{printed_text()[-1500:]!r}")
            said_at = polls()
            wait_until("polls after the notice", POLL_BOUND, lambda: polls() > said_at, program)

            # It answers again: the lines held come, the notice that it did not answer among them.
            os.remove(hold)
            wait_until("the notice that the log file does not answer", ANSWER_BOUND,
                       lambda: NOT_ANSWERING in text_of(log_path), program)
            said = [line for line in text_of(log_path).splitlines() if NOT_ANSWERING in line]
            if len(said) != 1 or log_path not in said[0]:
                raise Failure(f"the log file's trouble was not said once, naming it: {said}")

            # It stops answering again; the end's lines wait there, and the end does not.
            open(hold, "w").close()
            began = time.monotonic()
            end(program)
            took = time.monotonic() - began
            with open(errors_file, "rb") as f:
                errors_text = f.read().decode(errors="replace")
            if not re.search(r"\d+ lines could not be written to the log file " + re.escape(log_path), errors_text):
                raise Failure("the error output does not say what the log file did not take")
        except Failure as failure:
            with open(errors_file, "rb") as f:
                said = f.read().decode(errors="replace")[-3000:]
            print(f"FAIL: {failure}; it said:\n{said}\nits log ends:\n{text_of(log_path)[-1500:]}", file=sys.stderr)
            return 1
        print(f"PASS: the device was polled while the log file's write waited, the log said that its file did "
              f"not answer, and SIGTERM with a write held ended halvrun with status 0 in {took:.1f} s")
        return 0
    finally:
        # The mount answers again before anything that may wait on it ends.
        if os.path.exists(hold):
            os.remove(hold)
        for process in (program, simulator):
            if process is not None and process.poll() is None:
                process.kill()
                process.wait()
        hungfs.stop(server, mount)
        os.close(printer)
        os.close(printer_line)
        shutil.rmtree(folder, ignore_errors=True)

if __name__ == "__main__":
    sys.exit(main())
