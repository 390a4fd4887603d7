#!/usr/bin/env python3
"""Every folder and file halvrun touches, one at a time on a share that stops answering, and a
display that stops answering: the station opens and polls, the window answers, and the end is
in order.

Each row of the table puts one place on a FUSE file system of the row's own (hungfs.py): the
data folder with its settings store and users' file, the log file, the image library, the help
folder, the temporary folder (the printing library's files, printing to a queue of the row's
own), the station's folder, a capture's and a print's target, the alarm's sound file, an uplink
port's line, a serial port's device path, the home folder (the data folder in it, as by
default) and a print queue (its server's spool). The share goes silent in one of three ways:
nothing answers ("all"), no open of a file answers ("open"), or no write answers ("write");
and it goes silent either before halvrun starts ("start") or once its station polls
("midrun"). Until then it answers, so that the files a place needs (a settings store, a
station file, a library, a sound) are made on it first. A place has a row only in the modes
and moments in which something the program does asks it: the program looks for the help file
and the desktop's opener opens it (no "open" rows), the program writes nothing beside a
station file (no "write" rows for the station's folder), a line's writes go to its device's
driver, never to the share that names it (no "write" rows for the uplink's and a serial
port's lines), and a home silent from the start
holds the toolkit before any code of the program runs (the home's rows are mid-run). halvrun
monitors the demo station with its simulated device in an X server of the row's own, nobody
answers any box it shows, and the test drives from outside (xdotool) the commands that ask the
place. For every row:

  - the share is asked while silent (the mount's server notes each request it holds): a row
    whose commands did not reach its place fails, whatever else it saw;
  - the station opens and its device is polled (the station's opening line in the log, the
    simulator's own record of each request) without anyone answering a box, and polls go on
    once the share is silent and the place's commands have been given. Where the settings
    store that names the log file is silent from the start, the log holds its lines for a
    file not known yet: the opening is what the main window's title says, and the close says
    on the error output which lines it held;
  - a box that the place brings once the station runs (the log file, or the users' file of
    the data folder, silent from the start), told by its title as the program's boxes are
    titled (never by being the first new window: the Loading Station dialog and the splash come
    beside it), stands unanswered, and the row drives what does not need the menus behind it
    (the log's lines on its printer);
  - the window's thread answers within a second: the main window answers the window manager's
    ping (_NET_WM_PING), whatever box stands;
  - SIGTERM ends the program's main thread within the program's own end's bound (the sum of
    its steps' bounds; --end-bound gives another), the station's close in the log; once the
    mount's server goes, the process ends with status 0 and no sanitizer report.

The row display/stopped/midrun stops the X server under the running station (SIGSTOP, as a
display server that hangs): the program's requests wait unread in its connection (the row
asks no more of the display), the station polls on, and SIGTERM brings the station's close
in the log within the end's bound; once the server goes on, the process ends with status 0.

Each row's summary gives what its share was asked while silent; each step is said with its
time. A row that fails shows every thread's stack of the program while the share still holds
what it was asked.

    halvrun_hungplaces_e2e.py [--rows REGEX] [--jobs N] [--end-bound SECONDS] --xvfb ... (halvrun_e2e's arguments)

runs the rows whose name (place/mode/start|midrun) the expression finds, N at a time, each in
namespaces and an X server of its own; one row runs in this process. Exits 77 (CTest's skip)
when halvrun is not built, or where FUSE cannot be mounted; a row that needs a print server
is skipped where none can start.
"""

import argparse
import ctypes
import fcntl
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import wave

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import halvrun_e2e as e2e  # noqa: E402  (beside this script)
import hungfs  # noqa: E402
import isolation  # noqa: E402
import xquery  # noqa: E402
from halvrun_capture_hung_e2e import ADMINISTRATOR, SAVE_TITLE, capture_window  # noqa: E402
from halvrun_e2e import Failure, wait_for  # noqa: E402
from halvrun_filebox_e2e import (ASKED_BOUND, PRINT_TITLE, asked, ended_once_mount_went, main_thread_gone,  # noqa: E402
                                 opened_by, prepare, wait_mounted)
from halvrun_logfile_hung_e2e import LF_TERMINATOR, LOG_PORT_KEY, POLL_BOUND, TEMPERATURE_POLL  # noqa: E402

MODES = ("all", "open", "write")
TIMINGS = ("start", "midrun")
MIDRUN = ("midrun",)
# hungfs's mode for each: files made first, the share silent while the hold file exists.
SERVER_MODES = {"all": "all-on-hold", "open": "open-on-hold", "write": "write"}

PING_BOUND = 1.0           # the window's thread answers a ping within a second
PING_TRIES = 3             # pings, each with that bound: a thread that waits on a file answers none
POLLS_AFTER = 5            # polls once the share is silent and its commands were given
ALARM_BOUND = 180.0        # the demo's first alarm: some twenty seconds of polls, under sanitizers
ROW_BOUND = 900.0          # one row run in a process of its own, its failure's stacks included
ROW_SUMMARY = "ROW"        # the line a row's process ends with: its name, what it found
ASKED_SHOWN = 3            # the kinds of request a row's summary names
STEP_LINE = re.compile(r"^ +\d+\.\d s  ")  # a row's step, with the seconds since the row began
HELP_KEY = "SOFTWARE\\Orvant Communications Inc."
SOUND_KEY = "AppEvents\\Schemes\\Apps\\halvrun\\ORVANT_Alarm\\.current"
UPLINK_LINE = "ttyS0"      # a serial port the system lists, whose device the row covers with a file of the share
UPLINK_KEY = e2e.PROGRAM_KEY.rsplit("\\", 1)[0] + "\\SABus\\" + UPLINK_LINE
SOUND_RATE = 8000
STRING_LINES_NOT_WRITTEN = 59444   # the lines the log's close could not hand its file
STRING_USERS_NOT_OPENED = 59201    # the box about the users' file that could not be read
STRING_LOG_OPEN_NOT_ANSWERED = 59443  # the box about the log file that did not answer its open
BOX_TITLE = "ORVANT"       # the program's message boxes are titled with its name

