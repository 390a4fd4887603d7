#!/usr/bin/env python3
"""halvrun whose X server goes away while it runs (the server crashes, a kiosk's server starts
over, a remote session drops) closes its station as at any other end and ends with the exit
code that says the display was lost.

Each case starts an X server of its own (Xvfb), starts halvrun on it, waits for its main window
and its log file, then ends that server and waits, with a bound, for the program's end:

  - the demo station with its simulated device, polling, when the server is killed (SIGKILL, as
    a crash) and when it is asked to end (SIGTERM, as a server that stops or starts over);
  - no station at all, the server killed;
  - the demo station polling when the server stops answering (SIGSTOP, as a server that hangs)
    until the window's thread is held in a call to it, then SIGTERM, then SIGHUP to halvrun, and
    then the stopped server killed: the end must not wait for the window's thread. The station's
    close and the line that the window did not answer must come within the end's own bound while
    the server stays stopped, with exit code 0 (2 and the line that the display was lost when
    the server was killed: the call the window's thread waits in then fails, and whichever of
    that thread and the end's own thread takes the end, it comes within the bound).

A measured run (its speed trace asked for) keeps its trace: the figures taken until the loss
and the loss's own.

Each must log that the display was lost and, with a station, the station's close after it
(once); leave no instance socket behind; end with the exit code 2 (README, "Exit codes"); and
leave no sanitizer report on its error output: the process ends with every thread of the
station stopped and joined, and nothing freed under a thread that still uses it. Exits 77
(CTest's skip) when halvrun is not built.
"""

import os
import re
import signal
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import halvrun_e2e as e2e  # noqa: E402  (beside this script)
from halvrun_e2e import Failure, wait_for  # noqa: E402

# The exit code of a run whose display was lost (README, "Exit codes").
DISPLAY_LOST_STATUS = 2
# The string table's line that says the display was lost.
STRING_DISPLAY_LOST = 59528
# From the X server's end to the program's: its close, and every thread's end, under sanitizers
# on a busy machine.
END_BOUND = 120.0
# The server's own end once signalled.
SERVER_END_BOUND = 30.0
# The line of an end taken without the window's thread, and how long the window's thread gets
# to take an end before it (platform/endbounds.h: windowTakesEnd) and the whole end's bound
# (wholeEnd), with the sanitizer build's and a busy machine's margin.
STRING_END_WITHOUT_WINDOW = 59535
WHOLE_END_BOUND = 67.0
END_MARGIN = 30.0
# The system call numbers (x86-64) that a thread held in a call to the display waits in: a
# futex (the toolkit's wait for a reply another of its threads reads) or a poll of the
# connection alone. The window's event loop polls several descriptors.
SYSCALL_FUTEX = 202
SYSCALL_POLL = 7
SYSCALL_PPOLL = 271
# How long, after the server stops, the test waits for the window's thread to be held (the demo's
# alarm blinks, so a paint comes every second).
HELD_BOUND = 60.0
# Looks in a row (the wait's own, a poll apart) that find it held.
HELD_LOOKS = 5
# The program's main window title without a station begins with its name.
MAIN_WINDOW_TITLE = "ORVANT"

CASES = (
    # name, with a station, how the X server ends, whether the run is measured (its speed trace)
    ("a station, the X server killed", True, signal.SIGKILL, False),
    ("a station measured, the X server ended", True, signal.SIGTERM, True),
    ("no station, the X server killed", False, signal.SIGKILL, False),
)
# The speed trace's variables (app/gspeedtrace.h): its file, and its seconds of a station shown,
# more than the case lasts, so that the trace never ends the run itself.
SPEED_TRACE = "ORVANT_SPEED_TRACE"
SPEED_TRACE_SECONDS = "ORVANT_SPEED_TRACE_SECONDS"
MEASURED_SECONDS = 3600
# The figures that a measured run whose display goes keeps, in this order.
TRACE_AT_LOSS = ("trace-start", "first-screen-paint", "display-lost")


def sanitizer_reports(err_path):
    with open(err_path, errors="replace") as f:
        return [line.strip() for line in f if any(mark in line for mark in e2e.SANITIZER_MARKS)]


def main_window_without_station(run):
    def probe():
        run.alive()
        return next((w for w in e2e.visible_windows(run.program.pid)
                     if e2e.window_name(w).startswith(MAIN_WINDOW_TITLE)), None)
    window = wait_for("the main window", e2e.START_BOUND, probe)
    print(f"  main window 0x{window:x}: {e2e.window_name(window)!r}")


