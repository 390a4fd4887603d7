#!/usr/bin/env python3
"""halvrun that faults while it starts, with its display up, ends by its fault: a fault is told
as a display that went away only where the display did go.

  - Faults during the start: SIGSEGV, SIGABRT and SIGBUS sent to halvrun at a spread of moments
    over the first 80 ms after its exec, and over the first 80 ms after it begins to start its
    windowing toolkit (seen from outside as the moment it catches SIGABRT: a busy machine or a
    sanitizer build comes there later than 80 ms after the exec), on an X server that stays up.
    Each start must end by that signal, or, in a sanitizer build, with the sanitizer's report
    (and its abort or exit code); never with the line that the display went away while the
    program started. Some of each signal must have been sent while the toolkit started.
  - A fault once the program runs: with its main window up, halvrun is stopped (SIGSTOP), its X
    server killed, SIGSEGV sent and halvrun let go on (SIGCONT), so that the fault arrives
    before anything else the program does with its display gone. The program runs, so the
    start's handling stands no more: it must end by SIGSEGV (or the sanitizer's report), or
    with the display's loss told as while it runs (status 2), never as a start's.

The test decides by the statuses and what the program said. Exits 77 (CTest's skip) when halvrun
is not built.
"""

import os
import re
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import halvrun_e2e as e2e  # noqa: E402  (beside this script)
from halvrun_e2e import Failure  # noqa: E402

# The faults sent, and the spread of moments after the exec they are sent at.
FAULTS = (signal.SIGSEGV, signal.SIGABRT, signal.SIGBUS)
SPREAD_SECONDS = 0.080
MOMENTS = 9
# Starts of one moment whose toolkit's start was missed, at most, before the moment is left.
GUARD_TRIES = 5
# How often the program's signal handlers are looked at while it starts.
GUARD_POLL = 0.001
# From the fault to the program's end: a sanitizer's report is written first.
END_BOUND = 120.0
# A start not ended this long after its fault has its stacks looked at: one held in the
# sanitizer runtime's own start is the runtime's, not the program's (see held_in_runtime_start).
RUNTIME_LOOK_AFTER = 15.0
# The sanitizer runtime's own start, before any of the program runs: a fatal signal there finds
# the runtime's internal allocator locked by the very thread its report runs on, and the report
# spins for ever (seen with GCC 12's AddressSanitizer, in the leak checker's start). The same
# holds for a fault that comes while the runtime records a thread the program starts: its thread
# registry is locked by the thread the report runs on, and the report waits for that lock.
RUNTIME_START_FRAMES = ("AsanInitInternal", "__asan_init", "InitCommonLsan", "ThreadRegistry::CreateThread")
SERVER_END_BOUND = 30.0
# The string table's lines: the display went while the program started (named, and unnamed),
# and the display lost while it ran (README, "Exit codes").
STRING_LOST_AT_START = 59526
STRING_LOST_AT_START_UNNAMED = 59527
STRING_DISPLAY_LOST = 59528
DISPLAY_LOST_STATUS = 2


def moments(count):
    return [SPREAD_SECONDS * i / max(count - 1, 1) for i in range(count)]


def start_loss_pattern(strings):
    """Either form of the start's loss line, by the words they begin with."""
    return re.compile(re.escape(os.path.commonprefix([strings[STRING_LOST_AT_START],
                                                      strings[STRING_LOST_AT_START_UNNAMED]])))


def describe(status):
    return f"signal {-status}" if status < 0 else f"status {status}"


def sanitizer_report(said):
    return next((line.strip() for line in said.splitlines() if any(mark in line for mark in e2e.SANITIZER_MARKS)),
                None)


def ended_by_fault(status, fault, said, start_loss):
    """What is wrong with the end of a program sent the fault, or None: it ends by the fault, or
    by a sanitizer's report of it, and never says its display went away as it started."""
    if start_loss.search(said):
        return f"{describe(status)}, told as a display that went away while it started"
    if status == -fault:
        return None
    report = sanitizer_report(said)
    if report is not None and status != 0:
        return None
    return f"{describe(status)}, not {signal.Signals(fault).name}" + (f" ({report})" if report else "")


