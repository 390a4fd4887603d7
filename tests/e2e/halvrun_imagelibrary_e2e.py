#!/usr/bin/env python3
"""halvrun given an image library on a mount whose server never answers an open: the station
opens and polls before anyone answers a box, the window stays live, and SIGTERM ends the program
in order.

A FUSE file system of the test's own whose one file answers a look but never its open
(hungfs.py's "open" mode, as a share whose server stopped answering) is mounted beside the
folder halvrun starts in, and the settings name its file as the image library. halvrun opens the
demo station with its simulated device, in an X server of the test's own, and the test looks on
from outside (xdotool):

  - the station's open reads the library's file: its open reaches the mount's server, which
    holds it; nobody answers anything, and still the station opens (its opening line in the log,
    the window named after it) and its simulated device is polled, again and again, while the
    box that says the file does not answer stands; then the box takes Return and the File menu
    opens;
  - SIGTERM while the library's open waits in the mount: the program's main thread ends within
    the bound, its station's close in the log; once the mount's server goes, the process ends
    with status 0 and no sanitizer report.

Where the station waits for the box, or the window's thread waits on the mount, a step fails by
name within its bound: the mount's server is ended first, so that nothing waits for ever. Exits
77 (CTest's skip) when halvrun is not built, or where FUSE cannot be mounted (no /dev/fuse,
fusermount or fusepy).
"""

import os
import signal
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import halvrun_e2e as e2e  # noqa: E402  (beside this script)
import hungfs  # noqa: E402
from halvrun_e2e import Failure, wait_for  # noqa: E402
from halvrun_filebox_e2e import (ASKED_BOUND, END_BOUND, asked, ended_once_mount_went,  # noqa: E402
                                 main_thread_gone, menu_opens, prepare, wait_mounted)
from halvrun_logfile_hung_e2e import POLL_BOUND, TEMPERATURE_POLL  # noqa: E402

HUNG_FILE = "pictures.uil"
# The polls that must follow the first one while the box stands unanswered.
POLLS_WHILE_ASKED = 3


def check(args):
    strings = e2e.read_strings(args.strings)
    with e2e.demo_run(args) as run:
        e2e.prepare_station(run, args, "--verbose")
        polls_path = os.path.join(run.folder, "simdevice.err")

        def polls():
            with open(polls_path, errors="replace") as f:
                return f.read().count(TEMPERATURE_POLL)

        place = os.path.join(run.folder, "place")
        mount = os.path.join(run.folder, "share")
        os.makedirs(place)
        os.makedirs(mount)
        marker = os.path.join(run.folder, "asked")
        server = subprocess.Popen([hungfs.fuse_python(), hungfs.__file__, mount, HUNG_FILE, "open", marker],
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        # The server goes before anything else ends: a request it holds would hold whoever waits in it.
        try:
            wait_mounted(server, mount)
            hung = os.path.join(mount, HUNG_FILE)
            opening = e2e.log_line_pattern(strings, e2e.KIND_STATION,
                                           e2e.message_pattern(strings[e2e.STRING_OPENING_STATION], ".*"))
            closing = e2e.log_line_pattern(strings, e2e.KIND_STATION,
                                           e2e.message_pattern(strings[e2e.STRING_CLOSING_STATION]))
            run.env["HOME"] = place
            e2e.run_tool([args.registry, "set", e2e.PROGRAM_KEY, "ImageLib", "string", hung], run.env)
            e2e.wait_x_display()
            with run.output("halvrun.out") as out, run.output("halvrun.err") as err:
                run.program = subprocess.Popen([args.halvrun, run.station], cwd=place, env=run.env, stdout=out,
                                               stderr=err)
            print("the station's open with its image library on the mount:", flush=True)
            wait_for(f"the open of {hung} to wait in the mount", ASKED_BOUND, lambda: run.alive() or asked(marker))
            # The box comes once the open has waited its bound: the windows before it.
            known = set(e2e.visible_windows(run.program.pid))
            print("  the library's open waits in the mount", flush=True)
            # Nobody answers anything yet: the station opens and polls all the same.
            wait_for("the station's opening line in the log, no box answered", e2e.START_BOUND,
                     lambda: run.alive() or run.count_lines(opening) == 1)
            wait_for("a poll of the simulated device, no box answered", e2e.START_BOUND,
                     lambda: run.alive() or polls() > 0)
            main = e2e.wait_main_window(run)
            print("  the station opened and polls, no box answered", flush=True)
            known.add(main)
            try:
                box = e2e.new_window(run, known, "the box that says the file does not answer")
            except Failure:
                raise Failure(f"no box said that {hung} does not answer")
            print(f"  the box 0x{box:x} {e2e.window_name(box)!r}", flush=True)
            asked_at = polls()
            wait_for(f"{POLLS_WHILE_ASKED} polls while the box stands", POLL_BOUND,
                     lambda: run.alive() or polls() >= asked_at + POLLS_WHILE_ASKED)
            if not e2e.shown(box):
                raise Failure(f"the box 0x{box:x} went before it was answered")
            print(f"  {POLLS_WHILE_ASKED} polls while the box stands unanswered", flush=True)
            e2e.answer_ok(box)
            menu_opens(run, main)

            print("SIGTERM while the library's open waits in the mount:", flush=True)
            run.program.send_signal(signal.SIGTERM)
            wait_for("the end of the main thread after SIGTERM", END_BOUND, lambda: main_thread_gone(run.program))
            lines = run.log_lines()
            if not any(closing.match(line) for line in lines[-5:]):
                raise Failure("the log does not end with the station's close:\n" + "\n".join(lines[-20:]))
            print("  the main thread ended, the station's close in the log", flush=True)
        finally:
            hungfs.stop(server, mount)
        ended_once_mount_went(run)


def main():
    args = e2e.parse_arguments(__doc__.splitlines()[0])
    return e2e.run_checks(args, check, "halvrun with its image library on a mount that never opens: passed",
                          prepare=prepare)


if __name__ == "__main__":
    sys.exit(main())