# The end's bound: the program's own whole end (platform/endbounds.h: wholeEnd), the sum of the
# bounds of its steps, each past its bound named and left while the end goes on: the window's
# taking of the end, the station's close (the controls' stop and kill, the producers' stop, the
# ports' close and the unload, each with the step's margin where it waits for its own thread),
# the blink thread at the default rate, the sounds, the log's file and printer, the settings'
# writes, the image workers, the instance folder, the users' saves and the away calls.
# --end-bound gives another (a build whose bounds differ).
END_STEP_MARGIN = 2.0
END_STEPS = {
    "the window's taking of the end": 2.0,
    "the controls' stop": 10.0 + END_STEP_MARGIN,
    "the controls' kill": 3.0 + END_STEP_MARGIN,
    "the producers' stop": 10.0,
    "the ports' close": 5.0 + END_STEP_MARGIN,
    "the station's unload": 10.0,
    "the blink thread": 3 * 1.0 + 1.0,
    "the sounds": 2.0,
    "the log's file": 3.0,
    "the log's printer": 3.0,
    "the settings' writes": 3.0,
    "the image workers": 1.0,
    "the instance folder": 1.0,
    "the users' saves": 3.0,
    "the away calls": 1.0,
}
END_BOUND = sum(END_STEPS.values())


# ---- the window's answer

WM_PROTOCOLS_PING = b"_NET_WM_PING"
# The toolkit sends its answer to the root window for those who listen to its structure.
STRUCTURE_NOTIFY = 1 << 17
NO_EVENT_MASK = 0


def answers_ping(window):
    """Whether the program's window thread answers the window manager's ping within the
    bound, PING_TRIES times asked: the toolkit answers it from the window's thread, whatever
    box is up."""
    lib = ctypes.cdll.LoadLibrary("libX11.so.6")
    lib.XOpenDisplay.restype = ctypes.c_void_p
    lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    lib.XDefaultRootWindow.restype = ctypes.c_ulong
    lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    lib.XInternAtom.restype = ctypes.c_ulong
    lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    lib.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
    lib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    lib.XFlush.argtypes = [ctypes.c_void_p]
    lib.XPending.argtypes = [ctypes.c_void_p]
    lib.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
    lib.XConnectionNumber.argtypes = [ctypes.c_void_p]
    lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = lib.XOpenDisplay(None)
    if not display:
        raise Failure("cannot open the X display")
    try:
        root = lib.XDefaultRootWindow(display)
        protocols = lib.XInternAtom(display, b"WM_PROTOCOLS", 0)
        ping = lib.XInternAtom(display, WM_PROTOCOLS_PING, 0)
        lib.XSelectInput(display, root, STRUCTURE_NOTIFY)
        for stamp in range(1, PING_TRIES + 1):
            event = e2e.XEvent()
            event.xclient.type = e2e.X11.CLIENT_MESSAGE
            event.xclient.window = window
            event.xclient.message_type = protocols
            event.xclient.format = 32
            event.xclient.data[0] = ping
            event.xclient.data[1] = stamp
            event.xclient.data[2] = window
            lib.XSendEvent(display, window, 0, NO_EVENT_MASK, ctypes.byref(event))
            lib.XFlush(display)
            deadline = time.monotonic() + PING_BOUND
            while time.monotonic() < deadline:
                while lib.XPending(display):
                    answer = e2e.XEvent()
                    lib.XNextEvent(display, ctypes.byref(answer))
                    if (answer.xclient.type == e2e.X11.CLIENT_MESSAGE and answer.xclient.data[0] == ping
                            and answer.xclient.data[1] == stamp):
                        return True
                select.select([lib.XConnectionNumber(display)], [], [], max(0.0, deadline - time.monotonic()))
        return False
    finally:
        lib.XCloseDisplay(display)


# ---- a row