def read(path):
    with open(path, errors="replace") as f:
        return f.read()


def catches(pid, number):
    """Whether the process has a handler of its own for the signal (its SigCgt mask); None once
    it has ended."""
    try:
        with open(f"/proc/{pid}/status") as f:
            mask = next(int(line.split()[1], 16) for line in f if line.startswith("SigCgt:"))
    except (OSError, StopIteration, ValueError):
        return None
    return bool(mask & (1 << (number - 1)))


def held_in_runtime_start(pid):
    """Whether the process is held in the sanitizer runtime's report of a signal that came while
    the runtime itself started (its stack says so), a deadlock of the runtime's own before the
    program exists: that start tells nothing of the program, and its moment is tried again."""
    stacks = e2e.stacks_of(pid)
    return stacks is not None and "<signal handler called>" in stacks and \
        any(frame in stacks.split("<signal handler called>", 1)[1] for frame in RUNTIME_START_FRAMES)


class RuntimeHeld(Exception):
    """The fault came while the sanitizer runtime started, and its report is held for ever."""


def wait_end(program):
    """The status of a program sent its fault, within END_BOUND; RuntimeHeld when it is held in
    the sanitizer runtime's own start."""
    try:
        return program.wait(RUNTIME_LOOK_AFTER)
    except subprocess.TimeoutExpired:
        if held_in_runtime_start(program.pid):
            raise RuntimeHeld() from None
    return program.wait(END_BOUND - RUNTIME_LOOK_AFTER)


class GuardPassed(Exception):
    """The start's handling came and went between two looks: that start cannot take its fault
    while the toolkit starts."""


def wait_guard_stands(program, name):
    """Waits until the program catches SIGABRT: only its start's handling does (neither the C
    library, the toolkit nor the sanitizers do by default). The handling stands for a moment
    only; on a crowded machine this process may not look while it does. A program that already
    catches SIGTERM (the session's end, taken on once the toolkit has started) without SIGABRT
    is past it: GuardPassed."""
    deadline = time.monotonic() + e2e.START_BOUND
    while time.monotonic() < deadline:
        caught = catches(program.pid, signal.SIGABRT)
        if caught or program.poll() is not None:
            return
        if catches(program.pid, signal.SIGTERM) and not catches(program.pid, signal.SIGABRT):
            raise GuardPassed()
        time.sleep(GUARD_POLL)
    raise Failure(f"{name}: halvrun did not come to its windowing toolkit's start within {e2e.START_BOUND:.0f} s")


