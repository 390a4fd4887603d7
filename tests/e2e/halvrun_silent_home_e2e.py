#!/usr/bin/env python3
"""The home folder on a share that goes silent once the station polls: the first box drawn
with the style's icons, the first text typed and the first window that needs new mouse cursor
shapes leave the window answering.

The whole home is on a FUSE file system of the test's own (hungfs.py, "all-on-hold"): the
settings store and the data folder in it (as by default: no ORVANT_HOME, no XDG folders set),
the user's compose file and a folder of the user's own icons. halvrun monitors the demo
station with its simulated device in an X server of the test's own, the pointer in a corner of
the screen away from where its boxes open; once the station polls, nothing on the share
answers any more. Then:

  - File > Sign On... opens its box, whose button shows an icon of the style (the first drawn
    since the start): the window answers a ping within a second;
  - the administrator's name is typed into Sign On (the first keys typed into a text field
    since the start; the pointer elsewhere, so that only the keys are new): the window answers;
  - the pointer goes over the box (its fields show the text cursor): the window answers; the
    password is typed and the sign-on reaches the log;
  - Settings > Serial Ports... opens Port Diagnostics, and the pointer goes over it: the window
    answers; then File > Open Station's box, with the style's icons of folders and files;
  - the share was asked while silent (the settings store and the data folder are in it), so
    the home was silent while the keys and the windows came;
  - SIGTERM ends the main thread within the end's bound, the station's close in the log; once
    the mount's server goes, the process ends with status 0 and no sanitizer report.

    halvrun_silent_home_e2e.py --xvfb ... (halvrun_e2e's arguments)

Exits 77 (CTest's skip) when halvrun is not built, or where FUSE cannot be mounted.
"""

import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import halvrun_e2e as e2e  # noqa: E402  (beside this script)
import hungfs  # noqa: E402
from halvrun_capture_hung_e2e import ADMINISTRATOR  # noqa: E402
from halvrun_e2e import Failure, wait_for  # noqa: E402
from halvrun_filebox_e2e import (asked, ended_once_mount_went, gone, open_station_box, prepare,  # noqa: E402
                                 wait_mounted)
from halvrun_hungplaces_e2e import POLLS_AFTER, Place, Row, capture_setup, nothing, settings_dialog  # noqa: E402
from halvrun_logfile_hung_e2e import POLL_BOUND  # noqa: E402

# The folders of the home that the test's environment points elsewhere, and halvrun finds in
# the home when they are not set.
HOME_FOLDERS_SET = ("ORVANT_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME")
# A user's own compose file: the locale's table, which it takes in.
USER_COMPOSE = 'include "%L"\n'
# A user's own icons beside the system's, where programs the user installed put theirs: the
# toolkit looks each icon up there the first time it is drawn.
USER_ICON_THEME = os.path.join(".local", "share", "icons", "hicolor")
USER_ICON_FOLDER = "48x48/apps"
USER_ICON_INDEX = f"[Icon Theme]\nName=Hicolor\nDirectories={USER_ICON_FOLDER}\n\n[{USER_ICON_FOLDER}]\nSize=48\n"