class Row:
    """One place on the share, silent in one mode from one moment: what the row made and
    found."""

    def __init__(self, args, run, strings, place, mode, timing):
        self.args, self.run, self.strings = args, run, strings
        self.place, self.mode, self.timing = place, mode, timing
        self.name = f"{place.name}/{mode}/{timing}"
        self.mount = os.path.join(run.folder, "share")
        self.marker = os.path.join(run.folder, "asked")
        self.hold = self.marker + ".hold"
        self.home = os.path.join(run.folder, "place")
        self.main = None
        # The settings store that names the log file silent from the start: the log holds its
        # lines for a file not known yet, and the file has none of them.
        self.log_unknown = place.name == "data" and timing == "start"
        self.printer = None      # the log printer's end of a pseudo-terminal, where the log file is the place
        self.printed = bytearray()
        self.others = []         # later starts that hand a file over
        self.boxes = []          # the boxes the row expects, which nobody answers
        self.opening = re.compile(e2e.message_pattern(strings[e2e.STRING_OPENING_STATION], ".*"))
        self.closing = re.compile(e2e.message_pattern(strings[e2e.STRING_CLOSING_STATION]))
        self.alarm = re.compile(e2e.message_pattern(strings[e2e.STRING_ALARM], ".*"))
        self.print_servers = []  # the row's own print servers, ended at the row's end
        self.cleanups = []
        self.asked = []
        self.began = time.monotonic()

    def say(self, text):
        """A step of the row, with the seconds since the row began: where a row's time goes."""
        print(f"  {time.monotonic() - self.began:6.1f} s  {text}", flush=True)

    def on_share(self, *parts):
        return os.path.join(self.mount, *parts)

    def silence(self):
        open(self.hold, "w").close()
        self.say(f"the share is silent ({self.mode})")

    def polls(self):
        with open(os.path.join(self.run.folder, "simdevice.err"), errors="replace") as f:
            return f.read().count(TEMPERATURE_POLL)

    def log_text(self):
        """What the log said: its file, or where the file is the place, its printer."""
        if self.printer is None:
            return "\n".join(self.run.log_lines())
        try:
            while True:
                chunk = os.read(self.printer, 4096)
                if not chunk:
                    break
                self.printed.extend(chunk)
        except (BlockingIOError, OSError):
            pass
        return self.printed.decode("latin-1")

    def printed_lines(self):
        """The printer's whole lines so far."""
        return [line for line in self.log_text().split("\n")[:-1] if line.strip()]

    def said(self, pattern):
        return len(pattern.findall(self.log_text()))

    def opened(self):
        """Whether the log said that the station opened: its opening line, or on the printer
        (which prints from the end of the station's load on) the alarm lines of its load."""
        return self.said(self.opening if self.printer is None else self.alarm) > 0

    def not_written(self):
        """What the close said on the error output of the lines it could not hand a file (the
        log held them for a file the settings store would name); a failure when it said none."""
        pattern = re.compile(e2e.message_pattern(self.strings[STRING_LINES_NOT_WRITTEN], r"[1-9]\d*", ".*"))
        with open(os.path.join(self.run.folder, "halvrun.err"), errors="replace") as f:
            found = pattern.search(f.read())
        if not found:
            raise Failure("the close did not say which lines it held for the log's file")
        return found.group(0)

    def set(self, key, name, kind, value, user=False):
        e2e.run_tool([self.args.registry, *(["--user"] if user else []), "set", key, name, kind, str(value)],
                     self.run.env)

    def start_other(self, path):
        """A later start that hands the file over to the running program (it may wait on the
        share itself: it is killed at the row's end)."""
        name = f"later{len(self.others)}"
        with self.run.output(name + ".out") as out, self.run.output(name + ".err") as err:
            self.others.append(subprocess.Popen([self.args.halvrun, path], cwd=self.home, env=self.run.env,
                                                stdout=out, stderr=err))

    def box_stands(self, what, string_id):
        """The program's message box that the row expects: a window titled as the program's
        boxes are (a dialog such as Loading Station, and the splash, have titles and kinds of
        their own), never whichever window came first; waited for, and kept: it must still
        stand once the station has polled on. (What it says cannot be read from outside: the
        toolkit copies a box's text on Ctrl+C only on Windows, and no accessibility bus runs
        here.)"""
        text = self.strings[string_id]

        def probe():
            self.run.alive()
            return next((w for w in e2e.visible_windows(self.run.program.pid)
                         if w != self.main and not xquery.splash(w) and e2e.window_name(w) == BOX_TITLE), None)
        box = wait_for(f"{what} (a box titled {BOX_TITLE!r}: {text!r})", e2e.QUESTION_BOUND, probe)
        self.boxes.append(box)
        self.say(f"{what}: 0x{box:x} {e2e.window_name(box)!r} stands")

    def boxes_still_stand(self):
        for box in self.boxes:
            if not e2e.shown(box):
                raise Failure(f"the box 0x{box:x} went though nobody answered it")

    def sigterm_ends(self, end_bound=END_BOUND):
        """SIGTERM: the program's main thread ends within the end's bound."""
        self.run.program.send_signal(signal.SIGTERM)
        wait_for(f"the end of the main thread within the end's bound ({end_bound:.0f} s) after SIGTERM", end_bound,
                 lambda: main_thread_gone(self.run.program))

    def closed_last(self):
        """The log ends with the station's close."""
        lines = self.run.log_lines()
        if not any(self.closing.search(line) for line in lines[-5:]):
            raise Failure("the log does not end with the station's close:\n" + "\n".join(lines[-20:]))

    def answers(self, what):
        if not answers_ping(self.main):
            raise Failure(f"{what}: the window did not answer a ping within {PING_BOUND:.0f} s "
                          f"({PING_TRIES} asked): its thread waits")
        self.say(f"{what}: the window answers")

    def signed_on(self):
        """The administrator signs on through the dialog, without waiting for the log (which may
        be the place)."""
        dialog = e2e.open_sign_on(self.run, self.main)
        e2e.type_into(dialog, ADMINISTRATOR[0])
        e2e.press(dialog, "Return")
        e2e.type_into(dialog, ADMINISTRATOR[1])
        e2e.press(dialog, "Return")
        wait_for("the Sign On dialog to close", e2e.DIALOG_BOUND,
                 lambda: self.run.alive() or dialog not in e2e.visible_windows(self.run.program.pid))


class Place:
    """A place the program touches: what puts it on the share (the share still answering),
    and the commands that touch it once the share is silent; the modes and moments in which
    those commands ask it (a mode in which nothing the program does can ask the place is no
    row)."""

    def __init__(self, name, modes, setup, drive, timings=TIMINGS):
        self.name, self.modes, self.timings, self.setup, self.drive = name, modes, timings, setup, drive


def nothing(row):
    pass


def menu_command(row, *letters):
    """A command of a menu of the main window, by its letters (Alt and the menu's, then each
    sub-menu's and the item's)."""
    known = e2e.known_windows(row.run, row.main)
    e2e.press(row.main, "alt+" + letters[0])
    e2e.new_window(row.run, known, f"the menu {letters[0]!r}")
    for letter in letters[1:]:
        e2e.xdotool("key", letter, check=True)


def settings_dialog(row, letter, title):
    """A dialog of the Settings menu, by its letter."""
    menu_command(row, "s", letter)
    return e2e.window_titled(row.run, title)


def closed_by_escape(row, window, what):
    """A dialog the row opened only for what it asks, closed again."""
    e2e.press(window, "Escape")
    wait_for(f"{what} to close on Escape", e2e.DIALOG_BOUND,
             lambda: row.run.alive() or window not in e2e.visible_windows(row.run.program.pid))


# -- the data folder with its settings store (and the users' file)

