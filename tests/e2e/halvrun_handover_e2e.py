#!/usr/bin/env python3
"""A later start of halvrun whose hand-over to the running one fails says so on its standard
error output and ends with its own status (3), never with 0 as if its file had been opened:
the running one's lock is held, and its socket is missing, or is there with nobody listening
(the test holds the lock itself); and a running halvrun that does not answer (stopped by
SIGSTOP): the later start gives up within its bound, and once the running one goes on, the
file it named is never opened, while the next later start's file is. A later start whose error
output is a pipe nobody reads any more still ends with its status, not by SIGPIPE. A running
halvrun whose end has begun (SIGTERM, its end held by SIGSTOP while the later start reaches it)
takes no hand-over: the later start says that ORVANT is ending and ends with status 3, and the
file it named never opens.

All on the off-screen platform, each case in a data folder of its own, the running program in a
network namespace of its own where the system gives one (isolation.py). Exits 77 (CTest's skip)
when halvrun or the registry tool is not built.
"""

import ctypes
import fcntl
import os
import shutil
import signal
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from halvrun_e2e import Failure, owned_folder, run_tool, wait_sigterm_end  # noqa: E402  (beside this script)
from halvrun_names_e2e import (end, first_opened, hand_over, program_arguments, recent_first, wait_until,  # noqa: E402
                               SETTINGS_KEY)
from halvrun_nodisplay_e2e import environment  # noqa: E402
from isolation import isolate, private_network_prefix  # noqa: E402

SKIP = 77
END_BOUND = 120.0        # a later start ends before it starts the toolkit's windows: seconds under sanitizers
HAND_OVER_FAILED = 3
LOCK_FILE = "ORVANT.lock"
SOCKET_FILE = "ORVANT.socket"
START_BOUND = 180.0      # an off-screen start under sanitizers on a busy machine, to its channel
TOLD = "the command line was not handed over"
TOLD_ENDING = "ORVANT is ending"
# The system calls a later start waits for the answer in (poll, ppoll on x86-64 and elsewhere).
WAITING_CALLS = {"7", "73", "271"}
STATION = "SCREEN {}\nBOUNDS 0,0,10,10\nEND\n"


