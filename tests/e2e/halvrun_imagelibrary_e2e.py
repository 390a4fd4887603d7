#!/usr/bin/env python3
"""halvrun's Image Library dialog given a library on a mount whose server never answers an open:
the window stays live, and SIGTERM ends the program in order.

A FUSE file system of the test's own whose one file answers a look but never its open
(hungfs.py's "open" mode, as a share whose server stopped answering) is mounted beside the
folder halvrun starts in. halvrun monitors the demo station with its simulated device, in an X
server of the test's own, and the test drives it from outside (xdotool):

  - Settings > Image Library: the path of the file on the mount, typed with Return (Update
    local screens checked, as with a station open): the file's open reaches the mount's server,
    which holds it; the window's thread still shows the box that says the file does not answer,
    which takes Return; the dialog closes on Escape, and the File menu then opens;
  - SIGTERM while the open waits in the mount: the program's main thread ends within the bound,
    its station's close in the log; once the mount's server goes, the process ends with status 0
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
from halvrun_filebox_e2e import (ANSWER_BOUND, ASKED_BOUND, END_BOUND, EXIT_BOUND, MOUNT_BOUND,  # noqa: E402
                                 asked, closes_on_escape, main_thread_gone, menu_opens, prepare)

LIBRARY_TITLE = "Image library"
HUNG_FILE = "pictures.uil"


def open_image_library(run, main):
    """Settings > Image Library from the keyboard: the menu, then its letter; a key that came
    before its window could take it (on a busy machine) is sent again, a few times."""
    for attempt in range(1, e2e.ANSWER_TRIES + 1):
        known = e2e.known_windows(run, main)
        e2e.press(main, "alt+s")
        try:
            menu = e2e.new_window(run, known, "the Settings menu")
        except Failure:
            if attempt == e2e.ANSWER_TRIES:
                raise Failure("the Settings menu did not open: the window's thread does not answer")
            continue
        e2e.press(menu, "i")
        try:
            return wait_for(f"the window {LIBRARY_TITLE!r}", ANSWER_BOUND, lambda: run.alive() or next(
                (w for w in e2e.visible_windows(run.program.pid) if e2e.window_name(w) == LIBRARY_TITLE), None))
        except Failure:
            if attempt == e2e.ANSWER_TRIES:
                raise
            e2e.xdotool("key", "Escape", check=True)
            print(f"no window {LIBRARY_TITLE!r} after Settings > i: again", flush=True)


def check(args):
    strings = e2e.read_strings(args.strings)
    with e2e.demo_run(args) as run:
        e2e.prepare_station(run, args)
        place = os.path.join(run.folder, "place")
        mount = os.path.join(run.folder, "share")
        os.makedirs(place)
        os.makedirs(mount)
        marker = os.path.join(run.folder, "asked")
        server = subprocess.Popen([hungfs.fuse_python(), hungfs.__file__, mount, HUNG_FILE, "open", marker],
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        # The server goes before anything else ends: a request it holds would hold whoever waits in it.
        try:
            deadline = time.monotonic() + MOUNT_BOUND
            while not hungfs.mounted(mount):
                if server.poll() is not None or time.monotonic() > deadline:
                    said = server.stderr.read().decode(errors="replace")[-400:] if server.poll() is not None else ""
                    raise e2e.Skipped(f"the FUSE mount did not come up {said}".strip())
                time.sleep(e2e.POLL)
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

            print("an image library on the mount:", flush=True)
            dialog = open_image_library(run, main)
            print(f"  the dialog 0x{dialog:x}", flush=True)
            known = e2e.known_windows(run, main) | {dialog}
            e2e.type_into(dialog, hung)
            e2e.press(dialog, "Return")
            wait_for(f"the open of {hung} to wait in the mount", ASKED_BOUND, lambda: run.alive() or asked(marker))
            print("  the library's open waits in the mount", flush=True)
            try:
                box = e2e.new_window(run, known, "the box that says the file does not answer")
            except Failure:
                raise Failure(f"no box said that {hung} does not answer: the window's thread waits on the mount")
            print(f"  the box 0x{box:x} {e2e.window_name(box)!r}", flush=True)
            e2e.answer_ok(box)
            closes_on_escape(run, dialog, "the Image library dialog")
            menu_opens(run, main)

            print("SIGTERM while the library's open waits in the mount:", flush=True)
            run.program.send_signal(signal.SIGTERM)
            wait_for("the end of the main thread after SIGTERM", END_BOUND, lambda: main_thread_gone(run.program))
            lines = run.log_lines()
            if not lines or not closing.match(lines[-1]) and not any(closing.match(line) for line in lines[-5:]):
                raise Failure("the log does not end with the station's close:\n" + "\n".join(lines[-20:]))
            print("  the main thread ended, the station's close in the log", flush=True)
        finally:
            hungfs.stop(server, mount)
        e2e.wait_clean_end(run.program, os.path.join(run.folder, "halvrun.err"), EXIT_BOUND,
                           "halvrun after SIGTERM, once the mount's server went")
        print("  the process ended with status 0 once the mount's server went", flush=True)


def main():
    args = e2e.parse_arguments(__doc__.splitlines()[0])
    return e2e.run_checks(args, check, "halvrun's Image Library dialog on a mount that never opens: passed",
                          prepare=prepare)


if __name__ == "__main__":
    sys.exit(main())