def data_setup(row):
    row.run.env["ORVANT_HOME"] = row.on_share("home")
    os.makedirs(row.run.env["ORVANT_HOME"])
    row.set(e2e.PROGRAM_KEY, "LogFile", "string", row.run.log_path)
    # A user in the data folder's users file, who signs on once the share is silent.
    capture_setup(row)


def change_password(row):
    """Settings > Security > Change Password for the user signed on: the users' file is saved
    (a new file written, then put in the old one's place)."""
    menu_command(row, "s", "s", "p")
    dialog = e2e.window_titled(row.run, "Change Password")
    for text in (ADMINISTRATOR[1], ADMINISTRATOR[1] + "-2", ADMINISTRATOR[1] + "-2"):
        e2e.type_into(dialog, text)
        e2e.press(dialog, "Tab")
    e2e.press(dialog, "Return")


def data_drive(row):
    if row.timing == "start" and row.mode != "write":
        # The users' file of the data folder did not answer its read at the start: once the
        # station runs, a box says so. It is modal and nobody answers it: the menus wait
        # behind it, and the window's settings are written by the end alone.
        row.box_stands("the box about the users' file that did not answer", STRING_USERS_NOT_OPENED)
        return
    # The Sign On dialog looks for the emergency logon's flag file in the data folder. (A share
    # that takes no write from its start holds no users' file with the user to sign on.)
    if row.timing == "midrun":
        row.signed_on()
        # A new password saves the users' file: a file made in the data folder, which a share
        # silent for opens is asked too.
        change_password(row)
    # Preferences' OK writes the window's settings; the end writes them again.
    e2e.press(settings_dialog(row, "p", "Preferences"), "Return")


# -- the log file

def log_setup(row):
    row.set(e2e.PROGRAM_KEY, "LogFile", "string", row.on_share("events.log"))
    open(row.on_share(OTHER_LOG), "w").close()
    printer, line = os.openpty()
    fcntl.fcntl(printer, fcntl.F_SETFL, fcntl.fcntl(printer, fcntl.F_GETFL) | os.O_NONBLOCK)
    row.printer, row.printer_line = printer, line
    for name, kind, value in (("Enable", "dword", 1), ("DevicePath", "string", os.ttyname(line)),
                              ("LoadDelay", "dword", 0), ("LineTerm", "dword", LF_TERMINATOR)):
        row.set(LOG_PORT_KEY, name, kind, value)


def log_drive(row):
    if row.timing == "start" and row.mode != "write":
        held_log_drive(row)
        return
    # A sign-on is a line of the log.
    row.signed_on()
    if row.mode == "open":
        # The log's file is open already: another file of the share chosen for the log in
        # Preferences is opened.
        sheet = settings_dialog(row, "p", "Preferences")
        e2e.press(sheet, "ctrl+Tab", "alt+b")
        box = e2e.window_titled(row.run, LOG_CHOICE_TITLE)
        e2e.type_into(box, row.on_share(OTHER_LOG))
        e2e.press(box, "Return")
        wait_for("the other log file asked, or its choice closed", e2e.DIALOG_BOUND, lambda: row.run.alive() or (
            asked(row.marker) or box not in e2e.visible_windows(row.run.program.pid)))
        if box not in e2e.visible_windows(row.run.program.pid):
            e2e.press(sheet, "Return")


LOG_CHOICE_TITLE = "Select Log File"
OTHER_LOG = "other.log"    # made before the share goes silent: a file of the share that the log switches to


def held_log_drive(row):
    """The log file did not answer its open at the start: the log holds its lines, and once the
    station runs a box asks whether to try the file again. The box is modal (the menus, the
    sign-on among them, wait behind it) and nobody answers it: the log's lines still come,
    the station's next alarm or its clear on the printer while the box stands."""
    row.box_stands("the box about the log file that did not answer", STRING_LOG_OPEN_NOT_ANSWERED)
    printed = len(row.printed_lines())
    wait_for("a line of the log on the printer while the box stands", ALARM_BOUND,
             lambda: row.run.alive() or len(row.printed_lines()) > printed)
    row.say("a line of the log printed while the box stands")


def log_setup_signed(row):
    log_setup(row)
    capture_setup(row)


# -- the image library

LIBRARY = "pictures.uil"
# A library of two pictures (the fuzz corpus's first seed): one the station's screens can load.
LIBRARY_SEED = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir, "fuzz",
                            "image_library", "corpus", "seed42")


# A picture of the library on the demo's first screen: its screens then use the library, and
# the Image Library dialog offers to update them.
LIBRARY_SCREEN = "SCREEN Overview\n"
LIBRARY_PICTURE = '    BITMAP\n        IMAGE "pump"\n        POSITION 600, 250\n    END\n'


def library_setup(row):
    # Silent from the start: the station's open reads it. Silent mid-run: the station opened
    # with it, and it is chosen again, its screens updated, which reads it anew.
    shutil.copy(LIBRARY_SEED, row.on_share(LIBRARY))
    row.set(e2e.PROGRAM_KEY, "ImageLib", "string", row.on_share(LIBRARY))
    with open(row.run.station, encoding="utf-8") as f:
        station = f.read()
    screen = station.index(LIBRARY_SCREEN)
    objects = station.index("\n\n", screen) + 2
    with open(row.run.station, "w", encoding="utf-8") as f:
        f.write(station[:objects] + LIBRARY_PICTURE + station[objects:])


def library_drive(row):
    if row.timing == "start":
        return
    dialog = settings_dialog(row, "i", "Image library")
    e2e.press(dialog, "alt+s", "ctrl+a")
    e2e.type_into(dialog, row.on_share(LIBRARY))
    # "Update local screens" is ticked where a library is loaded: the OK reads the file.
    e2e.press(dialog, "Return")


# -- the help folder (the program looks for the help file; the desktop's opener opens it, so a
# share silent for opens alone is never asked by the program)

def help_setup(row):
    os.makedirs(row.on_share("help"))
    row.set(HELP_KEY, "Help File Path", "string", row.on_share("help"))


