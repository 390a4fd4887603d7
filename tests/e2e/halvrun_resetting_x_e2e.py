#!/usr/bin/env python3
"""halvrun starts on an X server that starts over when its last client leaves (an Xvfb without
-noreset, as xinit, xvfb-run or a kiosk session start it), with no other client on it: many
first starts one after another, each one reaching its main window and ended by SIGTERM with
status 0. The program's check of the display must never leave the server without a client
while the toolkit connects: a toolkit that connects while the server starts over is dropped,
and aborts. A server on a busy machine sees a client leave late; here it is made late on
purpose, so that the toolkit's connection would come first whenever it can (see start()).
Then the two ways the check must still let the program start where the toolkit would:
`-display :N` with DISPLAY unset, and QT_QPA_PLATFORM="wayland;xcb" with no Wayland socket and
a live X display.

No client of the test's own touches the server before the program's toolkit holds its
connection (seen by the program's single-instance channel, made once the toolkit is up), and a
start comes only once the server holds no connection of the start before it (its sockets, read
in /proc) and has started over (it waits for its clients' requests again). The server is late
only while it matters: from the start until it holds the toolkit's connection beside the
check's (or the channel is there); it starts over, and serves the rest of the start, at its
own priority where the test may give it back (as root). A server kept at the lowest priority
waits for a processor as long as other work at the usual priority (other tests) keeps it busy:
the bounds of the waits count only the time in which the server did not wait for one (its
run-queue delay, read in /proc), so a starved server makes the test slower, never failed. The
test runs in namespaces of its own (isolation.py), where its X server is the only one; each
start has data and runtime folders of its own, and runs in a network namespace of its own
within them where the system gives one, reaching the server through its socket file. Exits 77
(CTest's skip) when halvrun is not built.
"""

import argparse
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from halvrun_e2e import (Failure, Interrupted, end_on_signals, end_process, owned_folder,  # noqa: E402
                         report_stacks, run_tool, start_x_server)
from halvrun_nodisplay_e2e import end_by_sigterm, environment  # noqa: E402
from isolation import isolate, private_network_prefix  # noqa: E402

SKIP = 77
DEFAULT_STARTS = 20
# The lowest priority a process may give itself.
SERVER_NICENESS = 19
NORMAL_NICENESS = 0
# Bounds of the waits, in the server's time (the time in which it did not wait for a
# processor): a sanitizer build on a busy machine stays far below them.
SERVER_ALONE_BOUND = 60.0   # the server lets go of the previous start's connection and starts over
START_BOUND = 120.0         # a start as far as its main window
# The most a wait lasts by the clock, however long other work keeps the server from a processor.
STARVED_CEILING = 600.0
POLL_SECONDS = 0.05
# While the server is late: a short look, as the toolkit may hold its connection beside the
# check's only for a moment on an idle machine (the channel then ends the lateness).
LATE_POLL_SECONDS = 0.005
# The system calls in which an X server waits for its clients' requests, by machine (the
# numbers of epoll_wait, epoll_pwait, epoll_pwait2, poll, ppoll, select and pselect6).
EVENT_WAITS = {
    "x86_64": {232, 281, 441, 7, 271, 23, 270},
    "aarch64": {22, 441, 73, 72},
}
PROGRAM_KEY = "SOFTWARE\\Orvant Communications Inc.\\ORVANT\\Settings"
INSTANCE_SOCKET = "ORVANT.socket"
# The main window's title begins with the program's name.
MAIN_WINDOW_TITLE = "ORVANT"
ERROR_LINES_SHOWN = 8


def threads_of(pid):
    try:
        return [int(task) for task in os.listdir(f"/proc/{pid}/task")]
    except OSError:
        return []  # ended


def run_on(pid, processors):
    """Moves every thread of the process to the processors (one that ended meanwhile is left)."""
    for thread in threads_of(pid):
        try:
            os.sched_setaffinity(thread, processors)
        except OSError:
            pass


def make_server_late(server, late, processors):
    """Late: the server runs on the program's processor at the lowest priority, and sees a
    client that left only once the program waits for it. Else it runs anywhere, at its own
    priority again where the system lets the test raise it (as root); otherwise it stays low,
    which only makes the test slower on a busy machine."""
    run_on(server.pid, processors)
    for thread in threads_of(server.pid):
        try:
            os.setpriority(os.PRIO_PROCESS, thread, SERVER_NICENESS if late else NORMAL_NICENESS)
        except OSError:
            pass


def sockets_of(pid):
    """The socket inodes the process holds open; None where /proc does not tell."""
    folder = f"/proc/{pid}/fd"
    found = set()
    try:
        for name in os.listdir(folder):
            try:
                target = os.readlink(os.path.join(folder, name))
            except OSError:
                continue  # closed meanwhile
            if target.startswith("socket:"):
                found.add(target)
    except OSError:
        return None
    return found


