#!/usr/bin/env python3
"""The program end to end, in a real X server, watched from outside the process.

Run with --xvfb (CTest does: a private X server) or under one. It starts the simulated device on a pseudo-terminal, gives
a copy of the demo station that port, points the program's data folder and runtime folder at
a temporary folder (nothing of the user's own is read or written), starts halvrun on it and
checks, polling every condition against a deadline:

  - the main window exists and names the station (xdotool);
  - the log file gets the station's opening line and an alarm line;
  - a screenshot of the display shows the alarm colour of the demo screen's alarm indicator
    where that indicator stands (both read from the station file), and the indicator blinks;
  - an operator (made with orvant-users in the test's data folder) signs on through the Sign
    On dialog, typing as a user would; F4 acknowledges the alarm: the log file gets the
    acknowledgement and the indicator stops blinking;
  - a second halvrun started on the same file hands it to the first and ends; the first asks
    before it closes its station, and opens the file again once answered;
  - a window-manager close of the main window, once its question is answered, ends the
    program with exit code 0 within a bound, every thread gone with it;
  - SIGTERM, which stands for the end of the user's session, ends it without a question: the
    station's close is logged, the instance socket goes, and the exit code is 0;
  - SIGTERM while the start-up's first box (the log file's question) is up ends it too, with
    exit code 0 and no sanitizer report at its exit;
  - in a fresh data folder that holds the emergency flag file, the Sign On dialog's Emergency
    Logon button asks for a new password and signs the built-in administrator on; the flag
    is gone afterwards.

Exits 77 (CTest's skip) when halvrun is not built, or the station has no screen.
"""

import argparse
import contextlib
import ctypes
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from isolation import isolate, isolated  # noqa: E402  (beside this script)
from ownedfolders import KEPT_MARK, owned_file, owned_folder, sweep_stale  # noqa: E402,F401  (for the other tests too)
import xquery  # noqa: E402  (beside this script)

SKIP = 77

# Bounds of the waits. Generous for a sanitizer build on a busy machine; a program that
# keeps to its own targets stays far below them.
START_BOUND = 120.0       # program start to main window, station open and first alarm
SCREEN_BOUND = 120.0      # the alarm colour on the screen (a splash may hide it for 10 s)
HANDOVER_BOUND = 120.0    # a second instance hands its file over and ends
QUESTION_BOUND = 120.0    # the running instance asks before closing its station
DIALOG_BOUND = 120.0      # a dialog appears, or a sign-on or acknowledgement is logged
STEADY_SECONDS = 3.5      # an indicator that stops blinking keeps its look this long (blinks are 1 s)
EXIT_BOUND = 120.0        # the answered close question to the end of the process
# One call of a helper tool (xdotool, import, xprop, xwininfo, pdftoppm, the registry and user
# tools): it answers in moments, but xdotool's --sync waits for what it asked to happen, and a
# tool waits as long as its server does not answer.
TOOL_BOUND = 60.0
POLL = 0.1

SCREEN_SIZE = (1280, 1024)
COLOUR_TOLERANCE = 8
VIEW_CORNER = 16

PROGRAM_KEY = "SOFTWARE\\Orvant Communications Inc.\\ORVANT\\Settings"

# Event kinds as the log file writes them: the kind's letter starts the line.
KIND_LETTERS = "NRGYNRGBRGBCMY"
KIND_ALARM = 1
KIND_STATION = 7

# The string table's messages that the checks look for.
STRING_OPENING_STATION = 59020
STRING_CLOSING_STATION = 59021
STRING_ALARM = 59004
STRING_LOG_LINE = 59067
STRING_SIGNED_ON = 59031
STRING_ALARM_ACKNOWLEDGED = 59001
STRING_ACKNOWLEDGED = 59082
STRING_EMERGENCY_PASSWORD = 59204
STRING_SYSTEM_ADMINISTRATOR = 59072

KIND_ACKNOWLEDGED = 3
ANY_KIND = None

# The demo's operator, and the built-in administrator's new password in the emergency case.
OPERATOR = ("operator", "pumps", "administrator")
EMERGENCY_PASSWORD = "Rescue-2026"
EMERGENCY_FLAG = os.path.join("system", "emergency-logon")
# The single-instance channel's socket, in the data folder the run gives the program.
INSTANCE_SOCKET = "ORVANT.socket"


class Failure(Exception):
    pass


class Skipped(Exception):
    pass


def wait_for(what, bound, probe):
    """Polls probe() until it returns a true value, which is returned; fails after bound."""
    deadline = time.monotonic() + bound
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise Failure(f"timed out after {bound:.0f} s waiting for {what}")
        time.sleep(POLL)


# The exit code run_tool gives a call that did not end within its bound.
TIMED_OUT = -1


def run_tool(args, env=None, check=True, stdin=None, timeout=TOOL_BOUND, text=True):
    """Runs a helper tool to its end, at most timeout seconds (then it is killed). With check,
    a failure or a timeout fails the run; without, a timeout gives exit code TIMED_OUT and is
    said on the error output, and the caller goes on (its own wait has a bound)."""
    try:
        result = subprocess.run(args, env=env, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=text,
                                timeout=timeout)
    except subprocess.TimeoutExpired:
        said = f"{' '.join(args)} did not end within {timeout:.0f} s"
        if check:
            raise Failure(said)
        print(f"{said}: killed", file=sys.stderr, flush=True)
        empty = "" if text else b""
        return subprocess.CompletedProcess(args, TIMED_OUT, empty, empty)
    if check and result.returncode != 0:
        errors = result.stderr if text else result.stderr.decode(errors="replace")
        raise Failure(f"{' '.join(args)} failed ({result.returncode}): {errors.strip()}")
    return result


def xdotool(*arguments, check=False):
    """xdotool with the arguments, bounded as every tool (its --sync waits included)."""
    return run_tool(["xdotool", *arguments], check=check)


# ---- what a failure keeps, and what a run leaves behind

# gdb attaching to a sanitizer build's process and walking each of its threads.
STACK_BOUND = 120.0
# The programs whose stacks a failure shows: those the tests start and watch.
PROGRAMS_UNDER_TEST = ("halvrun", "orvant-simdevice")