def check_faults_during_start(args, strings, run):
    start_loss = start_loss_pattern(strings)
    counts = {}
    wrong = []
    during_guard = {fault: 0 for fault in FAULTS}
    passed = 0
    runtime_held = 0
    index = 0
    count = int(os.environ.get("ORVANT_START_FAULT_MOMENTS", MOMENTS))
    for fault in FAULTS:
        for since in ("exec", "the toolkit's start"):
            for moment in moments(count):
                for _ in range(GUARD_TRIES):
                    index += 1
                    name = f"start-{index}"
                    program = run.start_program(name)
                    try:
                        if since != "exec":
                            try:
                                wait_guard_stands(program, name)
                            except GuardPassed:
                                passed += 1
                                continue
                        # The stimulus, not a wait for a condition: the fault comes this far into the start.
                        time.sleep(moment)
                        if catches(program.pid, signal.SIGABRT):
                            during_guard[fault] += 1
                        program.send_signal(fault)
                        try:
                            status = wait_end(program)
                        except RuntimeHeld:
                            runtime_held += 1
                            print(f"{name}: {signal.Signals(fault).name} came while the sanitizer runtime "
                                  "started and its report is held there; the moment is tried again",
                                  file=sys.stderr, flush=True)
                            continue
                        except subprocess.TimeoutExpired:
                            # Where it stands, before it is killed below: that stack is the only
                            # one that shows what held its end.
                            e2e.report_stacks()
                            raise Failure(f"{name}: halvrun did not end within {END_BOUND:.0f} s of "
                                          f"{signal.Signals(fault).name}")
                    finally:
                        if program.poll() is None:
                            program.kill()
                            program.wait()
                    said = read(os.path.join(run.folder, name + ".err"))
                    counts[describe(status)] = counts.get(describe(status), 0) + 1
                    what = ended_by_fault(status, fault, said, start_loss)
                    if what is not None:
                        wrong.append(f"{name} ({signal.Signals(fault).name} {moment * 1000:.0f} ms after {since}): "
                                     f"{what}; it said:\n{said}")
                        print(f"FAIL: {wrong[-1]}", file=sys.stderr, flush=True)
                    break
    print(f"  {index} faults during the start, ends: "
          + ", ".join(f"{what}: {n}" for what, n in sorted(counts.items()))
          + "; sent while the toolkit started: "
          + ", ".join(f"{signal.Signals(fault).name} {n}" for fault, n in during_guard.items())
          + f"; starts past the toolkit's start before it was seen, tried again: {passed}"
          + f"; held in the sanitizer runtime's own start, tried again: {runtime_held}", flush=True)
    if wrong:
        raise Failure(f"{len(wrong)} of {index} starts sent a fault did not end by it")
    missed = [signal.Signals(fault).name for fault, n in during_guard.items() if n == 0]
    if missed:
        raise Failure(f"no {', '.join(missed)} was sent while the toolkit started: the test missed what it tests")


def check_fault_once_running(args, strings, run, server):
    start_loss = start_loss_pattern(strings)
    display_lost = re.compile(re.escape(strings[STRING_DISPLAY_LOST]))
    run.program = run.start_program("halvrun")
    e2e.wait_main_window(run)
    run.program.send_signal(signal.SIGSTOP)
    try:
        server.kill()
        server.wait(SERVER_END_BOUND)
        run.program.send_signal(signal.SIGSEGV)
    finally:
        run.program.send_signal(signal.SIGCONT)
    try:
        status = run.program.wait(END_BOUND)
    except subprocess.TimeoutExpired:
        e2e.report_stacks()
        raise Failure(f"halvrun did not end within {END_BOUND:.0f} s of SIGSEGV")
    said = read(os.path.join(run.folder, "halvrun.err"))
    what = ended_by_fault(status, signal.SIGSEGV, said, start_loss)
    if what is not None and not (status == DISPLAY_LOST_STATUS and display_lost.search(said)
                                 and not start_loss.search(said)):
        raise Failure(f"a running halvrun sent SIGSEGV as its display went: {what}; it said:\n{said}")
    print(f"  a fault once running, the display gone: {describe(status)}", flush=True)


def check(args):
    if not args.xvfb:
        raise Failure("--xvfb is needed: the test kills its own X server")
    strings = e2e.read_strings(args.strings)
    with e2e.own_x_server(args.xvfb, "halvrun-start-faults-xvfb-") as (server, display):
        with e2e.demo_run(args) as run:
            run.env["DISPLAY"] = display
            # A sanitizer's report of each fault names its frames by module and offset only: the
            # test reads its first line and the status, and a symbolizer run over the whole
            # program's debugging information, once for each of some fifty starts, can outlast
            # the bound on a crowded machine (the addresses can be symbolised afterwards).
            run.env["ASAN_OPTIONS"] = ":".join(filter(None, [run.env.get("ASAN_OPTIONS"), "symbolize=0"]))
            e2e.prepare_station(run, args)
            check_faults_during_start(args, strings, run)
            check_fault_once_running(args, strings, run, server)


def main():
    return e2e.run_own_x_check(__doc__.splitlines()[0], check, "halvrun that faults while it starts")


if __name__ == "__main__":
    sys.exit(main())