def clients_of(server, listening):
    """How many client connections the server holds; None where /proc does not tell. By
    number: a listening socket whose file was removed is made anew at the start-over."""
    held = sockets_of(server.pid)
    if held is None or listening is None:
        return None
    return len(held) - len(listening)


def waits_for_requests(pid):
    """Whether the server's main thread waits for its clients' requests (in its event wait, the
    start-over done); None where the system does not tell (/proc, or a machine not listed)."""
    waits = EVENT_WAITS.get(os.uname().machine)
    try:
        with open(f"/proc/{pid}/task/{pid}/syscall") as f:
            call = f.read().split()[0]
    except (OSError, IndexError):
        return None
    if waits is None:
        return None
    # "running" or -1 (between calls) is work.
    return call.lstrip("-").isdigit() and int(call) in waits


def family_of(pid):
    """The process and those it started, and theirs (an X server that starts over runs the
    keymap compiler, which takes its priority)."""
    found = [pid]
    for parent in found:
        try:
            with open(f"/proc/{parent}/task/{parent}/children") as f:
                found.extend(int(child) for child in f.read().split())
        except (OSError, ValueError):
            pass
    return found


def run_delay(pid):
    """The seconds the process's main thread has waited for a processor; None where /proc
    does not tell."""
    try:
        with open(f"/proc/{pid}/task/{pid}/schedstat") as f:
            return int(f.read().split()[1]) / 1e9
    except (OSError, IndexError, ValueError):
        return None


