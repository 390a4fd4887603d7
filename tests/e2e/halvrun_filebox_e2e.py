#!/usr/bin/env python3
"""halvrun's file boxes beside a mount whose server answers nothing: the window stays live.

A FUSE file system of the test's own that answers no request at all (hungfs.py's "all" mode,
as a network share whose server went away) is mounted in the folder halvrun starts in, which is
its home folder too. halvrun monitors the demo station with its simulated device, in an X server
of the test's own, and the test drives it from outside (xdotool):

  - File > Open Station: the box lists that folder (the mount point among its names); the path
    of a file on the mount, typed with Return, makes the box ask the mount, where the question
    waits; Escape still closes the box, and the File menu then opens;
  - File > Print: the print dialog (whose file field lists the home folder) closes on Escape,
    and the File menu then opens;
  - File > Open Station again: a good station file of the folder, typed with Return, opens
    (the running station's close asked and answered): its opening in the log;
  - File > Open Station once more, the path on the mount typed with Return, and SIGTERM while
    the box is open: the program's main thread ends within the bound, its station's close in
    the log; once the mount's server goes (its questions fail), the process ends with status 0
    and no sanitizer report.

Where the window's thread waits on the mount, a step fails by name within its bound: the
mount's server is ended first, so that nothing waits for ever. Exits 77 (CTest's skip) when
halvrun is not built, or where FUSE cannot be mounted (no /dev/fuse, fusermount or fusepy).
"""

import os
import re
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import halvrun_e2e as e2e  # noqa: E402  (beside this script)
import hungfs  # noqa: E402
from halvrun_e2e import Failure, wait_for  # noqa: E402

MOUNT_BOUND = 30.0      # the FUSE server's mount
ASKED_BOUND = 120.0     # a question of the program reaches the mount's server
ANSWER_BOUND = 60.0     # a window closes on Escape, a menu opens: the window's thread answers
END_BOUND = 120.0       # SIGTERM to the end of the main thread, the station closed, under sanitizers
EXIT_BOUND = 60.0       # the mount's server gone, to the process's end
OPEN_STATION = "Open Station"
PRINT_TITLE = "Print"
STATION = "SCREEN Main\nBOUNDS 0,0,10,10\nEND\n"
HUNG_FILE = "site.stn"
OTHER_HUNG_FILE = "other.stn"
QUESTION_THREAD = "file question"  # the name of the program's threads that ask the file system
FUSE_WAITS = ("fuse", "request_wait_answer")  # where the kernel says a thread waits on a FUSE mount
KEY_TRY_BOUND = 20.0    # a key that opens a window, pressed again when none came
MAIN_THREAD_DONE = ("Z", "X")


def prepare():
    why = hungfs.unavailable()
    if why is not None:
        print(f"SKIP: {why}")
        return e2e.SKIP
    return None


def wait_mounted(server, mount):
    """Waits for the mount of the test's FUSE server (its error output a pipe); the test is
    skipped where it does not come up within the bound."""
    deadline = time.monotonic() + MOUNT_BOUND
    while not hungfs.mounted(mount):
        if server.poll() is not None or time.monotonic() > deadline:
            said = server.stderr.read().decode(errors="replace")[-400:] if server.poll() is not None else ""
            raise e2e.Skipped(f"the FUSE mount did not come up {said}".strip())
        time.sleep(e2e.POLL)


def ended_once_mount_went(run):
    """The end after SIGTERM, once the mount's server has gone (the system holds the process
    until a request its server took is answered): status 0 and no sanitizer report."""
    e2e.wait_clean_end(run.program, os.path.join(run.folder, "halvrun.err"), EXIT_BOUND,
                       "halvrun after SIGTERM, once the mount's server went")
    print("  the process ended with status 0 once the mount's server went", flush=True)


def asked(marker):
    """The requests the mount's server holds, one a line."""
    try:
        with open(marker) as f:
            return f.read().splitlines()
    except FileNotFoundError:
        return []