def later_start(halvrun, env, home, file_name="x.stn", told=TOLD):
    """A later start naming a station file: it must end with the status and say why."""
    later = subprocess.Popen([halvrun, "-nologo", os.path.join(home, file_name)], env=env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    later_said(later, home, told)


def later_said(later, home, told=TOLD):
    """A later start started: it must end with the status and say why."""
    try:
        _, errors = later.communicate(timeout=END_BOUND)
    except subprocess.TimeoutExpired:
        later.kill()
        later.communicate()
        raise Failure(f"it did not end within {END_BOUND:.0f} s")
    errors = errors.decode(errors="replace")
    if later.returncode != HAND_OVER_FAILED:
        raise Failure(f"it ended with status {later.returncode}, not {HAND_OVER_FAILED}; it said:\n{errors}")
    if told not in errors or os.path.join(home, SOCKET_FILE) not in errors:
        raise Failure(f"it did not say \"{told}\" of {os.path.join(home, SOCKET_FILE)}; it said:\n{errors}")


def waiting_for_answer(process):
    """Whether the process's main thread waits in a poll (a later start, for the answer)."""
    try:
        with open(f"/proc/{process.pid}/syscall") as f:
            return f.read().split(" ")[0] in WAITING_CALLS
    except OSError:
        return False


def signal_main_thread(process, number):
    """Sends the signal to the process's main thread alone (tgkill), as a kill of the process
    reaches a program that runs: a stopped program's threads all wake at SIGCONT, and one
    signal for the whole process goes to whichever of them runs first, maybe a thread that
    gets the processor only after the main thread has served a connection. Sent to the main
    thread, it is handled before that thread does anything else."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.tgkill(process.pid, process.pid, number) != 0:
        raise Failure(f"tgkill: {os.strerror(ctypes.get_errno())}")


def ending_program(args, env, home):
    """A running halvrun with a station open, asked to end (SIGTERM) and held by SIGSTOP while a
    later start reaches it: once it goes on, the later start is refused and says that ORVANT is
    ending, with status 3; the running one ends with 0, and the later start's file never opens."""
    for name in ("own.stn", "late.stn"):
        with open(os.path.join(home, name), "w") as f:
            f.write(STATION.format(name.split(".")[0]))
    run_tool([args.registry, "set", SETTINGS_KEY, "LogFile", "string", os.path.join(home, "events.log")], env)
    own = os.fsencode(os.path.join(home, "own.stn"))
    errors_file = os.path.join(home, "..", "stderr")
    with open(errors_file, "wb") as errors:
        program = subprocess.Popen(private_network_prefix() + [args.halvrun, "-nologo", os.fsdecode(own)], env=env,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=errors)
    later = None
    try:
        wait_until("single-instance channel", START_BOUND, lambda: os.path.exists(os.path.join(home, SOCKET_FILE)),
                   program)
        if first_opened(args.registry, env, program) != own:
            raise Failure("its own station did not open first")
        # Stopped first, so that the end begins only once the later start waits on the socket:
        # the signal that ends it is read on its first pass after SIGCONT, before the texts.
        program.send_signal(signal.SIGSTOP)
        signal_main_thread(program, signal.SIGTERM)
        try:
            later = subprocess.Popen([args.halvrun, "-nologo", os.path.join(home, "late.stn")], env=env,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            wait_until("later start waiting for the answer", END_BOUND, lambda: waiting_for_answer(later), later)
        finally:
            program.send_signal(signal.SIGCONT)
        later_said(later, home, TOLD_ENDING)
        wait_sigterm_end(program, END_BOUND)
        if recent_first(args.registry, env) != own:
            raise Failure(f"the recent list holds {recent_first(args.registry, env)!r} first, not {own!r}")
    except Failure as failure:
        with open(errors_file, "rb") as f:
            raise Failure(f"{failure}; the running one said:\n{f.read().decode(errors='replace')}")
    finally:
        for process in (program, later):
            if process is not None and process.poll() is None:
                process.send_signal(signal.SIGCONT)
                process.kill()
                process.wait()


def later_start_unread(halvrun, env, home):
    """A later start whose error output is a pipe whose reader has gone: its message is a write
    error, and it still ends with the status."""
    read_end, write_end = os.pipe()
    os.close(read_end)
    try:
        try:
            status = subprocess.run([halvrun, "-nologo", os.path.join(home, "x.stn")], env=env,
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=write_end,
                                    timeout=END_BOUND).returncode
        except subprocess.TimeoutExpired:
            raise Failure(f"it did not end within {END_BOUND:.0f} s")
    finally:
        os.close(write_end)
    if status != HAND_OVER_FAILED:
        what = f"signal {-status}" if status < 0 else f"status {status}"
        raise Failure(f"it ended by {what}, not with status {HAND_OVER_FAILED}")


def stopped_program(args, env, home):
    """A running halvrun stopped (SIGSTOP): a later start gives up and says so; once the running
    one goes on (SIGCONT), the next later start's file opens, and the first's never does."""
    for name in ("late.stn", "next.stn"):
        with open(os.path.join(home, name), "w") as f:
            f.write(STATION.format(name.split(".")[0]))
    run_tool([args.registry, "set", SETTINGS_KEY, "LogFile", "string", os.path.join(home, "events.log")], env)
    errors_file = os.path.join(home, "..", "stderr")
    with open(errors_file, "wb") as errors:
        # Its station server listens on a fixed port: in a network of its own.
        program = subprocess.Popen(private_network_prefix() + [args.halvrun, "-nologo"], env=env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=errors)
    try:
        wait_until("single-instance channel", START_BOUND, lambda: os.path.exists(os.path.join(home, SOCKET_FILE)),
                   program)
        program.send_signal(signal.SIGSTOP)
        try:
            began = time.monotonic()
            later_start(args.halvrun, env, home, "late.stn")
            print(f"  the later start gave up after {time.monotonic() - began:.1f} s", flush=True)
        finally:
            program.send_signal(signal.SIGCONT)
        hand_over(args.halvrun, "next.stn", home, env)
        # The first file opened, whichever it is.
        opened = first_opened(args.registry, env, program)
        expected = os.fsencode(os.path.join(home, "next.stn"))
        if opened != expected:
            raise Failure(f"the recent list holds {opened!r} first, not {expected!r}")
        end(program)
    except Failure as failure:
        with open(errors_file, "rb") as f:
            raise Failure(f"{failure}; the running one said:\n{f.read().decode(errors='replace')}")
    finally:
        if program.poll() is None:
            program.send_signal(signal.SIGCONT)
            program.kill()
            program.wait()


def main():
    args = program_arguments(__doc__)
    if args is None:
        return SKIP

    code = isolate()
    if code is not None:
        return code
    folder = owned_folder("orvant-handover-")
    try:
        cases = ["no socket", "a socket nobody listens on", "no socket, the error output unread",
                 "a running program stopped", "a running program ending"]
        failed = 0
        for index, case in enumerate(cases):
            env, home = environment(folder, f"run-{index}", {"QT_QPA_PLATFORM": "offscreen"})
            try:
                if case == "a running program stopped":
                    stopped_program(args, env, home)
                    continue
                if case == "a running program ending":
                    ending_program(args, env, home)
                    continue
                with open(os.path.join(home, LOCK_FILE), "w") as lock:
                    # The running one's lock, held for the later start to find.
                    fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
                    if case == "a socket nobody listens on":
                        left = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                        left.bind(os.path.join(home, SOCKET_FILE))
                        left.close()
                    if case == "no socket, the error output unread":
                        later_start_unread(args.halvrun, env, home)
                    else:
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