def descendants(root):
    """The processes below root (its children, theirs...), from the parent each names."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    # The command's name may hold spaces and brackets: the fields follow its last ')'.
                    parents[int(entry)] = int(f.read().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                continue
    found, frontier = [], [root]
    while frontier:
        children = [pid for pid, parent in parents.items() if parent == frontier[-1]]
        frontier.pop()
        found += children
        frontier += children
    return sorted(found)


def stacks_of(pid):
    """Every thread's stack of one process (gdb, bounded by STACK_BOUND), or None without gdb."""
    gdb = shutil.which("gdb")
    if not gdb:
        return None
    result = run_tool([gdb, "-batch", "-nx", "-iex", "set debuginfod enabled off", "-p", str(pid),
                       "-ex", "thread apply all bt"], check=False, timeout=STACK_BOUND)
    return result.stdout + result.stderr


def report_stacks():
    """Every thread's stack of each program under test that still runs below this script, on
    the error output (gdb, bounded by STACK_BOUND): taken before the programs are stopped, it
    says whether a program was stuck, and where, or waited for something that never came."""
    gdb = shutil.which("gdb")
    for pid in descendants(os.getpid()):
        try:
            name = os.path.basename(os.readlink(f"/proc/{pid}/exe"))
        except OSError:
            continue  # gone, or ended and not yet reaped
        if name not in PROGRAMS_UNDER_TEST:
            continue
        if not gdb:
            print(f"---- no stacks of {name} ({pid}): gdb is not installed", file=sys.stderr, flush=True)
            continue
        result = run_tool([gdb, "-batch", "-nx", "-iex", "set debuginfod enabled off", "-p", str(pid),
                           "-ex", "thread apply all bt"], check=False, timeout=STACK_BOUND)
        print(f"---- every thread's stack of {name} ({pid})\n{result.stdout}{result.stderr}", file=sys.stderr,
              flush=True)


class Interrupted(BaseException):
    """The script was asked to end (SIGTERM, SIGHUP): raised wherever it stands, past every
    retry that catches a Failure, so that each cleanup on the way out runs."""


def end_on_signals():
    """SIGTERM and SIGHUP end the script through its cleanups (stacks of the programs first):
    its programs are stopped and its temporary folders removed, as at a failure."""
    def interrupted(number, _frame):
        signal.signal(number, signal.SIG_DFL)  # a second one ends it at once
        print(f"ended by signal {number}: the programs' stacks follow", file=sys.stderr, flush=True)
        report_stacks()
        raise Interrupted(f"ended by signal {number}")
    for number in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, interrupted)


def keep_folder(folder, why):
    """Keeps a failed run's folder for reading, and says where it is."""
    with contextlib.suppress(OSError):
        open(os.path.join(folder, KEPT_MARK), "w").close()
    print(f"---- {why}: the run's files are kept in {folder}", file=sys.stderr, flush=True)


# ---- the string table and the station file

def read_strings(path):
    """The string table by id: each line is id, name and text separated by tabs."""
    strings = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            parts = line.rstrip("\n").split("\t")
            if len(parts) >= 3 and parts[0].isdigit():
                strings[int(parts[0])] = parts[2]
    for needed in (STRING_OPENING_STATION, STRING_CLOSING_STATION, STRING_ALARM, STRING_LOG_LINE, STRING_SIGNED_ON,
                   STRING_ALARM_ACKNOWLEDGED, STRING_ACKNOWLEDGED, STRING_EMERGENCY_PASSWORD,
                   STRING_SYSTEM_ADMINISTRATOR):
        if needed not in strings:
            raise Failure(f"{path} has no string {needed}")
    return strings


def message_pattern(template, *args):
    """A regular expression for a message whose ^1.. are given as regular expressions;
    a missing one matches any text."""
    out = []
    i = 0
    while i < len(template):
        c = template[i]
        if c == "^" and i + 1 < len(template) and template[i + 1] in "123":
            n = int(template[i + 1]) - 1
            out.append("(?:" + args[n] + ")" if n < len(args) and args[n] is not None else ".+")
            i += 2
        else:
            out.append(re.escape(c))
            i += 1
    return "".join(out)


def log_line_pattern(strings, kind, text_pattern):
    """A file line of the log: the kind's letter, a blank, then the log line's format with
    the time and the text. ANY_KIND: whatever the kind."""
    letter = "[" + re.escape(KIND_LETTERS) + "]" if kind is ANY_KIND else re.escape(KIND_LETTERS[kind])
    return re.compile("^" + letter + " " +
                      message_pattern(strings[STRING_LOG_LINE], None, text_pattern) + "$")


OBJECT_START = re.compile(r"^\s*(MASK|DRIVER|PORT|SCREEN|[A-Z]+_REG)\b")


def parse_colour(text):
    parts = text.strip().split("-")
    if len(parts) != 3:
        raise Failure(f"not a colour: {text!r}")
    return tuple(int(p, 16) for p in parts)


def quoted(text):
    m = re.search(r'"([^"]*)"', text)
    return m.group(1) if m else None


def station_facts(path):
    """What the checks need from the station file: its alarm registers' names, the screen's
    background, and the first bistate indicator of an alarm register with its bounds and the
    colours of its alarm and blink looks."""
    with open(path, encoding="utf-8") as f:
        lines = [line.split("#", 1)[0].rstrip() if '"' not in line else line.rstrip() for line in f]

    alarm_registers = {}
    for i, line in enumerate(lines):
        m = re.match(r"^\s*([A-Z]+_REG)\s+(\w+)", line)
        if not m:
            continue
        title, level = None, None
        for body in lines[i + 1:]:
            if OBJECT_START.match(body):
                break
            words = body.split()
            if words and words[0] == "LEVEL" and level is None:
                level = words[1] if len(words) > 1 else None
            elif words and words[0] == "TITLE" and title is None:
                title = quoted(body)
        if level == "ALARM":
            alarm_registers[m.group(2)] = {"title": title}

    screen = next((i for i, line in enumerate(lines) if re.match(r"^\s*SCREEN\b", line)), None)
    if screen is None:
        raise Skipped(f"{path} has no SCREEN to look at")
    background = None
    indicator = None
    i = screen + 1
    while i < len(lines):
        words = lines[i].split()
        if words and words[0] == "BACKGROUND" and background is None:
            background = parse_colour(words[1])
        if words and words[0] == "BISTATE_IND" and indicator is None:
            block, depth, j = {}, 1, i + 1
            state = None
            while j < len(lines) and depth > 0:
                w = lines[j].split()
                if w and w[0].endswith("_STATE") and len(w) == 1:
                    depth += 1
                    state = w[0]
                elif w and w[0] == "END":
                    depth -= 1
                    state = None
                elif w and w[0] == "REGISTER" and depth == 1:
                    block["register"] = w[1]
                elif w and w[0] == "BOUNDS" and depth == 1:
                    block["bounds"] = [int(v) for v in " ".join(w[1:]).split(",")]
                elif w and w[0] == "FILL_STYLE" and state and "COLOR" in lines[j]:
                    block[state] = parse_colour(lines[j].split(",")[-1])
                j += 1
            if block.get("register") in alarm_registers and "ON_STATE" in block and "bounds" in block:
                indicator = block
            i = j
            continue
        i += 1
    if background is None or indicator is None:
        raise Failure(f"{path}: the screen needs a BACKGROUND and a BISTATE_IND of an alarm register")
    return {"alarm_registers": alarm_registers, "background": background, "indicator": indicator}