def help_drive(row):
    e2e.press(row.main, "F1")


# -- the temporary folder (the printing library's files: Print to a print queue)

def temporary_setup(row):
    row.print_server = print_server(row, os.path.join(row.run.folder, "spool"))
    os.makedirs(row.on_share("tmp"))
    row.run.env["TMPDIR"] = row.on_share("tmp")


def print_dialog(row, target=None):
    dialog = opened_by(row.run, row.main, "ctrl+p", PRINT_TITLE, "File > Print")
    if target is not None:
        # The field of the file printed to.
        e2e.press(dialog, "alt+f", "ctrl+a")
        e2e.type_into(dialog, target)
    e2e.press(dialog, "Return")


def temporary_drive(row):
    print_dialog(row)


# -- the station's folder (the program reads station files; it writes nothing beside them)

def station_setup(row):
    os.makedirs(row.on_share("site"))
    row.site_station = row.on_share("site", os.path.basename(row.run.station))
    shutil.copy(row.run.station, row.site_station)
    # Mid-run, the station itself runs from the share.
    if row.timing == "midrun":
        row.run.station = row.site_station


def station_drive(row):
    # A later start hands over the station file of the share.
    row.start_other(row.site_station)


# -- a capture's target

def capture_setup(row):
    e2e.run_tool([row.args.users, "add", ADMINISTRATOR[0], ADMINISTRATOR[2]], row.run.env,
                 stdin=ADMINISTRATOR[1] + "\n")


def capture_drive(row):
    row.signed_on()
    dialog = settings_dialog(row, "o", "Port Diagnostics")
    capture = capture_window(row.run, dialog)
    captured_from = row.polls()
    wait_for("polls while capturing", POLL_BOUND, lambda: row.run.alive() or row.polls() > captured_from)
    e2e.press(capture, "F6")
    box = opened_by(row.run, capture, "ctrl+s", SAVE_TITLE, "the capture's Save As")
    e2e.type_into(box, row.on_share("capture.txt"))
    e2e.press(box, "Return")


# -- a print's target

def print_drive(row):
    print_dialog(row, row.on_share("print.pdf"))


# -- the alarm's sound file