def main_thread_gone(program):
    """Whether the program's main thread has ended (a thread left in the mount may hold the
    process)."""
    if program.poll() is not None:
        return True
    try:
        with open(f"/proc/{program.pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] in MAIN_THREAD_DONE
    except OSError:
        return True


def gone(run, window):
    return window not in e2e.visible_windows(run.program.pid)


def opened_by(run, main, key, title, what):
    """Presses the key in the main window and returns the window of that title it opens; a key
    that came before the window could take it (its start, on a busy machine) is sent again, a few
    times."""
    for attempt in range(1, e2e.ANSWER_TRIES + 1):
        e2e.focus(main)
        e2e.xdotool("key", "--clearmodifiers", key, check=True)
        try:
            window = wait_for(f"{what}: the window {title!r}", KEY_TRY_BOUND, lambda: run.alive() or next(
                (w for w in e2e.visible_windows(run.program.pid) if e2e.window_name(w) == title), None))
            print(f"{what}: 0x{window:x}", flush=True)
            return window
        except Failure:
            if attempt == e2e.ANSWER_TRIES:
                raise Failure(f"{what}: no window {title!r} after {e2e.ANSWER_TRIES} presses of {key}, "
                              f"{KEY_TRY_BOUND:.0f} s apart")
        print(f"{what}: no window {title!r} {KEY_TRY_BOUND:.0f} s after {key}: pressed again", flush=True)


def open_station_box(run, main):
    return opened_by(run, main, "ctrl+o", OPEN_STATION, "File > Open Station")


def questions_waiting(pid):
    """The program's threads of file questions that wait in the mount: in a request its server
    holds, or for the system's turn to ask it (one name of a folder at a time), as the kernel
    names where a thread waits."""
    count = 0
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return 0
    for task in tasks:
        try:
            with open(f"/proc/{pid}/task/{task}/comm") as f:
                name = f.read().strip()
            with open(f"/proc/{pid}/task/{task}/wchan") as f:
                where = f.read().strip()
        except OSError:
            continue
        if name == QUESTION_THREAD and any(mark in where for mark in FUSE_WAITS):
            count += 1
    return count


def type_on_the_mount(run, box, marker, path):
    """Types the path into the box with Return; returns once the box's question waits in the
    mount: a request more held by its server, or a question more of the program waiting in the
    system (the system asks a server for one name of a folder at a time)."""
    held, waiting = len(asked(marker)), questions_waiting(run.program.pid)
    e2e.type_into(box, path)
    e2e.press(box, "Return")
    wait_for(f"the box's question about {path} to wait in the mount", ASKED_BOUND,
             lambda: run.alive() or len(asked(marker)) > held or questions_waiting(run.program.pid) > waiting)
    print(f"  {path}: the question waits in the mount ({asked(marker)[-1] if asked(marker) else ''}, "
          f"{questions_waiting(run.program.pid)} file questions waiting)", flush=True)


def closes_on_escape(run, window, what):
    e2e.press(window, "Escape")
    try:
        wait_for(f"{what} to close on Escape", ANSWER_BOUND, lambda: gone(run, window))
    except Failure:
        raise Failure(f"{what} did not close on Escape within {ANSWER_BOUND:.0f} s: the window's thread does not "
                      "answer (it waits on the mount)")
    print(f"  {what} closed on Escape", flush=True)


def menu_opens(run, main):
    known = e2e.known_windows(run, main)
    e2e.press(main, "alt+f")
    try:
        menu = e2e.new_window(run, known, "the File menu")
    except Failure:
        raise Failure("the File menu did not open: the window's thread does not answer")
    e2e.xdotool("key", "Escape", check=True)
    wait_for("the File menu to close", ANSWER_BOUND, lambda: gone(run, menu))
    print("  the File menu opens and closes", flush=True)


def check(args):
    strings = e2e.read_strings(args.strings)
    with e2e.demo_run(args) as run:
        e2e.prepare_station(run, args)
        place = os.path.join(run.folder, "place")
        mount = os.path.join(place, "share")
        os.makedirs(mount)
        good = os.path.join(place, "good.stn")
        with open(good, "w") as f:
            f.write(STATION)
        marker = os.path.join(run.folder, "asked")
        server = subprocess.Popen([hungfs.fuse_python(), hungfs.__file__, mount, HUNG_FILE, "all", marker],
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        # The server goes before anything else ends: a request it holds would hold whoever waits in it.
        try:
            wait_mounted(server, mount)
            hung = os.path.join(mount, HUNG_FILE)
            opening = e2e.log_line_pattern(strings, e2e.KIND_STATION,
                                           e2e.message_pattern(strings[e2e.STRING_OPENING_STATION], ".*"))
            opening_good = e2e.log_line_pattern(strings, e2e.KIND_STATION, e2e.message_pattern(
                strings[e2e.STRING_OPENING_STATION], re.escape(good)))
            closing = e2e.log_line_pattern(strings, e2e.KIND_STATION,
                                           e2e.message_pattern(strings[e2e.STRING_CLOSING_STATION]))
            # The box starts in the working folder; the print dialog's file field lists the home folder.
            run.env["HOME"] = place
            e2e.wait_x_display()
            with run.output("halvrun.out") as out, run.output("halvrun.err") as err:
                run.program = subprocess.Popen([args.halvrun, run.station], cwd=place, env=run.env, stdout=out,
                                               stderr=err)
            main = e2e.wait_main_window(run)
            wait_for("the station's opening line in the log", e2e.START_BOUND,
                     lambda: run.alive() or run.count_lines(opening) == 1)

            print("a path on the mount, then Escape:", flush=True)
            box = open_station_box(run, main)
            type_on_the_mount(run, box, marker, hung)
            closes_on_escape(run, box, "the Open Station box")
            menu_opens(run, main)

            print("the print dialog, whose file field lists the folder:", flush=True)
            dialog = opened_by(run, main, "ctrl+p", PRINT_TITLE, "File > Print")
            closes_on_escape(run, dialog, "the Print dialog")
            menu_opens(run, main)

            print("a good station file of the folder that lists the mount:", flush=True)
            box = open_station_box(run, main)
            known = e2e.known_windows(run, main) | {box}
            e2e.type_into(box, os.path.basename(good))
            e2e.press(box, "Return")
            question = e2e.new_window(run, known, "the question before the running station closes")
            print(f"  the question 0x{question:x} {e2e.window_name(question)!r}", flush=True)
            e2e.answer_ok(question)
            wait_for(f"the opening of {good} in the log", e2e.START_BOUND,
                     lambda: run.alive() or run.count_lines(opening_good) == 1)
            print(f"  {os.path.basename(good)} opened", flush=True)

            print("SIGTERM while the box asks the mount:", flush=True)
            box = open_station_box(run, main)
            # Another name: a look at the first one still waits in the mount, and the system
            # asks no server twice for one name at once.
            type_on_the_mount(run, box, marker, os.path.join(mount, OTHER_HUNG_FILE))
            run.program.send_signal(signal.SIGTERM)
            wait_for("the end of the main thread after SIGTERM", END_BOUND, lambda: main_thread_gone(run.program))
            lines = run.log_lines()
            closes = [i for i, line in enumerate(lines) if closing.match(line)]
            opened = [i for i, line in enumerate(lines) if opening_good.match(line)]
            if len(closes) != 2 or not opened or closes[-1] < opened[-1]:
                raise Failure(f"the log does not end with the station's close after {good}'s opening:\n"
                              + "\n".join(lines[-20:]))
            print("  the main thread ended, the station's close in the log", flush=True)
        finally:
            hungfs.stop(server, mount)
        ended_once_mount_went(run)


def main():
    args = e2e.parse_arguments(__doc__.splitlines()[0])
    return e2e.run_checks(args, check, "halvrun's file boxes beside a mount that answers nothing: passed",
                          prepare=prepare)


if __name__ == "__main__":
    sys.exit(main())