def station_with_port(source, target, port):
    """A copy of the station whose ports reach the simulated device."""
    with open(source, encoding="utf-8") as f:
        text = f.read()
    text, count = re.subn(r'(?m)^(\s*DEVICE_PATH\s+)"[^"]*"', lambda m: f'{m.group(1)}"{port}"', text)
    if count == 0:
        raise Failure(f"{source} has no DEVICE_PATH")
    with open(target, "w", encoding="utf-8") as f:
        f.write(text)


# ---- the X server, from outside

def visible_windows(pid):
    """The process's visible windows: those whose _NET_WM_PID is pid, in the order xdotool's
    search lists them (xquery asks the server in this process). Any program that names the
    display may show windows on it, so the pid is the search's only condition."""
    return xquery.visible_windows(pid)


def client_leader(window):
    """The window that stands for the X client that made the window (WM_CLIENT_LEADER, which
    the toolkit sets on each of its windows), or None. It tells a program's windows from those
    of a process of another session that has the same number."""
    return xquery.client_leader(window)


def window_name(window):
    """The window's title as xdotool's getwindowname gives it; "" for a window that is gone."""
    return xquery.window_name(window)


WINDOW_PROPERTIES = ("WM_NAME", "_NET_WM_NAME", "_NET_WM_PID", "WM_CLASS", "WM_TRANSIENT_FOR", "_NET_WM_WINDOW_TYPE",
                     "WM_CLIENT_LEADER")
WINDOW_STATES = ("Map State", "Override Redirect State", "Absolute upper-left", "Width", "Height")


def describe_windows(windows):
    """What a failure needs to tell the windows apart: for each its id, the properties that say
    whose it is and what kind, its map state, override-redirect and geometry; then the root's
    tree. A window already gone says so."""
    lines = []
    for window in windows:
        info = run_tool(["xwininfo", "-id", str(window)], check=False)
        if info.returncode != 0:
            lines.append(f"0x{window:x}: gone")
            continue
        props = run_tool(["xprop", "-id", str(window)] + list(WINDOW_PROPERTIES), check=False).stdout
        states = [line.strip() for line in info.stdout.splitlines() if line.strip().startswith(WINDOW_STATES)]
        lines.append(f"0x{window:x}: " + "; ".join([line.strip() for line in props.splitlines()] + states))
    tree = run_tool(["xwininfo", "-root", "-tree"], check=False).stdout
    return "\n".join(lines + ["the root's tree:", tree.strip()])


def window_geometry(window):
    """The window's place on the root and its size, as xdotool's getwindowgeometry gives them:
    (x, y, width, height). A window that is gone, or a server that is, fails the run."""
    geometry = xquery.window_geometry(window)
    if geometry is None:
        raise Failure(f"no geometry of the window 0x{window:x}: it is gone, or the X server is")
    return geometry


def screenshot():
    """The whole display as (width, height, rgb bytes)."""
    data = run_tool(["import", "-window", "root", "-depth", "8", "ppm:-"], text=False).stdout
    # P6 header: magic, width, height, maximum, each separated by white space.
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(data[start:pos])
    if fields[0] != b"P6":
        raise Failure("import did not give a PPM image")
    width, height = int(fields[1]), int(fields[2])
    return width, height, data[pos + 1:]


def pixel(shot, x, y):
    width, height, rgb = shot
    if not (0 <= x < width and 0 <= y < height):
        return None
    i = (y * width + x) * 3
    return tuple(rgb[i:i + 3])


def close_to(a, b):
    return a is not None and all(abs(p - q) <= COLOUR_TOLERANCE for p, q in zip(a, b))


def find_view_origin(shot, area, colour):
    """Where the screen's view begins inside area (x, y, width, height): the first pixel, row
    by row, that starts a square of VIEW_CORNER pixels of the screen's background, which the
    view shows at its own origin."""
    ax, ay, aw, ah = area
    width, height, rgb = shot
    pattern = bytes(colour) * VIEW_CORNER
    left, right = max(ax, 0) * 3, min(ax + aw, width) * 3
    for y in range(max(ay, 0), min(ay + ah, height) - VIEW_CORNER):
        row = rgb[y * width * 3:(y + 1) * width * 3]
        at = row.find(pattern, left, right)
        while at >= 0:
            x = at // 3
            if at % 3 == 0 and all(pixel(shot, x, y + k) == colour for k in range(VIEW_CORNER)) and \
                    rgb[(y + VIEW_CORNER - 1) * width * 3 + at:][:len(pattern)] == pattern:
                return x, y
            at = row.find(pattern, at + 1, right)
    return None


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    # Any event, padded to 24 longs as Xlib's own.
    _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


class X11:
    """The one request that needs Xlib itself: a window manager's close, which is the
    WM_DELETE_WINDOW message of the WM_PROTOCOLS protocol."""

    CLIENT_MESSAGE = 33

    def __init__(self):
        self.lib = ctypes.cdll.LoadLibrary("libX11.so.6")
        self.lib.XOpenDisplay.restype = ctypes.c_void_p
        self.lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.lib.XInternAtom.restype = ctypes.c_ulong
        self.lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        self.lib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
        self.lib.XFlush.argtypes = [ctypes.c_void_p]
        self.lib.XCloseDisplay.argtypes = [ctypes.c_void_p]

    def close_window(self, window):
        display = self.lib.XOpenDisplay(None)
        if not display:
            raise Failure("cannot open the X display")
        try:
            event = XEvent()
            event.xclient.type = X11.CLIENT_MESSAGE
            event.xclient.window = window
            event.xclient.message_type = self.lib.XInternAtom(display, b"WM_PROTOCOLS", 0)
            event.xclient.format = 32
            event.xclient.data[0] = self.lib.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
            event.xclient.data[1] = 0  # CurrentTime
            if not self.lib.XSendEvent(display, window, 0, 0, ctypes.byref(event)):
                raise Failure("XSendEvent refused the close message")
            self.lib.XFlush(display)
        finally:
            self.lib.XCloseDisplay(display)