def sound_setup(row):
    with wave.open(row.on_share("alarm.wav"), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(1)
        w.setframerate(SOUND_RATE)
        w.writeframes(b"\x80" * (SOUND_RATE // 10))
    row.set(SOUND_KEY, "", "string", row.on_share("alarm.wav"), user=True)


def sound_drive(row):
    # The demo's first alarm plays the sound.
    wait_for("the first alarm", ALARM_BOUND, lambda: row.run.alive() or row.said(row.alarm) > 0)


# -- an uplink port's line

def uplink_setup(row):
    line = row.on_share(UPLINK_LINE)
    open(line, "w").close()
    # The system's serial port, its device covered by the share's file (the row's own mount namespace).
    device = platform_device(UPLINK_LINE)
    if not os.path.exists(device):
        raise e2e.Skipped(f"there is no {device} to cover")
    mounted = subprocess.run(["mount", "--bind", line, device], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             text=True, timeout=e2e.TOOL_BOUND)
    if mounted.returncode != 0:
        raise e2e.Skipped(f"{device} cannot be covered here: {mounted.stdout.strip()}")
    row.set(UPLINK_KEY, "Open", "dword", 1)
    # The uplink ports' settings are an administrator's.
    capture_setup(row)


def platform_device(name):
    return "/dev/" + name


UPLINK_TRIES = 4           # Use as uplink port ticked, or unticked and ticked again, until the line is asked
UPLINK_TRY_BOUND = 20.0
UPLINK_SETTINGS_TITLE = "Uplink Port Settings"


def uplink_drive(row):
    """Settings > Uplink Ports: "Use as uplink port" of the line flipped, its settings taken
    with Return where they are asked, until the line is asked (its close where it was open,
    its open where not)."""
    row.signed_on()
    if row.timing == "start":
        # The start opened the line (and was held): the dialog shows it as it stands.
        e2e.press(settings_dialog(row, "u", "Uplink Ports"), "Return")
        return
    dialog = settings_dialog(row, "u", "Uplink Ports")
    for attempt in range(UPLINK_TRIES):
        e2e.press(dialog, "alt+u")
        try:
            settings = wait_for("the line asked, or its settings", UPLINK_TRY_BOUND, lambda: row.run.alive() or (
                "asked" if asked(row.marker) else next(
                    (w for w in e2e.visible_windows(row.run.program.pid) if e2e.window_name(w) == UPLINK_SETTINGS_TITLE),
                    None)))
        except Failure:
            continue
        if settings == "asked":
            break
        e2e.press(settings, "Return")
        if asked(row.marker):
            break
    e2e.press(dialog, "Return")


# -- a serial port's device path

def serial_setup(row):
    line = row.on_share("ttyHUNG")
    open(line, "w").close()
    with open(row.run.station, "a", encoding="utf-8") as f:
        f.write(f'\nPORT LINE2\nTITLE "Line 2"\nDEVICE_PATH "{line}"\nSETTINGS 9600, 8, NONE, 1\nLINE_TERM CR\n'
                'DELAY 0.05\nEND\n')


# -- the home folder, the data folder in it as by default (the toolkit's lazy reads, the
# printing library's client settings, the settings store and the users' file)

def home_setup(row):
    home = row.on_share("home")
    os.makedirs(os.path.join(home, ".cups"))
    # What the toolkit and the printing library read from the home when asked: made, so that a
    # share silent for opens is asked too.
    with open(os.path.join(home, ".XCompose"), "w") as f:
        f.write('include "%L"\n')
    with open(os.path.join(home, ".cups", "lpoptions"), "w") as f:
        f.write("")
    for name in ("ORVANT_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"):
        row.run.env.pop(name, None)
    row.run.env["HOME"] = home
    # The settings store moves with the home: the log file and the simulated device's line again.
    row.set(e2e.PROGRAM_KEY, "LogFile", "string", row.run.log_path)
    capture_setup(row)


def home_drive(row):
    # Sign On's typing (the compose table), Ctrl+P and Page Setup (the printing library's
    # client settings), Port Diagnostics (its cursor shapes); a new password saves the users'
    # file and Preferences' OK writes the settings store, both in the data folder.
    row.signed_on()
    change_password(row)
    # Print and Page Setup ask the printing system away from the window's thread: its client
    # settings in the silent home do not answer, and each says so in a box of the program's in
    # place of its dialog.
    notice = opened_by(row.run, row.main, "ctrl+p", BOX_TITLE, "File > Print: the printing system does not answer")
    closed_by_escape(row, notice, "Print's box that the printing system does not answer")
    menu_command(row, "f", "u")
    closed_by_escape(row, e2e.window_titled(row.run, BOX_TITLE),
                     "Page Setup's box that the printing system does not answer")
    closed_by_escape(row, settings_dialog(row, "o", "Port Diagnostics"), "Port Diagnostics")
    e2e.press(settings_dialog(row, "p", "Preferences"), "Return")


# -- a printer: a print queue of the row's own, its server's spool on the share

def printer_setup(row):
    row.print_server = print_server(row, row.on_share("spool"))


def printer_drive(row):
    # A job: the print server writes it in its spool, and then answers nobody. A second Print
    # asks the printing system again.
    print_dialog(row)
    wait_for("the job's spool file asked", ASKED_BOUND, lambda: row.run.alive() or asked(row.marker))
    e2e.focus(row.main)
    e2e.xdotool("key", "--clearmodifiers", "ctrl+p", check=True)


# -- the print server of a row: a CUPS scheduler in the row's namespaces

PRINT_SERVER_BOUND = 60.0  # the print server's start, and its queue's
PRINT_QUEUE = "orvant-row"
CUPSD = "/usr/sbin/cupsd"
LPADMIN = "/usr/sbin/lpadmin"
CUPSD_CONF = """Listen {socket}
LogLevel warn
Browsing No
WebInterface No
DefaultAuthType None
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order allow,deny
    Allow all
  </Limit>
</Policy>
"""
CUPS_FILES_CONF = """ServerRoot {root}
RequestRoot {spool}
TempDir {root}/tmp
CacheDir {root}/cache
StateDir {root}/state
AccessLog {root}/access_log
ErrorLog {root}/error_log
PageLog {root}/page_log
FileDevice Yes
SystemGroup root
"""


def print_server(row, spool):
    """A print server of the row's own, with one queue (the default) that prints to nothing;
    its spool where given. The program reaches it alone (CUPS_SERVER names its socket, in the
    row's folder). The row is skipped where none can start."""
    cupsd = shutil.which("cupsd") or CUPSD
    lpadmin = shutil.which("lpadmin") or LPADMIN
    if not (os.access(cupsd, os.X_OK) and os.access(lpadmin, os.X_OK)):
        raise e2e.Skipped("no print server here (cupsd and lpadmin: scripts/setup installs them)")
    # A short folder: a local socket's path is at most some hundred bytes.
    root = tempfile.mkdtemp(prefix="cups-")
    row.cleanups.append(lambda: shutil.rmtree(root, ignore_errors=True))
    for folder in ("tmp", "cache", "state"):
        os.makedirs(os.path.join(root, folder))
    os.makedirs(spool, exist_ok=True)
    socket_path = os.path.join(root, "cups.sock")
    with open(os.path.join(root, "cupsd.conf"), "w") as f:
        f.write(CUPSD_CONF.format(socket=socket_path))
    with open(os.path.join(root, "cups-files.conf"), "w") as f:
        f.write(CUPS_FILES_CONF.format(root=root, spool=spool))
    log = open(os.path.join(row.run.folder, "cupsd.err"), "w")
    server = subprocess.Popen([cupsd, "-f", "-c", os.path.join(root, "cupsd.conf"), "-s",
                               os.path.join(root, "cups-files.conf")], stdin=subprocess.DEVNULL, stdout=log,
                              stderr=subprocess.STDOUT)
    log.close()
    row.print_servers.append(server)
    try:
        wait_for("the print server's socket", PRINT_SERVER_BOUND,
                 lambda: server.poll() is None and os.path.exists(socket_path) or server.poll() is not None)
    except Failure:
        raise e2e.Skipped("the print server did not start within its bound")
    if server.poll() is not None:
        with open(os.path.join(row.run.folder, "cupsd.err"), errors="replace") as f:
            raise e2e.Skipped(f"the print server cannot start here: {f.read().strip()[-300:]}")
    made = e2e.run_tool([lpadmin, "-h", socket_path, "-p", PRINT_QUEUE, "-E", "-v", "file:///dev/null", "-m", "raw"],
                        check=False, timeout=PRINT_SERVER_BOUND)
    default = e2e.run_tool([lpadmin, "-h", socket_path, "-d", PRINT_QUEUE], check=False, timeout=PRINT_SERVER_BOUND)
    if made.returncode != 0 or default.returncode != 0:
        raise e2e.Skipped(f"the print server took no queue: {(made.stderr + default.stderr).strip()}")
    row.run.env["CUPS_SERVER"] = socket_path
    row.say(f"a print server of the row's own on {socket_path}, its queue {PRINT_QUEUE}, its spool {spool}")
    return server


PLACES = [
    Place("data", MODES, data_setup, data_drive),
    Place("log", MODES, log_setup_signed, log_drive),
    Place("library", ("all", "open"), library_setup, library_drive),
    Place("help", ("all",), help_setup, help_drive),
    Place("temporary", MODES, temporary_setup, temporary_drive),
    Place("station", ("all", "open"), station_setup, station_drive),
    Place("capture", MODES, capture_setup, capture_drive),
    Place("print", MODES, nothing, print_drive),
    Place("sound", ("all", "open"), sound_setup, sound_drive),
    # A line is a device: the share names it, and its writes go to the device's driver.
    Place("uplink", ("all", "open"), uplink_setup, uplink_drive),
    Place("serial", ("all", "open"), serial_setup, nothing),
    # A home silent from the start holds the toolkit before any code of the program runs.
    Place("home", MODES, home_setup, home_drive, MIDRUN),
    Place("printer", MODES, printer_setup, printer_drive),
]
# The display stopped (its server SIGSTOPped) under a running station: no share, a row of its own.
DISPLAY_ROW = "display/stopped/midrun"


def row_names():
    return [f"{p.name}/{m}/{t}" for p in PLACES for m in p.modes for t in p.timings] + [DISPLAY_ROW]


def asked_kinds(lines):
    """What the share was asked while silent, by kind of request (a path's last part left
    out), the most asked first, with their count."""
    counts = {}
    for line in lines:
        words = line.split()
        kind = " ".join(words[:2] if words and words[0] == "all" else words[:1])
        path = words[-1] if len(words) > 1 else ""
        key = f"{kind} {path}".strip()
        counts[key] = counts.get(key, 0) + 1
    shown = sorted(counts.items(), key=lambda item: -item[1])[:ASKED_SHOWN]
    return ", ".join(f"{key} ({n})" for key, n in shown)


def end_in_order(row, end_bound):
    """SIGTERM: the main thread ends within the program's own end's bound, the station's
    close in the log (or, where the log held its lines for a file not known, what the close
    said of them)."""
    row.sigterm_ends(end_bound)
    if row.log_unknown:
        # The close says on the error output what it could not hand a file.
        row.say("SIGTERM: the main thread ended; at the close: " + row.not_written())
    else:
        if row.place.name != "log":
            row.closed_last()
        row.say("SIGTERM: the main thread ended, the station's close in the log")


def start_program(row):
    run = row.run
    e2e.wait_x_display()
    with run.output("halvrun.out") as out, run.output("halvrun.err") as err:
        run.program = subprocess.Popen([row.args.halvrun, run.station], cwd=row.home, env=run.env, stdout=out,
                                       stderr=err)
    if row.log_unknown:
        # Where the log's lines wait for a file not known yet, the station's opening is
        # what its window says: its title names the station once it is open.
        row.main = e2e.wait_main_window(run)
    else:
        wait_for("the station's opening in the log, no box answered", e2e.START_BOUND,
                 lambda: run.alive() or row.opened())
    wait_for("the device polled, no box answered", e2e.START_BOUND, lambda: run.alive() or row.polls() > 0)
    row.main = row.main or e2e.wait_main_window(run)
    row.say("the station opened and polls")


def check_row(args, name):
    if name == DISPLAY_ROW:
        check_stopped_display(args)
        return
    place_name, mode, timing = name.split("/")
    place = next(p for p in PLACES if p.name == place_name)
    strings = e2e.read_strings(args.strings)
    with e2e.demo_run(args) as run:
        row = Row(args, run, strings, place, mode, timing)
        os.makedirs(row.mount)
        os.makedirs(row.home)
        run.env["HOME"] = row.home
        server = subprocess.Popen([hungfs.fuse_python(), hungfs.__file__, row.mount, "unused", SERVER_MODES[mode],
                                   row.marker], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.PIPE)
        # The server goes before anything else ends: a request it holds would hold whoever waits in it.
        try:
            wait_mounted(server, row.mount)
            print(f"{name}:", flush=True)
            e2e.prepare_station(run, args, "--verbose")
            place.setup(row)
            if timing == "start":
                row.silence()
            start_program(row)
            if timing == "midrun":
                row.silence()
            place.drive(row)
            row.say("the place's commands given")
            # A row proves only what its share was asked while silent: one that was asked
            # nothing fails, whatever else it saw.
            try:
                wait_for("the share asked while silent", ASKED_BOUND, lambda: run.alive() or asked(row.marker))
            except Failure:
                raise Failure(f"the share was asked nothing while silent ({mode}): the row's commands did not reach "
                              "its place")
            driven_at = row.polls()
            wait_for(f"{POLLS_AFTER} polls once the share is silent and its commands given", POLL_BOUND,
                     lambda: run.alive() or row.polls() >= driven_at + POLLS_AFTER)
            row.answers("the share silent, its commands given")
            row.boxes_still_stand()
            # SIGTERM comes while the share holds what it was asked.
            row.asked = asked(row.marker)
            row.say(f"the share was asked {len(row.asked)} times while silent: {asked_kinds(row.asked)}")
            end_in_order(row, args.end_bound)
        except Failure:
            # Where each thread waits while the share still holds what it was asked.
            e2e.report_stacks()
            raise
        finally:
            hungfs.stop(server, row.mount)
            for other in row.others + row.print_servers:
                if other.poll() is None:
                    other.kill()
                    other.wait()
            if row.printer is not None:
                os.close(row.printer)
                os.close(row.printer_line)
            for cleanup in row.cleanups:
                cleanup()
        ended_once_mount_went(run)
        row.say("the end after the mount's server went")
        print(f"{ROW_SUMMARY} {name} passed, asked {len(row.asked)} times while silent: {asked_kinds(row.asked)}",
              flush=True)


# -- the stopped display

X_SOCKETS = re.compile(r"\.X11-unix/X\d+")


def display_asked():
    """The bytes the program sent the X server that it has not read yet (its connections'
    receive queues, as ss shows them in the row's own network): a stopped server asked."""
    listed = e2e.run_tool(["ss", "-x", "-n"], check=False)
    queued = 0
    for line in listed.stdout.splitlines():
        fields = line.split()
        if len(fields) >= 5 and fields[2].isdigit() and X_SOCKETS.search(fields[4]):
            queued += int(fields[2])
    return queued


def check_stopped_display(args):
    """The display's server stopped (SIGSTOP, as a display server that hangs) under the demo
    station: the station polls on, and SIGTERM closes it within the end's bound, the close in
    the log. Once the server goes on, the process ends with status 0."""
    strings = e2e.read_strings(args.strings)
    with e2e.demo_run(args) as run, e2e.own_x_server(args.xvfb, "halvrun-stopped-display-") as (x_server, _display):
        row = Row(args, run, strings, Place("display", ("stopped",), nothing, nothing, MIDRUN), "stopped", "midrun")
        os.makedirs(row.home)
        run.env["HOME"] = row.home
        run.env["DISPLAY"] = os.environ["DISPLAY"]
        print(f"{DISPLAY_ROW}:", flush=True)
        e2e.prepare_station(run, args, "--verbose")
        stopped = False
        try:
            start_program(row)
            row.answers("the display answering")
            x_server.send_signal(signal.SIGSTOP)
            stopped = True
            row.say("the display's server is stopped")
            # The window's thread paints on (the status bar's clock): its requests wait unread.
            queued = wait_for("the stopped display asked", ASKED_BOUND, lambda: run.alive() or display_asked())
            polled = row.polls()
            wait_for(f"{POLLS_AFTER} polls with the display stopped", POLL_BOUND,
                     lambda: run.alive() or row.polls() >= polled + POLLS_AFTER)
            row.asked = [f"x {queued} bytes"]
            row.say(f"the display was asked {queued} bytes it has not read; the station polls on")
            run.program.send_signal(signal.SIGTERM)
            wait_for(f"the station's close in the log within the end's bound ({args.end_bound:.0f} s) after "
                     "SIGTERM, the display stopped", args.end_bound,
                     lambda: any(row.closing.search(line) for line in run.log_lines()))
            row.say("SIGTERM: the station's close in the log, the display still stopped")
        except Failure:
            e2e.report_stacks()
            raise
        finally:
            if stopped:
                x_server.send_signal(signal.SIGCONT)
        e2e.wait_clean_end(run.program, os.path.join(run.folder, "halvrun.err"), e2e.EXIT_BOUND,
                           "halvrun after SIGTERM, once the display went on")
        row.say("the end once the display went on")
        print(f"{ROW_SUMMARY} {DISPLAY_ROW} passed, asked {row.asked[0]} while stopped", flush=True)


# ---- the table

def run_rows(names, jobs, argv):
    """Each row in a process of its own (namespaces and an X server of its own), jobs at a
    time; the table of what each found. The exit code: 0 when every row passed."""
    environment = dict(os.environ)
    environment.pop(isolation.MARK, None)
    waiting = list(names)
    running = {}
    results = {}
    began = time.monotonic()
    while waiting or running:
        while waiting and len(running) < jobs:
            name = waiting.pop(0)
            output = e2e.owned_file("halvrun-hungplaces-", ".out")
            process = subprocess.Popen([sys.executable, os.path.abspath(__file__), *argv, "--rows", f"^{re.escape(name)}$"],
                                       stdin=subprocess.DEVNULL, stdout=output, stderr=subprocess.STDOUT,
                                       env=environment)
            running[name] = (process, output, time.monotonic())
        time.sleep(e2e.POLL)
        for name, (process, output, started) in list(running.items()):
            if process.poll() is None and time.monotonic() - started < ROW_BOUND:
                continue
            if process.poll() is None:
                process.kill()
                process.wait()
            del running[name]
            output.seek(0)
            text = output.read()
            output.close()
            status = {0: "passed", e2e.SKIP: "skipped"}.get(process.returncode, f"FAILED ({process.returncode})")
            found = next((line for line in text.splitlines() if line.startswith(f"{ROW_SUMMARY} {name} ")), "")
            results[name] = (status, found, time.monotonic() - started)
            print(f"==== {name}: {status} in {time.monotonic() - started:.0f} s", flush=True)
            if process.returncode != 0:
                print(text, flush=True)
            else:
                # Where a passing row's time went: its steps, each with its time.
                print("\n".join(line for line in text.splitlines() if STEP_LINE.match(line)), flush=True)
    print(f"---- the table ({time.monotonic() - began:.0f} s):", flush=True)
    for name in names:
        status, found, took = results[name]
        print(f"  {name:28} {status:14} {took:5.0f} s  {found.split(' passed, ', 1)[-1] if found else ''}",
              flush=True)
    failed = [name for name in names if results[name][0].startswith("FAILED")]
    if failed:
        print(f"FAILED rows: {' '.join(failed)}", file=sys.stderr, flush=True)
        return 1
    if all(results[name][0] == "skipped" for name in names):
        return e2e.SKIP
    return 0


def main():
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--rows", default="", help="a regular expression: the rows whose name it finds")
    parser.add_argument("--jobs", type=int, default=2, help="rows run at once")
    parser.add_argument("--end-bound", type=float, default=END_BOUND,
                        help="the program's whole end's bound, in seconds (by default the sum of its steps' bounds)")
    own, rest = parser.parse_known_args()
    # halvrun_e2e's arguments are read by its own parser; the whole command, the rows
    # included, is what runs again in namespaces of its own.
    whole = sys.argv[1:]
    sys.argv[1:] = rest
    args = e2e.parse_arguments(__doc__.splitlines()[0])
    args.end_bound = own.end_bound
    sys.argv[1:] = whole
    names = [name for name in row_names() if re.search(own.rows, name)]
    if not names:
        print(f"no row's name matches {own.rows!r}; the rows: {' '.join(row_names())}", file=sys.stderr)
        return 2
    if len(names) > 1:
        if not args.halvrun or not os.access(args.halvrun, os.X_OK):
            print("halvrun is not built: skipped")
            return e2e.SKIP
        code = prepare()
        if code is not None:
            return code
        return run_rows(names, max(1, own.jobs), rest + ["--end-bound", str(own.end_bound)])
    return e2e.run_checks(args, lambda a: check_row(a, names[0]), f"{names[0]}: passed", prepare=prepare)


if __name__ == "__main__":
    sys.exit(main())