def start_with_station(run, strings):
    """halvrun on the run's station: its main window, then its opening line in the log."""
    run.program = run.start_program("halvrun")
    e2e.wait_main_window(run)
    opening = e2e.log_line_pattern(strings, e2e.KIND_STATION, e2e.message_pattern(
        strings[e2e.STRING_OPENING_STATION], re.escape(run.station)))
    wait_for("the station's opening line in the log", e2e.START_BOUND,
             lambda: run.alive() or run.count_lines(opening) == 1)


def check_case(args, strings, name, with_station, server_signal, measured):
    lost = e2e.log_line_pattern(strings, e2e.ANY_KIND, re.escape(strings[STRING_DISPLAY_LOST]))
    closing = e2e.log_line_pattern(strings, e2e.KIND_STATION, e2e.message_pattern(strings[e2e.STRING_CLOSING_STATION]))
    # A register's log lines name it by its title, or by its name when it has none.
    registers = e2e.station_facts(args.station)["alarm_registers"]
    alarm = e2e.log_line_pattern(strings, e2e.KIND_ALARM, e2e.message_pattern(strings[e2e.STRING_ALARM], "|".join(
        re.escape(facts["title"] or name) for name, facts in registers.items())))
    # The program and the test's tools reach this case's server only.
    with e2e.own_x_server(args.xvfb, "halvrun-display-lost-xvfb-") as (server, display):
        with e2e.demo_run(args) as run:
            run.env["DISPLAY"] = display
            trace_path = os.path.join(run.folder, "speed.trace")
            if measured:
                run.env[SPEED_TRACE] = trace_path
                run.env[SPEED_TRACE_SECONDS] = str(MEASURED_SECONDS)
            if with_station:
                e2e.prepare_station(run, args)
            else:
                e2e.run_tool([args.registry, "set", e2e.PROGRAM_KEY, "LogFile", "string", run.log_path], run.env)
            e2e.wait_x_display()
            if with_station:
                start_with_station(run, strings)
                # The device answers: its port's thread polls while the display goes.
                wait_for("an alarm line in the log", e2e.START_BOUND, lambda: run.alive() or run.count_lines(alarm) > 0)
            else:
                with run.output("halvrun.out") as out, run.output("halvrun.err") as err:
                    run.program = subprocess.Popen([args.halvrun], cwd=run.folder, env=run.env, stdout=out, stderr=err)
                main_window_without_station(run)
                # The window shows before the start opens its log file: the loss is to come once
                # the file is open, as the case is a loss while the program runs.
                wait_for("the log file", e2e.START_BOUND, lambda: run.alive() or os.path.exists(run.log_path))
            socket_path = os.path.join(run.env["ORVANT_HOME"], e2e.INSTANCE_SOCKET)
            wait_for("the instance socket", e2e.START_BOUND, lambda: run.alive() or os.path.exists(socket_path))

            server.send_signal(server_signal)
            try:
                server.wait(SERVER_END_BOUND)
            except subprocess.TimeoutExpired:
                raise Failure(f"the X server did not end within {SERVER_END_BOUND:.0f} s of its signal")
            try:
                code = run.program.wait(END_BOUND)
            except subprocess.TimeoutExpired:
                raise Failure(f"halvrun did not end within {END_BOUND:.0f} s of its display's end")
            found = sanitizer_reports(os.path.join(run.folder, "halvrun.err"))
            if found:
                raise Failure(f"a sanitizer report at the end: {found[0]}")
            if code != DISPLAY_LOST_STATUS:
                raise Failure(f"halvrun ended with exit code {code}, not {DISPLAY_LOST_STATUS}")
            lines = run.log_lines()
            lost_at = [i for i, line in enumerate(lines) if lost.match(line)]
            closed_at = [i for i, line in enumerate(lines) if closing.match(line)]
            if len(lost_at) != 1:
                raise Failure(f"the log has {len(lost_at)} lines that the display was lost, not 1")
            if with_station and (len(closed_at) != 1 or closed_at[0] < lost_at[0]):
                raise Failure(f"the log does not have the station's close once after the display's loss: "
                              f"the loss at line {lost_at[0] + 1}, closes at {[i + 1 for i in closed_at]}")
            if not with_station and closed_at:
                raise Failure("the log has a station's close without a station")
            if os.path.exists(socket_path):
                raise Failure(f"the end left {e2e.INSTANCE_SOCKET} behind")
            if measured:
                check_trace(trace_path)
            print(f"  exit code {code}, the loss{' and the close' if with_station else ''} logged, "
                  "no sanitizer report")


def main_thread_held(pid):
    """Whether the program's main thread waits in a futex or a poll of one descriptor."""
    try:
        with open(f"/proc/{pid}/task/{pid}/syscall") as f:
            fields = f.read().split()
    except OSError:
        return False
    if not fields or not fields[0].isdigit():
        return False
    number = int(fields[0])
    if number == SYSCALL_FUTEX:
        return True
    return number in (SYSCALL_POLL, SYSCALL_PPOLL) and len(fields) > 2 and int(fields[2], 16) == 1