# ---- the run

def private_env(folder, settings=None, unset=()):
    """The environment of a program whose data and runtime folders are below folder: the
    variables named in unset taken out, then settings put in (by default the X platform)."""
    home = os.path.join(folder, "home")
    runtime = os.path.join(folder, "runtime")
    os.makedirs(home)
    os.makedirs(runtime, mode=0o700)
    env = dict(os.environ)
    for name in unset:
        env.pop(name, None)
    # Everything the program keeps lives in the temporary folder, and the single-instance
    # channel is a private one: an instance the user runs is never reached.
    env.update({
        "ORVANT_HOME": home,
        "XDG_RUNTIME_DIR": runtime,
        "XDG_CONFIG_HOME": os.path.join(folder, "config"),
        "XDG_DATA_HOME": os.path.join(folder, "data"),
        "XDG_CACHE_HOME": os.path.join(folder, "cache"),
        # No session bus: the test's program never meets the user's desktop session.
        "DBUS_SESSION_BUS_ADDRESS": "disabled:",
    })
    # A sanitizer build reports leaks at exit; those of the system's libraries are not ours.
    suppressions = os.path.join(os.path.dirname(os.path.abspath(__file__)), "lsan.supp")
    env["LSAN_OPTIONS"] = ":".join(filter(None, [env.get("LSAN_OPTIONS"), "suppressions=" + suppressions]))
    env.update({"QT_QPA_PLATFORM": "xcb"} if settings is None else settings)
    return env


# Qt's warnings that an object was used from a thread that does not own it. Qt then goes on
# without doing what it was asked (a timer never started or never stopped, a child never
# made), so a run whose program printed one fails, whatever its other checks saw. The texts
# are the unit tests' own list, each line's quoted text.
CROSS_THREAD_LIST = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir,
                                 "platform", "qt", "crossthreadwarnings.inc")


def read_cross_thread_marks(path=CROSS_THREAD_LIST):
    """The quoted texts of the list, one a line beside comments; a line of another form fails
    rather than drop a text, and so does a list without any."""
    marks = []
    with open(path) as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith("//"):
                continue
            m = re.fullmatch(r'"([^"\\]+)",\s*(//.*)?', line)
            if not m:
                raise Failure(f"{path}:{number}: not a quoted text and a comma: {line}")
            marks.append(m.group(1))
    if not marks:
        raise Failure(f"{path} names no cross-thread warning")
    return tuple(marks)


CROSS_THREAD_MARKS = read_cross_thread_marks()


def cross_thread_warnings(paths):
    """The lines of the files that carry such a warning, each with its file's name."""
    found = []
    for path in paths:
        try:
            with open(path, errors="replace") as f:
                found += [f"{os.path.basename(path)}: {line.strip()}" for line in f
                          if any(mark in line for mark in CROSS_THREAD_MARKS)]
        except FileNotFoundError:
            pass
    return found


def check_no_cross_thread_warnings(paths, label=""):
    """Fails naming the first cross-thread warning of the files (and how many there were)."""
    found = cross_thread_warnings(paths)
    if found:
        more = f" (and {len(found) - 1} more)" if len(found) > 1 else ""
        raise Failure(f"{label}Qt warned of a use from a thread that does not own the object: {found[0]}{more}")


def report_files(paths, label=""):
    """The end of each file that has something in it, on the error output."""
    for path in paths:
        if os.path.exists(path) and os.path.getsize(path):
            with open(path, errors="replace") as f:
                text = f.read()
            print(f"---- {label}{os.path.basename(path)}\n{text[-6000:]}", file=sys.stderr)


class Run:
    def __init__(self, args):
        self.args = args
        self.folder = owned_folder("halvrun-e2e-")
        self.simulator = None
        self.program = None
        self.logs = []
        self.env = private_env(self.folder)
        self.log_path = os.path.join(self.folder, "station.log")
        self.station = os.path.join(self.folder, "demo.stn")

    def output(self, name):
        path = os.path.join(self.folder, name)
        self.logs.append(path)
        return open(path, "w")

    def start_simulator(self, *options):
        """The simulated device, given the options (--verbose: each request on its error output,
        simdevice.err); its port."""
        out_path = os.path.join(self.folder, "simdevice.out")
        with open(out_path, "w") as out, self.output("simdevice.err") as err:
            self.simulator = subprocess.Popen([self.args.simdevice, *options, self.args.sim], stdout=out, stderr=err)

        def port():
            if self.simulator.poll() is not None:
                raise Failure(f"the simulated device ended ({self.simulator.returncode})")
            with open(out_path) as f:
                m = re.match(r"PORT (\S+)\n", f.readline())
            return m and m.group(1)

        return wait_for("the simulated device's port", START_BOUND, port)

    def start_program(self, name):
        with self.output(name + ".out") as out, self.output(name + ".err") as err:
            return subprocess.Popen([self.args.halvrun, self.station], cwd=self.folder, env=self.env, stdout=out,
                                    stderr=err)

    def log_lines(self):
        try:
            with open(self.log_path, encoding="utf-8", errors="replace") as f:
                return [line.rstrip("\n") for line in f]
        except FileNotFoundError:
            return []

    def count_lines(self, pattern):
        return sum(1 for line in self.log_lines() if pattern.match(line))

    def alive(self):
        if self.program.poll() is not None:
            raise Failure(f"halvrun ended early with exit code {self.program.returncode}")

    def stop(self):
        for process in (self.program, self.simulator):
            if process and process.poll() is None:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()

    def report(self):
        report_files(self.logs + [self.log_path])


def known_windows(run, main_window):
    """The program's visible windows now, its main window always among them: a search that
    meets a window going away as it walks the tree (a dialog just closed, on a busy machine)
    can miss others, and the main window taken for a new one would be answered in place of
    the question."""
    return set(visible_windows(run.program.pid)) | {main_window}


def new_window(run, known, what):
    """A visible window of the program that was not there before, other than the splash (which
    a start may show beside its first boxes, and which goes by itself)."""
    def probe():
        run.alive()
        return [w for w in visible_windows(run.program.pid) if w not in known and not xquery.splash(w)]
    return wait_for(what, QUESTION_BOUND, probe)[0]