def runnable(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "R"
    except (OSError, IndexError):
        return False


class ServerTime:
    """The time since it was made, less the time the server (and the keymap compiler it runs)
    waited for a processor meanwhile: other work at a higher priority than the server's slows
    the test, never fails it. A wait is told once the waiting process runs, so none is taken
    as over while one of them is ready to run; STARVED_CEILING ends it all the same."""

    def __init__(self, server):
        self.server = server
        self.began = time.monotonic()
        self.before = {}
        self.seen = {}
        self.look()
        self.before = dict(self.seen)

    def look(self):
        """Keeps each process's delay as last read: one that ended keeps its share."""
        family = family_of(self.server.pid)
        for pid in family:
            delay = run_delay(pid)
            if delay is not None:
                self.seen[pid] = max(self.seen.get(pid, 0.0), delay)
        return family

    def taken(self):
        self.look()
        starved = sum(delay - self.before.get(pid, 0.0) for pid, delay in self.seen.items())
        return time.monotonic() - self.began - starved

    def over(self, bound):
        if time.monotonic() - self.began > STARVED_CEILING:
            return True
        return self.taken() > bound and not any(runnable(pid) for pid in self.look())


def wait_server_ready(server, listening):
    """Waits until the server holds no socket besides those it listened on at its start, and
    waits for requests again: it has closed the previous start's connection, and started over
    before it accepts the next one."""
    if listening is None:
        return
    waited = ServerTime(server)
    while True:
        clients = clients_of(server, listening)
        if clients is None or (clients <= 0 and waits_for_requests(server.pid) is not False):
            return
        if server.poll() is not None:
            raise Failure(f"the X server ended with status {server.returncode}")
        if waited.over(SERVER_ALONE_BOUND):
            raise Failure(f"the X server still held {clients} connection(s), or had not started over, after "
                          f"{waited.taken():.0f} s of its own time")
        time.sleep(POLL_SECONDS)


def make_template(folder, registry):
    """A data folder whose settings name a log file, so that a start shows its main window and
    no question; each start gets a copy."""
    home = os.path.join(folder, "template")
    os.makedirs(home)
    run_tool([registry, "set", PROGRAM_KEY, "LogFile", "string", os.path.join(folder, "station.log")],
             dict(os.environ, ORVANT_HOME=home))
    return home


def start_environment(folder, name, template, settings):
    """The environment of one start: its own data and runtime folders, no display, no Wayland,
    no platform chosen, then the start's settings; its data folder a copy of the template."""
    env, home = environment(folder, name, settings)
    shutil.copytree(template, home, dirs_exist_ok=True)
    return env, os.path.join(folder, name)


def main_window(pid, display):
    """The program's visible main window (its name's, and no other window's dialog: the splash
    screen has the name too), or None."""
    tool_env = dict(os.environ, DISPLAY=display)

    def tool(*arguments):
        return run_tool(list(arguments), tool_env, check=False).stdout

    for window in tool("xdotool", "search", "--onlyvisible", "--pid", str(pid)).split():
        if (tool("xdotool", "getwindowname", window).startswith(MAIN_WINDOW_TITLE)
                and "not found" in tool("xprop", "-id", window, "WM_TRANSIENT_FOR")):
            return window
    return None


def said(errors_path):
    with open(errors_path, "rb") as f:
        lines = f.read().decode(errors="replace").splitlines()
    return "\n".join(lines[-ERROR_LINES_SHOWN:])


def start(halvrun, prefix, env, run, arguments, display, server, listening):
    """Starts halvrun, waits for its main window and ends it with SIGTERM: status 0.

    Until the program's toolkit holds its own connection, the program and the server share
    one processor, which the server yields: it sees a client that left only once the program
    waits for it, as a server on a busy machine does, and the toolkit's connection can then
    reach it first. Once the server holds the toolkit's connection beside the check's (or the
    program's channel is there), that moment has passed: the server runs as before. The test
    looks at the display only from then on."""
    every = os.sched_getaffinity(0)
    shared = {max(every)}
    make_server_late(server, True, shared)
    errors_path = os.path.join(run, "stderr")
    with open(errors_path, "wb") as errors:
        program = subprocess.Popen(prefix + [halvrun] + arguments, env=env, cwd=run, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=errors,
                                   preexec_fn=lambda: os.sched_setaffinity(0, shared))
    try:
        waited = ServerTime(server)

        def wait_until(what, condition, poll=POLL_SECONDS):
            while not condition():
                if program.poll() is not None:
                    raise Failure(f"it ended with status {program.returncode} before {what}")
                if waited.over(START_BOUND):
                    raise Failure(f"no {what} within {waited.taken():.0f} s of the server's time "
                                  f"({time.monotonic() - waited.began:.0f} s)")
                time.sleep(poll)

        channel = os.path.join(env["ORVANT_HOME"], INSTANCE_SOCKET)

        def toolkit_connected():
            clients = clients_of(server, listening)
            return (clients is not None and clients >= 2) or os.path.exists(channel)

        wait_until("its toolkit's connection", toolkit_connected, LATE_POLL_SECONDS)
        run_on(program.pid, every)
        make_server_late(server, False, every)
        wait_until("its single-instance channel", lambda: os.path.exists(channel))
        wait_until("its main window", lambda: main_window(program.pid, display))
        end_by_sigterm(program)
    except Failure as failure:
        report_stacks()
        raise Failure(f"{failure}; it said:\n{said(errors_path)}")
    finally:
        if program.poll() is None:
            program.kill()
            program.wait()


def check(args, folder, server, display):
    listening = sockets_of(server.pid)
    prefix = private_network_prefix()
    template = make_template(folder, args.registry)
    plain = [(f"start {index + 1}", {"DISPLAY": display}, []) for index in range(args.starts)]
    others = [
        ("-display with DISPLAY unset", {}, ["-display", display]),
        ("QT_QPA_PLATFORM=\"wayland;xcb\" with no Wayland socket", {"DISPLAY": display, "QT_QPA_PLATFORM": "wayland;xcb"},
         []),
    ]
    failures = []
    for index, (name, settings, arguments) in enumerate(plain + others):
        wait_server_ready(server, listening)
        env, run = start_environment(folder, f"run-{index}", template, settings)
        began = time.monotonic()
        try:
            start(args.halvrun, prefix, env, run, arguments, display, server, listening)
            print(f"{name}: main window, status 0 after SIGTERM ({time.monotonic() - began:.1f} s)", flush=True)
        except Failure as failure:
            failures.append(f"{name}: {failure}")
            print(f"{name}: FAILED: {failure}", flush=True)
        if server.poll() is not None:
            raise Failure(f"the X server ended with status {server.returncode}")
    failed_plain = sum(1 for failure in failures if failure.startswith("start "))
    print(f"{args.starts - failed_plain} of {args.starts} first starts reached their main window")
    return failures


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--halvrun", default="")
    parser.add_argument("--registry", required=True, help="orvant-registry, to name the log file")
    parser.add_argument("--xvfb", required=True)
    parser.add_argument("--starts", type=int, default=DEFAULT_STARTS)
    args = parser.parse_args()
    if not args.halvrun or not os.access(args.halvrun, os.X_OK):
        print("halvrun is not built: skipped")
        return SKIP
    # The starts run in folders of their own.
    args.halvrun, args.registry = os.path.abspath(args.halvrun), os.path.abspath(args.registry)
    # The X server, the starts and the test's tools meet only each other.
    code = isolate()
    if code is not None:
        return code
    end_on_signals()
    folder = owned_folder("orvant-resetting-x-")
    try:
        return check_with_server(args, folder)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def check_with_server(args, folder):
    x_log_path = os.path.join(folder, "xvfb.log")
    server = None
    try:
        with open(x_log_path, "w") as x_log:
            server, display = start_x_server(args.xvfb, x_log, resets=True)
        failures = check(args, folder, server, display)
    except (Failure, Interrupted) as failure:
        failures = [str(failure)]
    finally:
        if server is not None:
            end_process(server)
    if failures:
        # Each was told as it came; here they are again, together.
        for failure in failures:
            print(f"FAIL: {failure}", file=sys.stderr)
        with open(x_log_path, errors="replace") as f:
            print(f"---- the X server said:\n{f.read().strip()}", file=sys.stderr)
        return 1
    print("PASS: every start on an X server that starts over reached its main window")
    return 0


if __name__ == "__main__":
    sys.exit(main())