def held_looks(pid, needed):
    """A probe that holds once the main thread was found held in `needed` looks in a row."""
    seen = [0]

    def probe():
        seen[0] = seen[0] + 1 if main_thread_held(pid) else 0
        return seen[0] >= needed
    return probe


# How a run whose display stopped is ended: a signal to halvrun, or the stopped server killed.
STOPPED_DISPLAY_ENDS = (
    ("SIGTERM", signal.SIGTERM, 0),
    ("SIGHUP", signal.SIGHUP, 0),
    ("the X server killed", None, DISPLAY_LOST_STATUS),
)


def check_stopped_display(args, strings, end_signal, status):
    closing = e2e.log_line_pattern(strings, e2e.KIND_STATION, e2e.message_pattern(strings[e2e.STRING_CLOSING_STATION]))
    without = e2e.log_line_pattern(strings, e2e.ANY_KIND, e2e.message_pattern(strings[STRING_END_WITHOUT_WINDOW], r"\d+"))
    with e2e.own_x_server(args.xvfb, "halvrun-display-stopped-xvfb-") as (server, display):
        with e2e.demo_run(args) as run:
            run.env["DISPLAY"] = display
            e2e.prepare_station(run, args)
            e2e.wait_x_display()
            start_with_station(run, strings)
            server.send_signal(signal.SIGSTOP)
            try:
                # Held in several looks in a row: not a moment of the event loop's own.
                held = held_looks(run.program.pid, HELD_LOOKS)
                wait_for("the window's thread held in a call to the stopped display", HELD_BOUND,
                         lambda: run.alive() or held())
                if end_signal is None:
                    server.send_signal(signal.SIGKILL)
                else:
                    run.program.send_signal(end_signal)
                bound = WHOLE_END_BOUND + END_MARGIN
                try:
                    code = run.program.wait(bound)
                except subprocess.TimeoutExpired:
                    raise Failure(f"halvrun did not end within {bound:.0f} s while its display was stopped")
            finally:
                if server.poll() is None:
                    server.send_signal(signal.SIGCONT)
            found = sanitizer_reports(os.path.join(run.folder, "halvrun.err"))
            if found:
                raise Failure(f"a sanitizer report at the end: {found[0]}")
            if code != status:
                raise Failure(f"halvrun ended with exit code {code}, not {status}")
            lost = e2e.log_line_pattern(strings, e2e.ANY_KIND, re.escape(strings[STRING_DISPLAY_LOST]))
            if run.count_lines(lost) != (1 if end_signal is None else 0):
                raise Failure("the log does not say the display was lost as often as the case has it")
            # A killed server fails the call the window's thread waits in: that thread may then take
            # the end itself, in time. A stopped one never answers it.
            if run.count_lines(without) != (1 if end_signal is not None else run.count_lines(without)):
                raise Failure("the log does not say once that the end went on without the window")
            if run.count_lines(without) > 1:
                raise Failure("the log says more than once that the end went on without the window")
            if run.count_lines(closing) != 1:
                raise Failure("the log does not have the station's close once")
            print(f"  exit code {code}; the end without the window and the station's close logged")


def check_trace(trace_path):
    if not os.path.exists(trace_path):
        raise Failure("the measured run wrote no speed trace")
    with open(trace_path) as f:
        names = [line.split()[0] for line in f if line.strip()]
    kept = [name for name in names if name in TRACE_AT_LOSS]
    if kept != list(TRACE_AT_LOSS):
        raise Failure(f"the speed trace has {names}, not the figures {list(TRACE_AT_LOSS)} in order")
    print(f"  speed trace: {' '.join(names)}")


def check(args):
    if not args.xvfb:
        raise Failure("--xvfb is needed: the test ends its own X servers")
    strings = e2e.read_strings(args.strings)
    if STRING_DISPLAY_LOST not in strings:
        raise Failure(f"{args.strings} has no string {STRING_DISPLAY_LOST}")
    for name, with_station, server_signal, measured in CASES:
        print(f"{name}:", flush=True)
        try:
            check_case(args, strings, name, with_station, server_signal, measured)
        except Failure as failure:
            raise Failure(f"{name}: {failure}")
    for how, end_signal, status in STOPPED_DISPLAY_ENDS:
        name = f"a station, the X server stopped, then {how}"
        print(f"{name}:", flush=True)
        try:
            check_stopped_display(args, strings, end_signal, status)
        except Failure as failure:
            raise Failure(f"{name}: {failure}")


def main():
    return e2e.run_own_x_check(__doc__.splitlines()[0], check, "halvrun without its display")


if __name__ == "__main__":
    sys.exit(main())