def point_at(window, what):
    """The pointer to the middle of the window: the shapes of what lies there are shown."""
    geometry = e2e.xdotool("getwindowgeometry", "--shell", str(window), check=True).stdout
    size = dict(re.findall(r"^(WIDTH|HEIGHT)=(\d+)$", geometry, re.MULTILINE))
    if len(size) != 2:
        raise Failure(f"no size of {what} 0x{window:x}: {geometry!r}")
    e2e.xdotool("mousemove", "--window", str(window), str(int(size["WIDTH"]) // 2), str(int(size["HEIGHT"]) // 2),
                check=True)


def check(args):
    strings = e2e.read_strings(args.strings)
    signed_on = e2e.log_line_pattern(strings, e2e.ANY_KIND,
                                     e2e.message_pattern(strings[e2e.STRING_SIGNED_ON], re.escape(ADMINISTRATOR[0])))
    with e2e.demo_run(args) as run:
        row = Row(args, run, strings, Place("home", ("all",), nothing, nothing), "all", "midrun")
        os.makedirs(row.mount)
        os.makedirs(row.home)
        server = subprocess.Popen([hungfs.fuse_python(), hungfs.__file__, row.mount, "unused", "all-on-hold",
                                   row.marker], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.PIPE)
        # The server goes before anything else ends: a request it holds would hold whoever waits in it.
        try:
            wait_mounted(server, row.mount)
            home = row.on_share("home")
            os.makedirs(home)
            with open(os.path.join(home, ".XCompose"), "w") as f:
                f.write(USER_COMPOSE)
            os.makedirs(os.path.join(home, USER_ICON_THEME, USER_ICON_FOLDER))
            with open(os.path.join(home, USER_ICON_THEME, "index.theme"), "w") as f:
                f.write(USER_ICON_INDEX)
            run.env["HOME"] = home
            for name in HOME_FOLDERS_SET:
                run.env.pop(name, None)
            e2e.prepare_station(run, args, "--verbose")
            capture_setup(row)
            e2e.wait_x_display()
            with run.output("halvrun.out") as out, run.output("halvrun.err") as err:
                run.program = subprocess.Popen([args.halvrun, run.station], cwd=row.home, env=run.env, stdout=out,
                                               stderr=err)
            wait_for("the station's opening in the log", e2e.START_BOUND, lambda: run.alive() or row.opened())
            wait_for("the device polled", e2e.START_BOUND, lambda: run.alive() or row.polls() > 0)
            row.main = e2e.wait_main_window(run)
            row.say("the station opened and polls")
            # The pointer's move is taken while the home answers.
            e2e.xdotool("mousemove", "0", "0", check=True)
            row.answers("the pointer in the corner")
            row.silence()

            before = run.count_lines(signed_on)
            # File > Sign On...: the box draws the style's icons (its OK button's).
            known = e2e.known_windows(run, row.main)
            e2e.press(row.main, "alt+f")
            e2e.new_window(run, known, "the File menu")
            e2e.xdotool("key", "n", check=True)
            row.answers("File > Sign On")
            dialog = e2e.window_titled(run, "Sign On")
            e2e.type_into(dialog, ADMINISTRATOR[0])
            row.answers("Sign On's name typed")
            point_at(dialog, "Sign On")
            row.answers("Sign On under the pointer")
            e2e.press(dialog, "Return")
            e2e.type_into(dialog, ADMINISTRATOR[1])
            e2e.press(dialog, "Return")
            wait_for("the sign-on in the log", e2e.DIALOG_BOUND,
                     lambda: run.alive() or run.count_lines(signed_on) > before)
            row.answers("signed on")

            diagnostics = settings_dialog(row, "o", "Port Diagnostics")
            point_at(diagnostics, "Port Diagnostics")
            row.answers("Port Diagnostics under the pointer")
            e2e.press(diagnostics, "Tab")
            row.answers("Port Diagnostics' fields")
            e2e.press(diagnostics, "Escape")
            wait_for("Port Diagnostics to close", e2e.DIALOG_BOUND, lambda: run.alive() or gone(run, diagnostics))
            # A file box draws the style's icons: a folder, a file, the way up.
            box = open_station_box(run, row.main)
            point_at(box, "Open Station")
            row.answers("File > Open Station's box with its icons")
            e2e.press(box, "Escape")
            wait_for("the Open Station box to close", e2e.DIALOG_BOUND, lambda: run.alive() or gone(run, box))
            driven_at = row.polls()
            wait_for(f"{POLLS_AFTER} polls once the home is silent", POLL_BOUND,
                     lambda: run.alive() or row.polls() >= driven_at + POLLS_AFTER)
            row.answers("the home silent")
            # The home was silent while the keys and the windows came: the program asked it.
            held = asked(row.marker)
            if not held:
                raise Failure("the silent home was never asked: the check did not meet a silent home")
            row.say(f"the silent home was asked {len(held)} times: {'; '.join(sorted(set(held)))}")

            row.sigterm_ends()
            row.closed_last()
            row.say("SIGTERM: the main thread ended, the station's close in the log")
        except Failure:
            # Where each thread waits while the share still holds what it was asked.
            e2e.report_stacks()
            raise
        finally:
            hungfs.stop(server, row.mount)
        ended_once_mount_went(run)


def main():
    args = e2e.parse_arguments(__doc__.splitlines()[0])
    return e2e.run_checks(args, check, "halvrun with its home on a share gone silent: passed", prepare=prepare)


if __name__ == "__main__":
    sys.exit(main())
