#!/usr/bin/env python3
"""A port's captured lines saved onto a mount whose open never returns: the window answers and
the port is polled while the save waits.

A FUSE file system of the test's own whose one file answers a look but never its open
(hungfs.py's "open" mode, as a share whose server stopped answering) is mounted beside the
folder halvrun starts in. halvrun monitors the demo station with its simulated device (whose
every request is counted from its own record, --verbose), in an X server of the test's own,
and the test drives it from outside (xdotool), signed on as an administrator:

  - Settings > Serial Ports opens Port Diagnostics on the polled port; its Capture Data opens
    the port's capture window, which captures at once; once it holds polls, F6 stops the
    capture and Ctrl+S opens its Save As box, where the path of the file on the mount is typed
    with Return, and the question whether to replace it answered Yes;
  - the save's open reaches the mount's server, which holds it; meanwhile the device is still
    polled, the box that says the file does not answer comes and takes Return, and the capture
    window's File menu opens: the window's thread does not wait on the file;
  - SIGTERM while the open still waits in the mount: the program's main thread ends within the
    bound, its station's close in the log; once the mount's server goes (the system holds the
    process until a request its server took is answered), the process ends with status 0 and
    no sanitizer report.

Where the window's thread waits on the mount, a step fails by name within its bound: the
mount's server is ended first, so that nothing waits for ever. Exits 77 (CTest's skip) when
halvrun is not built, or where FUSE cannot be mounted (no /dev/fuse, fusermount or fusepy).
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
                                 main_thread_gone, menu_opens, opened_by, prepare, wait_mounted)
from halvrun_logfile_hung_e2e import POLL_BOUND, TEMPERATURE_POLL  # noqa: E402

HUNG_FILE = "capture.txt"
ADMINISTRATOR = ("capturer", "save-the-lines", "4")
PORT_DIAGNOSTICS = "Port Diagnostics"
CAPTURE_TITLE_END = "ORVANT Data Capture"
SAVE_TITLE = "Save As"
CAPTURE_TRIES = 4          # Capture Data pressed, each waited for, until its window shows
CAPTURE_TRY_BOUND = 20.0
POLLS_CAPTURED = 3         # polls made while the capture window is open, before its capture stops
POLLS_WHILE_HELD = 5       # polls made while the save's open waits in the mount


def capture_window(run, dialog):
    """Capture Data (Alt+C, its button's alone) in Port Diagnostics: the capture window."""
    def found():
        run.alive()
        return next((w for w in e2e.visible_windows(run.program.pid) if e2e.window_name(w).endswith(CAPTURE_TITLE_END)),
                    None)
    for attempt in range(1, CAPTURE_TRIES + 1):
        e2e.press(dialog, "alt+c")
        try:
            return wait_for("Capture Data: the capture window", CAPTURE_TRY_BOUND, found)
        except Failure:
            if attempt == CAPTURE_TRIES:
                raise
        print(f"no capture window {CAPTURE_TRY_BOUND:.0f} s after Alt+C: pressed again", flush=True)


def check(args):
    strings = e2e.read_strings(args.strings)
    with e2e.demo_run(args) as run:
        e2e.prepare_station(run, args, "--verbose")
        e2e.run_tool([args.users, "add", ADMINISTRATOR[0], ADMINISTRATOR[2]], run.env,
                     stdin=ADMINISTRATOR[1] + "\n")
        place = os.path.join(run.folder, "place")
        mount = os.path.join(run.folder, "share")
        os.makedirs(place)
        os.makedirs(mount)
        marker = os.path.join(run.folder, "asked")
        polls_path = os.path.join(run.folder, "simdevice.err")

        def polls():
            with open(polls_path, errors="replace") as f:
                return f.read().count(TEMPERATURE_POLL)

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
            wait_for("the X display", 10,
                     lambda: e2e.run_tool(["xdotool", "getdisplaygeometry"], check=False).returncode == 0)
            with run.output("halvrun.out") as out, run.output("halvrun.err") as err:
                run.program = subprocess.Popen([args.halvrun, run.station], cwd=place, env=run.env, stdout=out,
                                               stderr=err)
            main = e2e.wait_main_window(run)
            wait_for("the station's opening line in the log", e2e.START_BOUND,
                     lambda: run.alive() or run.count_lines(opening) == 1)
            wait_for("the device polled", e2e.START_BOUND, lambda: run.alive() or polls() > 0)
            e2e.sign_on(run, main, strings, ADMINISTRATOR[0], ADMINISTRATOR[1])

            print("Port Diagnostics and a capture of the polled port:", flush=True)
            known = e2e.known_windows(run, main)
            e2e.press(main, "alt+s")
            e2e.new_window(run, known, "the Settings menu")
            e2e.xdotool("key", "o", check=True)
            dialog = e2e.window_titled(run, PORT_DIAGNOSTICS)
            capture = capture_window(run, dialog)
            print(f"  the capture window 0x{capture:x} {e2e.window_name(capture)!r}", flush=True)
            captured_from = polls()
            wait_for(f"{POLLS_CAPTURED} polls while capturing", POLL_BOUND,
                     lambda: run.alive() or polls() >= captured_from + POLLS_CAPTURED)
            e2e.press(capture, "F6")

            print("Save As onto the mount:", flush=True)
            box = opened_by(run, capture, "ctrl+s", SAVE_TITLE, "the capture's Save As")
            known = e2e.known_windows(run, main) | {box}
            e2e.type_into(box, hung)
            e2e.press(box, "Return")
            question = e2e.new_window(run, known, f"the question whether to replace {hung}")
            held = len(asked(marker))
            e2e.press(question, "y")
            wait_for(f"the save's open of {hung} to wait in the mount", ASKED_BOUND,
                     lambda: run.alive() or len(asked(marker)) > held)
            held_at = polls()
            print(f"  the open waits in the mount (poll {held_at})", flush=True)
            known = e2e.known_windows(run, main) | {capture, dialog}
            try:
                notice = e2e.new_window(run, known, "the box that says the file does not answer")
            except Failure:
                raise Failure(f"no box said that {hung} does not answer: the window's thread waits on the mount")
            print(f"  the box 0x{notice:x} {e2e.window_name(notice)!r}", flush=True)
            e2e.answer_ok(notice)
            menu_opens(run, capture)
            wait_for(f"{POLLS_WHILE_HELD} polls while the save's open waits", POLL_BOUND,
                     lambda: run.alive() or polls() >= held_at + POLLS_WHILE_HELD)
            if len(asked(marker)) <= held:
                raise Failure("the save's open no longer waits in the mount")
            print(f"  {polls() - held_at} polls while the open waits", flush=True)

            print("SIGTERM while the save's open waits in the mount:", flush=True)
            run.program.send_signal(signal.SIGTERM)
            wait_for("the end of the main thread after SIGTERM", END_BOUND, lambda: main_thread_gone(run.program))
            lines = run.log_lines()
            if not any(closing.match(line) for line in lines[-5:]):
                raise Failure("the log does not end with the station's close:\n" + "\n".join(lines[-20:]))
            print("  the main thread ended, the station's close in the log", flush=True)
        except Failure:
            # Where each thread waits while the mount still holds what it was asked.
            e2e.report_stacks()
            raise
        finally:
            hungfs.stop(server, mount)
        ended_once_mount_went(run)


def main():
    args = e2e.parse_arguments(__doc__.splitlines()[0])
    return e2e.run_checks(args, check, "halvrun saving a capture onto a mount that never opens: passed",
                          prepare=prepare)


if __name__ == "__main__":
    sys.exit(main())