# A question box that took Return goes at once; a key that came before the box could take
# it (on a busy machine) is sent again, a few times.
ANSWER_TRIES = 4
ANSWER_TRY_BOUND = 30.0


def shown(window):
    """Whether the window still exists and is mapped (xwininfo fails on a window that is gone);
    a query that did not end within the tools' bound counts as shown."""
    info = run_tool(["xwininfo", "-id", str(window)], check=False)
    return info.returncode == TIMED_OUT or (info.returncode == 0 and "IsViewable" in info.stdout)


def answer_ok(window):
    """Answers a question box with Return and waits until the box goes; a box still there
    after a while did not take the key, which is sent again (said on the output)."""
    for attempt in range(1, ANSWER_TRIES + 1):
        # Focus straight from the X server (there is no window manager to ask), then the key
        # through the XTEST extension, as a user's keyboard would send it.
        focus(window)
        xdotool("key", "--clearmodifiers", "Return", check=True)
        try:
            wait_for(f"the box 0x{window:x} to go after Return", ANSWER_TRY_BOUND, lambda: not shown(window))
            return
        except Failure:
            if attempt == ANSWER_TRIES:
                raise Failure(f"the box 0x{window:x} {window_name(window)!r} is still shown after {ANSWER_TRIES} "
                              f"Returns, {ANSWER_TRY_BOUND:.0f} s apart")
        print(f"the box 0x{window:x} is still shown {ANSWER_TRY_BOUND:.0f} s after Return {attempt}: pressed again",
              flush=True)


@contextlib.contextmanager
def demo_run(args):
    """A run whose programs are stopped at the end; its files are reported when a check
    fails, and removed when every check passed."""
    run = Run(args)
    passed = False
    try:
        yield run
        # Once the programs have ended, their whole output is there to read.
        run.stop()
        check_no_cross_thread_warnings(run.logs + [run.log_path])
        passed = True
    except Failure as e:
        report_stacks()
        run.report()
        keep_folder(run.folder, e)
        raise
    finally:
        run.stop()
        # A run ended otherwise (a signal, a fault of the script) leaves nothing to read.
        if passed or not os.path.exists(os.path.join(run.folder, KEPT_MARK)):
            shutil.rmtree(run.folder, ignore_errors=True)


def prepare_station(run, args, *simulator_options):
    """The simulated device (started with the options) and the station copy that reaches it;
    the log file is set beforehand, as without one the program would ask for it."""
    port = run.start_simulator(*simulator_options)
    station_with_port(args.station, run.station, port)
    run_tool([args.registry, "set", PROGRAM_KEY, "LogFile", "string", run.log_path], run.env)


def wait_main_window(run):
    """The main window, named after the station once it is open."""
    station_name = os.path.basename(run.station)

    def main_window():
        run.alive()
        named = [w for w in visible_windows(run.program.pid) if station_name in window_name(w)
                 or os.path.splitext(station_name)[0] in window_name(w)]
        return named and named[0]
    window = wait_for("the main window naming the station", START_BOUND, main_window)
    print(f"main window 0x{window:x}: {window_name(window)!r}")
    return window


def window_titled(run, title):
    def probe():
        run.alive()
        return next((w for w in visible_windows(run.program.pid) if window_name(w) == title), None)
    return wait_for(f"the window {title!r}", DIALOG_BOUND, probe)


def focus(window):
    """The input focus to the window, straight from the X server (there is no window manager to
    ask). Waited for within the tools' bound; a window that never takes it shows in the next
    check."""
    xdotool("windowfocus", "--sync", str(window))


# Keys through the XTEST extension, as a user's keyboard sends them; nobody holds a key in
# the test's own X server, so there are no modifiers to clear first.
def press(window, *keys):
    focus(window)
    xdotool("key", *keys, check=True)


def type_into(window, text):
    focus(window)
    xdotool("type", "--", text, check=True)


def open_sign_on(run, window):
    """File > Sign On... from the keyboard, as a user would: the menu, then its letter."""
    known = known_windows(run, window)
    press(window, "alt+f")
    menu = new_window(run, known, "the File menu")
    xdotool("key", "n", check=True)
    dialog = window_titled(run, "Sign On")
    print(f"sign on: dialog 0x{dialog:x} (from the menu 0x{menu:x})")
    return dialog


def sign_on(run, window, strings, name, password):
    """Signs on through the dialog: Enter in the name moves to the password, Enter there
    signs on. Waits for the sign-on's log line and the dialog's end."""
    signed_on = log_line_pattern(strings, ANY_KIND, message_pattern(strings[STRING_SIGNED_ON], re.escape(name)))
    before = run.count_lines(signed_on)
    dialog = open_sign_on(run, window)
    type_into(dialog, name)
    press(dialog, "Return")
    type_into(dialog, password)
    press(dialog, "Return")
    wait_for(f"{name} signed on in the log", DIALOG_BOUND, lambda: run.alive() or run.count_lines(signed_on) > before)
    wait_for("the Sign On dialog to close", DIALOG_BOUND, lambda: dialog not in visible_windows(run.program.pid))


def check_emergency(args):
    """A fresh data folder whose owner made the emergency flag file: the Sign On dialog offers
    the emergency logon, which sets the built-in administrator's password, signs it on and
    uses the flag up."""
    strings = read_strings(args.strings)
    administrator = strings[STRING_SYSTEM_ADMINISTRATOR]
    with demo_run(args) as run:
        prepare_station(run, args)
        flag = os.path.join(run.env["ORVANT_HOME"], EMERGENCY_FLAG)
        os.makedirs(os.path.dirname(flag), mode=0o700)
        with open(flag, "w"):
            pass
        os.chmod(flag, 0o600)
        run.program = run.start_program("emergency")
        window = wait_main_window(run)
        dialog = open_sign_on(run, window)
        press(dialog, "alt+e")
        form = window_titled(run, "Emergency Logon")
        print(f"emergency: the form 0x{form:x} asks for the new password")
        type_into(form, EMERGENCY_PASSWORD)
        press(form, "Tab")
        type_into(form, EMERGENCY_PASSWORD)
        press(form, "Return")
        new_password = log_line_pattern(strings, ANY_KIND, message_pattern(strings[STRING_EMERGENCY_PASSWORD],
                                                                           re.escape(administrator)))
        signed_on = log_line_pattern(strings, ANY_KIND, message_pattern(strings[STRING_SIGNED_ON],
                                                                        re.escape(administrator)))
        wait_for(f"{administrator} signed on in the log", DIALOG_BOUND,
                 lambda: run.alive() or (run.count_lines(new_password) == 1 and run.count_lines(signed_on) == 1))
        wait_for("the Sign On dialog to close", DIALOG_BOUND, lambda: dialog not in visible_windows(run.program.pid))
        if os.path.lexists(flag):
            raise Failure(f"the emergency flag {flag} is still there after its use")
        print(f"emergency: {administrator} signed on with a new password; the flag is used up")


def check(args):
    strings = read_strings(args.strings)
    facts = station_facts(args.station)
    indicator = facts["indicator"]
    # A register's log lines name it by its title, or by its name when it has none.
    alarm_names = [r["title"] for r in facts["alarm_registers"].values() if r["title"]] + \
        list(facts["alarm_registers"])

    with demo_run(args) as run:
        prepare_station(run, args)
        # The operator the test signs on as, made as the demo makes its own.
        run_tool([args.users, "add", OPERATOR[0], OPERATOR[2]], run.env, stdin=OPERATOR[1] + "\n")

        opening = log_line_pattern(strings, KIND_STATION, message_pattern(strings[STRING_OPENING_STATION],
                                                                           re.escape(run.station)))
        closing = log_line_pattern(strings, KIND_STATION, message_pattern(strings[STRING_CLOSING_STATION]))
        alarm = log_line_pattern(strings, KIND_ALARM, message_pattern(strings[STRING_ALARM], "|".join(
            re.escape(name) for name in alarm_names)))

        # The X server announces its display as it starts to listen: make sure it answers.
        wait_x_display()
        run.program = run.start_program("halvrun")
        window = wait_main_window(run)

        wait_for("the station's opening line in the log", START_BOUND, lambda: run.count_lines(opening) == 1)
        wait_for("an alarm line in the log", START_BOUND, lambda: run.count_lines(alarm) > 0)
        print("log: opening and alarm lines")

        # The whole display for the main window, so that the screen is shown whole.
        xdotool("windowmove", "--sync", str(window), "0", "0")
        xdotool("windowsize", "--sync", str(window), str(SCREEN_SIZE[0]), str(SCREEN_SIZE[1]))

        # The alarm indicator blinks between its alarm look and its blink look: one of the
        # screenshots shows the alarm colour at the indicator's centre. The view's origin is
        # where the screen's background begins.
        x1, y1, x2, y2 = indicator["bounds"]
        centre = ((x1 + x2) // 2, (y1 + y2) // 2)
        seen = {}

        def indicator_colour():
            run.alive()
            shot = screenshot()
            origin = find_view_origin(shot, window_geometry(window), facts["background"])
            if not origin:
                seen["last"] = "no screen background in the main window"
                return None
            at = pixel(shot, origin[0] + centre[0], origin[1] + centre[1])
            seen["last"] = f"view at {origin}, indicator centre colour {at}"
            return at

        def screen_check(what, bound, probe):
            try:
                return wait_for(what, bound, probe)
            except Failure as e:
                run_tool(["import", "-window", "root", os.path.join(run.folder, "screen.png")], check=False)
                raise Failure(f"{e} ({seen.get('last')}; screenshot in {run.folder})")

        screen_check("the alarm colour at the alarm indicator", SCREEN_BOUND,
                     lambda: close_to(indicator_colour(), indicator["ON_STATE"]))
        print(f"screen: alarm colour {indicator['ON_STATE']} ({seen['last']})")
        screen_check("the alarm indicator's blink colour", DIALOG_BOUND,
                     lambda: close_to(indicator_colour(), indicator["BLINK_STATE"]))
        print(f"screen: the indicator blinks ({seen['last']})")

        # The operator signs on through the dialog and acknowledges with F4.
        sign_on(run, window, strings, OPERATOR[0], OPERATOR[1])
        print(f"sign on: {OPERATOR[0]} signed on through the Sign On dialog")
        overload = next(r["title"] or name for name, r in facts["alarm_registers"].items()
                        if name == indicator["register"])
        acknowledged = [log_line_pattern(strings, KIND_ACKNOWLEDGED, message_pattern(strings[text], re.escape(overload)))
                        for text in (STRING_ALARM_ACKNOWLEDGED, STRING_ACKNOWLEDGED)]
        press(window, "F4")
        wait_for("the acknowledgement in the log", DIALOG_BOUND,
                 lambda: run.alive() or any(run.count_lines(p) > 0 for p in acknowledged))
        print(f"acknowledge: {overload} acknowledged in the log")
        steady = {"since": None, "samples": 0}

        def stopped_blinking():
            colour = indicator_colour()
            now = time.monotonic()
            if not close_to(colour, indicator["ON_STATE"]):
                steady.update(since=None, samples=0)
                return False
            if steady["since"] is None:
                steady["since"] = now
            steady["samples"] += 1
            return now - steady["since"] >= STEADY_SECONDS and steady["samples"] >= 3
        screen_check("the indicator to stay in its alarm colour", SCREEN_BOUND + STEADY_SECONDS, stopped_blinking)
        print(f"screen: the indicator stopped blinking ({steady['samples']} screenshots over {STEADY_SECONDS} s)")

        # A second start on the same file hands it to the first and ends.
        known = known_windows(run, window)
        second = run.start_program("second")
        try:
            code = second.wait(HANDOVER_BOUND)
        except subprocess.TimeoutExpired:
            second.kill()
            second.wait()
            raise Failure(f"the second halvrun did not end within {HANDOVER_BOUND:.0f} s")
        if code != 0:
            raise Failure(f"the second halvrun ended with exit code {code}")
        # The first asks before closing its open station; answered, it opens the file again.
        question = new_window(run, known, "the question before the station is closed")
        print(f"hand-over: question 0x{question:x} {window_name(question)!r}")
        answer_ok(question)
        wait_for("the closing line and the second opening line", START_BOUND,
                 lambda: run.alive() or (run.count_lines(closing) == 1 and run.count_lines(opening) == 2))
        print("hand-over: station closed and opened again")

        # A window manager's close: the program asks before it stops monitoring, then ends.
        known = known_windows(run, window)
        X11().close_window(window)
        question = new_window(run, known, "the question before exit")
        print(f"close: question 0x{question:x} {window_name(question)!r}")
        answer_ok(question)
        answered = time.monotonic()
        try:
            code = run.program.wait(EXIT_BOUND)
        except subprocess.TimeoutExpired:
            raise Failure(f"halvrun did not end within {EXIT_BOUND:.0f} s of the answered close")
        took = time.monotonic() - answered
        if code != 0:
            raise Failure(f"halvrun ended with exit code {code}")
        # The process has been reaped: none of its threads outlived it.
        if os.path.exists(f"/proc/{run.program.pid}"):
            raise Failure("the process is still there after its exit")
        if run.count_lines(closing) != 2:
            raise Failure("the exit did not log the station's closing")
        print(f"close: exit code 0 after {took:.2f} s")


# What a sanitizer build writes when it finds a fault; it may find one as the process ends,
# after the exit code is set.
SANITIZER_MARKS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:")


def wait_clean_end(program, err_path, bound, label):
    """Waits for the program's end: exit code 0 and no sanitizer report on its error output
    (err_path). label names the program and how it was ended, in a failure."""
    try:
        code = program.wait(bound)
    except subprocess.TimeoutExpired:
        raise Failure(f"{label}: no end within {bound:.0f} s")
    if code != 0:
        raise Failure(f"{label}: exit code {code}")
    with open(err_path, errors="replace") as f:
        found = [line.strip() for line in f if any(mark in line for mark in SANITIZER_MARKS)]
    if found:
        raise Failure(f"{label}: {found[0]}")


def end_with_sigterm(run, name, when=""):
    """Sends SIGTERM to the program started as name and waits for its end: exit code 0 and no
    sanitizer report on its error output. when says in the failure when the signal came."""
    run.program.send_signal(signal.SIGTERM)
    wait_clean_end(run.program, os.path.join(run.folder, name + ".err"), EXIT_BOUND, f"halvrun after SIGTERM{when}")


def check_session_end(args):
    """SIGTERM during a run: the station closes without asking and logs its close, the
    single-instance socket is removed, and the program ends with exit code 0."""
    strings = read_strings(args.strings)
    with demo_run(args) as run:
        prepare_station(run, args)
        opening = log_line_pattern(strings, KIND_STATION, message_pattern(strings[STRING_OPENING_STATION],
                                                                           re.escape(run.station)))
        closing = log_line_pattern(strings, KIND_STATION, message_pattern(strings[STRING_CLOSING_STATION]))
        socket_path = os.path.join(run.env["ORVANT_HOME"], INSTANCE_SOCKET)
        wait_x_display()
        run.program = run.start_program("halvrun")
        wait_main_window(run)
        wait_for("the station's opening line in the log", START_BOUND, lambda: run.count_lines(opening) == 1)
        wait_for("the instance socket", START_BOUND, lambda: run.alive() or os.path.exists(socket_path))
        end_with_sigterm(run, "halvrun")
        if run.count_lines(closing) != 1:
            raise Failure("SIGTERM did not log the station's closing")
        if os.path.exists(socket_path):
            raise Failure(f"SIGTERM left {INSTANCE_SOCKET} behind")
        print("session end: SIGTERM closed the station, removed the socket and ended with exit code 0")


def check_session_end_during_start_up(args):
    """SIGTERM while the start-up's first box is up (no log file has been chosen): the program
    ends without another question, exit code 0, and nothing that the start-up started outlives
    the program's objects (a sanitizer build says so on the error output)."""
    with demo_run(args) as run:
        wait_x_display()
        run.program = run.start_program("early")
        # The box has the program's name; a window without one may come before the program
        # takes the session's signals.
        box = window_titled(run, "ORVANT")
        print(f"start-up: box 0x{box:x} {window_name(box)!r}")
        end_with_sigterm(run, "early", " during its start-up")
        if os.path.exists(os.path.join(run.env["ORVANT_HOME"], INSTANCE_SOCKET)):
            raise Failure(f"SIGTERM during the start-up left {INSTANCE_SOCKET} behind")
        print("session end during the start-up: ended with exit code 0, nothing reported at its exit")


X_SERVER_TRIES = 3
# An X server's start to the display it announces: moments when idle.
X_SERVER_BOUND = 120.0
# An announced display to its first answer to the test's tools.
X_DISPLAY_BOUND = 10.0
# A helper process asked to end (SIGTERM) before it is killed.
END_ASKED_BOUND = 10.0


def end_process(process):
    """Asks a process of the test's to end, and kills it when it does not within a bound."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(END_ASKED_BOUND)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def start_x_server(xvfb, log, resets=False):
    """Starts a private X server that picks a free display itself (-displayfd) and says which;
    its own messages go to the file log.

    The script runs in namespaces of its own (isolation.isolate(), which run_checks calls):
    there the server takes display 0, in a socket folder and a network that only the script
    and what it starts share, so its programs and tools reach this server alone and nobody
    else reaches it. Outside them (where the system gives none) it takes a number free in this
    network, and a program of another network that names that number may reach it: the tests
    then take as the program's windows only those of its process and X client.

    The server keeps running as it is when its last client leaves (-noreset): the test's own
    tools are such clients, and the program must not come while the server starts over. With
    resets, it starts over as xinit's and xvfb-run's do. A server that does not announce its
    display (one whose keyboard failed as it started, say) is started again."""
    if not isolated():
        print("the X server is not in namespaces of the test's own: programs of other networks may reach it",
              file=sys.stderr, flush=True)
    for _ in range(X_SERVER_TRIES):
        read_end, write_end = os.pipe()
        server = subprocess.Popen([xvfb, "-displayfd", str(write_end), "-screen", "0", "1280x1024x24",
                                   "-nolisten", "tcp"] + ([] if resets else ["-noreset"]), pass_fds=(write_end,),
                                  stdout=log, stderr=subprocess.STDOUT)
        os.close(write_end)
        with os.fdopen(read_end) as announced:
            # The server writes its number once it listens, or ends (the pipe then ends).
            ready, _, _ = select.select([announced], [], [], X_SERVER_BOUND)
            number = announced.readline().strip() if ready else ""
        if number.isdigit():
            return server, ":" + number
        server.kill()
        server.wait()
    raise Failure(f"the X server did not announce its display ({X_SERVER_TRIES} tries)")


@contextlib.contextmanager
def own_x_server(xvfb, log_prefix):
    """A private X server (start_x_server) for a part of a test, which the program and the
    test's tools reach alone: $DISPLAY names it while the part runs. Yields the server and its
    display; a part that fails tells the server's log, and the server, still running after the
    part, is killed."""
    x_log = owned_file(log_prefix, ".log")
    server = None
    try:
        server, display = start_x_server(xvfb, x_log)
        os.environ["DISPLAY"] = display
        yield server, display
    except Failure:
        report_files([x_log.name], "X server ")
        raise
    finally:
        if server is not None and server.poll() is None:
            server.kill()
            server.wait()
        x_log.close()


def wait_x_display():
    """Waits until the X display of $DISPLAY answers the test's tools."""
    wait_for("the X display", X_DISPLAY_BOUND,
             lambda: run_tool(["xdotool", "getdisplaygeometry"], check=False).returncode == 0)


def built_arguments(description, names):
    """The arguments --NAME for each of names, the programs and files a test needs, as
    absolute paths (its runs start in folders of their own); None, said, when any is not
    there (not built)."""
    parser = argparse.ArgumentParser(description=description)
    for name in names:
        parser.add_argument(f"--{name}", default="")
    args = parser.parse_args()
    for name in names:
        path = getattr(args, name)
        if not path or not os.path.exists(path):
            print(f"SKIP: {path or name} is not there (not built?)", file=sys.stderr)
            return None
        setattr(args, name, os.path.abspath(path))
    return args


def parse_arguments(description):
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--halvrun", default="")
    parser.add_argument("--simdevice", required=True)
    parser.add_argument("--registry", required=True)
    parser.add_argument("--users", default="", help="orvant-users (needed by halvrun_e2e's sign-on checks)")
    parser.add_argument("--station", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--strings", required=True)
    parser.add_argument("--xvfb", default="", help="start this X server for the run (else use $DISPLAY)")
    args = parser.parse_args()
    # The programs run in a folder of their own: every path is taken from here.
    for name in ("halvrun", "simdevice", "registry", "users", "station", "sim", "strings"):
        if getattr(args, name):
            setattr(args, name, os.path.abspath(getattr(args, name)))
    return args


def wait_sigterm_end(program, bound):
    """Waits for the end of a program sent SIGTERM, which must come within bound with status 0."""
    try:
        status = program.wait(timeout=bound)
    except subprocess.TimeoutExpired:
        raise Failure(f"it did not end within {bound:.0f} s of SIGTERM")
    if status != 0:
        raise Failure(f"it ended with status {status} after SIGTERM")


@contextlib.contextmanager
def program_run(command, errors_path, stacks_at_failure, **popen_arguments):
    """Starts command, its input and output at null and its error output into the file
    errors_path, and yields its process. A Failure within adds what the program said (after
    the stacks of the test's processes, with stacks_at_failure); a program still running at
    the end is killed."""
    with open(errors_path, "wb") as errors:
        program = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=errors,
                                   **popen_arguments)
    try:
        yield program
    except Failure as failure:
        if stacks_at_failure:
            report_stacks()
        with open(errors_path, "rb") as f:
            raise Failure(f"{failure}; it said:\n{f.read().decode(errors='replace')}")
    finally:
        if program.poll() is None:
            program.kill()
            program.wait()


def run_in_own_namespaces(folder_prefix, check):
    """The main of a test that needs no X server: run in namespaces of its own (isolation.py),
    ended through its cleanups on SIGTERM, with a folder of its own that is removed at its
    end. check(folder) answers the exit code."""
    code = isolate()
    if code is not None:
        return code
    end_on_signals()
    folder = owned_folder(folder_prefix)
    try:
        return check(folder)
    except Interrupted as e:
        print(f"FAIL: {e}", file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def run_own_x_check(description, check, passed):
    """The main of a test that runs halvrun on X servers of its own, which it may end: skipped
    when halvrun is not built, run in namespaces of its own (isolation.py), ended through its
    cleanups on SIGTERM; its check raises Failure. Returns the exit code."""
    args = parse_arguments(description)
    if not args.halvrun or not os.access(args.halvrun, os.X_OK):
        print("halvrun is not built: skipped")
        return SKIP
    code = isolate()
    if code is not None:
        return code
    end_on_signals()
    try:
        check(args)
    except (Failure, Interrupted) as failure:
        print(f"FAILED: {failure}", file=sys.stderr)
        return 1
    print(f"{passed}: passed")
    return 0


def run_checks(args, check, passed, prepare=None):
    """Runs check(args) in the X server the arguments name; the exit code. With a server of
    its own (--xvfb), the whole script runs again in namespaces of its own first
    (isolation.isolate()), so that what it starts meets only itself; under the caller's
    display it stays where that display is. prepare(), when given, runs then and may end
    the run with an exit code of its own."""
    if not args.halvrun or not os.access(args.halvrun, os.X_OK):
        print("halvrun is not built: skipped")
        return SKIP
    if args.xvfb:
        code = isolate()
        if code is not None:
            return code
    x_server = None
    end_on_signals()
    # The X server's log, and the temporaries of ImageMagick's screenshots: a tool ended midway
    # (at a failure or a signal) leaves its own in here.
    shared = owned_folder("halvrun-e2e-shared-")
    os.environ["MAGICK_TEMPORARY_PATH"] = shared
    x_log = open(os.path.join(shared, "xvfb.log"), "w+")
    try:
        if prepare:
            code = prepare()
            if code is not None:
                return code
        if args.xvfb:
            x_server, os.environ["DISPLAY"] = start_x_server(args.xvfb, x_log)
        if not os.environ.get("DISPLAY"):
            print("no X display (give --xvfb or run under an X server)", file=sys.stderr)
            return 1
        check(args)
    except Skipped as e:
        print(f"{e}: skipped")
        return SKIP
    except Interrupted as e:
        print(f"FAILED: {e}", file=sys.stderr)
        return 1
    except Failure as e:
        print(f"FAILED: {e}", file=sys.stderr)
        if x_server:
            # Whether the display was still there, and what its server said.
            state = "running" if x_server.poll() is None else f"ended with exit code {x_server.returncode}"
            print(f"---- the X server on {os.environ.get('DISPLAY')}: {state}", file=sys.stderr)
            report_files([x_log.name], "X server ")
        return 1
    finally:
        if x_server:
            end_process(x_server)
        x_log.close()
        shutil.rmtree(shared, ignore_errors=True)
    print(passed)
    return 0


def check_all(args):
    if not args.users:
        raise Failure("--users (orvant-users) is needed to make the operator who signs on")
    check(args)
    check_session_end(args)
    check_session_end_during_start_up(args)
    check_emergency(args)


def main():
    return run_checks(parse_arguments(__doc__.splitlines()[0]), check_all, "halvrun end to end: passed")


if __name__ == "__main__":
    sys.exit(main())
