#!/usr/bin/env python3
"""Every command of the main window's menus, walked in the running program from outside.

Run with --xvfb (CTest does: a private X server) or under one. Starts halvrun on the demo
station with the simulated device, as halvrun_e2e.py does, and then, for each item of the menu
bar and of the screen window's context menu, invokes it as a user would (its accelerator, or
its menu path by mnemonics, through xdotool) and checks from outside:

  - a command that opens a window or dialog shows it, by its title, within the screen,
    centred on the window it was opened from and wide enough for its whole title in a title
    bar; the walk then closes it;
  - a command whose enable rule says it is greyed does nothing: the next command, one that
    opens a window, is the only window that appears (the keys are handled in order, so a
    greyed item that ran would show its own first);
  - Print writes a PDF file whose page shows the screen (pdftoppm, then the screen's
    background colour on the page);
  - New Window, Cascade, Tile and Auto Size leave the screen window in place, and Close All
    and Close Window take it away (a screenshot);
  - Emergency Logon (offered by a flag file) opens over the Sign On dialog, and the box that
    refuses a short password opens over Emergency Logon, each stacked above the window it
    was opened from, and Emergency Logon stays above the main window once the box is gone;
  - signed on, Uplink Ports' "Use as uplink port" opens the port's settings over the list;
  - signed on, Serial Ports' Capture Data opens its window within the screen, centred on
    the Port Diagnostics dialog and wide enough for its title.

The walk runs first with nobody signed on (every command that needs a clearance greyed), then,
when the orvant-users tool is given (--users), signed on as an administrator it adds.

Exits 77 (CTest's skip) when halvrun is not built.
"""

import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import halvrun_e2e as e2e  # noqa: E402
import xquery  # noqa: E402
from halvrun_e2e import Failure, wait_for, run_tool, xdotool  # noqa: E402

WINDOW_BOUND = 120.0       # a command to its window on the screen
GONE_BOUND = 120.0         # a closed window to its going
PRINT_BOUND = 120.0        # the print dialog's OK to the whole PDF file
SIGN_ON_BOUND = 120.0
PROBE_ATTEMPTS = 3         # the probe's keys pressed, each waited for, until its window shows
PROBE_ATTEMPT_BOUND = 20.0
CAPTURE_ATTEMPTS = 4       # Alt+C presses, each waited for, until the capture window shows
CAPTURE_ATTEMPT_BOUND = 5.0
PROBE = "About ORVANT"     # the window that shows that the keys before it were handled
SETTLE_ATTEMPTS = 5        # the main window moved into the corner, until the program knows it
ANY = "*"                  # a window of any title (a question box)
PRINTED_PIXELS = 1000      # of the screen's background on the printed page (at 50 dots an inch)

CENTRE_TOLERANCE = 4       # pixels between a window's centre and that of the window it was opened from
# A title bar's title: the program's font (9 points at 96 dots an inch) in bold, beside the
# bar's icon and buttons.
TITLE_FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"
TITLE_FONT_PIXELS = 12
TITLE_DECORATIONS = 72

# Where the program keeps the log browser it runs, and one that no machine has.
LOG_BROWSER_KEY = "SOFTWARE\\Orvant Communications Inc.\\ORVANT"
MISSING_LOG_BROWSER = "orvant-no-such-log-browser"

EMERGENCY_FLAG = "emergency-logon"  # in the data folder's system folder
SHORT_PASSWORD = "ab"

ADMIN_NAME = "walker"
ADMIN_PASSWORD = "walk-every-command"
ADMIN_LEVEL = 4

# A command: its label, the keys that invoke it, the title of the window it opens (None: it
# opens none), the keys that close that window, and when it is enabled: "always", or the
# condition's name (see Walk.offered).
MENU_128 = [
    # File
    ("File > Open Station", ["ctrl+o"], "Open Station", ["Escape"], "always"),
    ("File > Sign On", ["alt+f", "n"], "Sign On", ["Escape"], "always"),
    ("File > Sign Off", ["alt+f", "f"], None, None, "signed on"),
    ("File > Page Setup", ["alt+f", "u"], "Page Setup", ["Escape"], "always"),
    ("File > Connect To", ["alt+f", "t"], "Connect Remote Station", ["Escape"], "always"),
    ("File > Remote Stations", ["alt+f", "r"], "Remote Stations", ["Escape"], "remote stations"),
    # View
    ("View > Performance", ["alt+v", "f"], "Performance", ["Escape"], "always"),
    ("View > Tool Bar (off)", ["alt+v", "t"], None, None, "always"),
    ("View > Tool Bar (on)", ["alt+v", "t"], None, None, "always"),
    ("View > Status Bar (off)", ["alt+v", "s"], None, None, "always"),
    ("View > Status Bar (on)", ["alt+v", "s"], None, None, "always"),
    ("View > Log Window (off)", ["alt+v", "l"], None, None, "always"),
    ("View > Log Window (on)", ["alt+v", "l"], None, None, "always"),
    ("View > Remote Station Status (open)", ["alt+v", "r"], None, None, "always"),
    ("View > Remote Station Status (close)", ["alt+v", "r"], None, None, "always"),
    ("View > Previous Screen", ["Prior"], None, None, "several screens"),
    ("View > Next Screen", ["Next"], None, None, "several screens"),
    # The stored browser does not start: a box says why, then the choice of another.
    ("View > Log File Browser", ["alt+v", "b", "@ORVANT", "Return"], "Find Log File Browser (any executable program)",
     ["Escape"], "always"),
    # Settings
    ("Settings > Security > Change Password", ["alt+s", "s", "p"], "Change Password", ["Escape"], "signed on"),
    ("Settings > Security > Users", ["alt+s", "s", "u"], "Users", ["Escape"], "administrator"),
    ("Settings > Security > Privileges", ["alt+s", "s", "v"], "User Privileges", ["Escape"], "administrator"),
    ("Settings > Security > Network", ["alt+s", "s", "n"], "Network Security Settings", ["Escape"], "administrator"),
    ("Settings > Preferences", ["alt+s", "p"], "Preferences", ["Escape"], "always"),
    ("Settings > Uplink ports", ["alt+s", "u"], "Uplink Ports", ["Escape"], "uplink ports"),
    ("Settings > Image Library", ["alt+s", "i"], "Image library", ["Escape"], "always"),
    ("Settings > Serial Ports", ["alt+s", "o"], "Port Diagnostics", ["Escape"], "operator"),
    ("Settings > Devices", ["alt+s", "d"], "Enable/Disable Devices", ["Escape"], "supervisor"),
    ("Settings > Mask Data", ["alt+s", "m"], "Mask/Unmask Data", ["Escape"], "maskable data"),
    ("Settings > Calibrate", ["alt+s", "c"], "Calibration", ["Escape"], "calibratable data"),
    ("Settings > Set Limits", ["alt+s", "l"], "High/Low Limits", ["Escape"], "limits"),
    ("Settings > Set Response Times", ["alt+s", "r"], "Response Times", ["Escape"], "response times"),
    ("Settings > Configure Data", ["alt+s", "n"], "Configure Data", ["Escape"], "configurable data"),
    # Window
    ("Window > New Window", ["ctrl+n"], "New Window", ["Escape"], "always"),
    ("Window > Capture", ["ctrl+c"], None, None, "always"),
    ("Window > Acknowledge Alarms", ["F4"], None, None, "operator"),
    ("Window > Cascade", ["alt+w", "c"], None, None, "always"),
    ("Window > Auto Size", ["alt+w", "s"], None, None, "always"),
    ("Window > Tile Horizontally", ["alt+w", "h"], None, None, "always"),
    ("Window > Tile Vertically", ["alt+w", "t"], None, None, "always"),
    ("Window > Arrange Icons", ["alt+w", "a"], None, None, "always"),
    ("View > Next Alarm", ["F2"], None, None, "always"),
    # The commands that close windows, each followed by New Window's first screen again.
    ("Window > Close Others", ["alt+w", "o"], None, None, "never"),
    ("Window > Close All", ["alt+w", "l"], None, None, "always"),
    ("Window > Close All (no window)", ["alt+w", "l"], None, None, "never"),
    ("Window > New Window (reopen)", ["ctrl+n", "@New Window", "Return"], None, None, "always"),
    ("File > Close Window", ["alt+f", "c"], None, None, "always"),
    ("Window > New Window (reopen once more)", ["ctrl+n", "@New Window", "Return"], None, None, "always"),
    ("File > Close Station (answered No)", ["alt+f", "s"], ANY, ["Escape"], "always"),
    # Help
    ("Help > ORVANT Help", ["F1"], "ORVANT", ["Return"], "always"),
    ("Help > About ORVANT", ["alt+h", "a"], PROBE, ["Escape"], "always"),
]

# After these the screen window must still (or again) show the screen.
SCREEN_SHOWN = {"Window > Cascade", "Window > Auto Size", "Window > Tile Horizontally", "Window > Tile Vertically",
                "Window > New Window (reopen)", "Window > New Window (reopen once more)",
                "File > Close Station (answered No)", "context > Auto Size"}
# After these it must not.
SCREEN_GONE = {"Window > Close All", "File > Close Window"}

# The screen window's context menu (Shift+F10 in the window), with its own texts.
MENU_158 = [
    ("context > Acknowledge Alarms", ["a"], None, None, "operator"),
    ("context > View Next Alarm", ["v"], None, None, "always"),
    ("context > Previous Screen", ["p"], None, None, "several screens"),
    ("context > Next Screen", ["n"], None, None, "several screens"),
    ("context > Sign On", ["s"], "Sign On", ["Escape"], "always"),
    ("context > Sign Off", ["o"], None, None, "signed on"),
    ("context > New Window", ["w"], "New Window", ["Escape"], "always"),
    ("context > Auto Size", ["u"], None, None, "always"),
    ("context > Capture Screen", ["t"], None, None, "always"),
    ("context > Close All Other Windows", ["h"], None, None, "never"),
]


def keys(*sequence):
    for key in sequence:
        xdotool("key", "--clearmodifiers", key, check=True)


def station_offers(path):
    """What the station file offers the commands that depend on it: the number of its menu
    screens, and which register settings some register allows (each such keyword with YES
    serves the whole station; a register is maskable unless it says MASK NO)."""
    with open(path, encoding="utf-8") as f:
        lines = [line.split("#", 1)[0].strip() if '"' not in line else line.strip() for line in f]
    heads = [line.split() for line in lines if line]
    screens = sum(1 for w in heads if w[0] == "SCREEN" and len(w) == 2) - \
        sum(1 for w in heads if w[:2] == ["IN_MENU", "NO"])
    registers = sum(1 for w in heads if w[0].endswith("_REG") and len(w) == 2)
    allowed = {flag for keyword, flag in (("CALIBRATE", "calibratable data"), ("SET_LIMITS", "limits"),
                                          ("SET_DELAY", "response times"), ("SET_TITLE", "configurable data"))
               if [keyword, "YES"] in heads}
    if registers > sum(1 for w in heads if w[:2] == ["MASK", "NO"]):
        allowed.add("maskable data")
    return screens, allowed


def title_width(title):
    """The width in pixels of the title as a title bar shows it (ImageMagick draws it), or
    None without the tool or the font."""
    if not title or not shutil.which("convert") or not os.path.exists(TITLE_FONT):
        return None
    result = run_tool(["convert", "-font", TITLE_FONT, "-pointsize", str(TITLE_FONT_PIXELS), "label:" + title,
                       "-format", "%w", "info:"], check=False)
    return int(result.stdout) if result.returncode == 0 and result.stdout.strip().isdigit() else None


def check_placement(window, owner, label):
    """The window is centred on its owner (unless the screen's edge moved it in) and wide
    enough for its title and the title bar's icon and buttons."""
    x, y, width, height = e2e.window_geometry(window)
    ox, oy, owidth, oheight = e2e.window_geometry(owner)
    name = e2e.window_name(window)
    centre, owner_centre = (x + width // 2, y + height // 2), (ox + owidth // 2, oy + oheight // 2)
    fits = ox + (owidth - width) // 2 >= 0 and oy + (oheight - height) // 2 >= 0 and \
        ox + (owidth + width) // 2 <= e2e.SCREEN_SIZE[0] and oy + (oheight + height) // 2 <= e2e.SCREEN_SIZE[1]
    if fits and (abs(centre[0] - owner_centre[0]) > CENTRE_TOLERANCE or
                 abs(centre[1] - owner_centre[1]) > CENTRE_TOLERANCE):
        raise Failure(f"{label}: {name!r} at ({x},{y}) {width}x{height} is not centred on "
                      f"{e2e.window_name(owner)!r} at ({ox},{oy}) {owidth}x{oheight}")
    text = title_width(name)
    if text is not None and width < text + TITLE_DECORATIONS:
        raise Failure(f"{label}: {name!r} is {width} pixels wide, too narrow for its title "
                      f"({text} pixels and {TITLE_DECORATIONS} for the title bar's icon and buttons)")
    return f"centred at ({x},{y}) {width}x{height}" + (f", title {text} pixels" if text is not None else "")


def serial_ports(folder="/sys/class/tty"):
    """Whether this computer has a serial port as the program lists them (an entry with a
    device behind it, and for a serial port a type other than 0): each one is an uplink port."""
    for name in os.listdir(folder):
        entry = os.path.join(folder, name)
        if not os.path.exists(os.path.join(entry, "device")):
            continue
        try:
            with open(os.path.join(entry, "type")) as f:
                if f.readline().strip() == "0":
                    continue
        except OSError:
            pass
        return True
    return False


class Walk:
    def __init__(self, run, main, station):
        self.run = run
        self.main = main
        self.leader = e2e.client_leader(main)
        self.screens, self.allowed = station_offers(station)
        self.level = 1
        self.shot_size = e2e.SCREEN_SIZE
        self.credentials = None  # name, password and level of the user the walk signs on
        self.placed = ""  # how the last window that appeared was placed

    def offered(self, rule):
        """Whether the enable rule holds in the walk's present state (default clearances)."""
        return {
            "always": True,
            "never": False,
            "signed on": self.level > 1,
            "operator": self.level >= 2,
            "supervisor": self.level >= 3,
            "administrator": self.level == 4,
            "remote stations": False,
            "uplink ports": self.level >= 4 and serial_ports(),
            "several screens": self.screens > 1,
            "maskable data": "maskable data" in self.allowed and self.level >= 2,
            "calibratable data": "calibratable data" in self.allowed and self.level >= 3,
            "limits": "limits" in self.allowed and self.level >= 3,
            "response times": "response times" in self.allowed and self.level >= 3,
            "configurable data": "configurable data" in self.allowed and self.level >= 4,
        }[rule]

    def is_menu(self, window):
        """Whether the window is a menu (or another window without a title, such as a tool tip):
        menus carry the program's name and, unlike dialogs, bypass any window manager
        (override-redirect). Asked each time: the X server gives a destroyed window's id to
        a new one."""
        return xquery.override_redirect(window) or not e2e.window_name(window)

    def shown(self):
        """The program's visible windows: of its process, and made by the X client that made
        its main window."""
        self.run.alive()
        return [w for w in e2e.visible_windows(self.run.program.pid) if e2e.client_leader(w) == self.leader]

    def windows(self):
        """The program's visible windows other than menus, by id, with their titles."""
        return {w: e2e.window_name(w) for w in self.shown() if not self.is_menu(w)}

    def focus_main(self):
        e2e.focus(self.main)

    def open_from(self, sequence, title, label, owner=None):
        """Presses the keys in the owner (the main window unless given) and answers the window
        of that title that they open there, with the input focus."""
        before = self.windows()
        e2e.focus(owner or self.main)
        keys(*sequence)
        window = self.appears(before, title, label, owner=owner)
        e2e.focus(window)
        return window

    def appears(self, before, title, label, bound=WINDOW_BOUND, owner=None):
        """The new window of that title; it must lie within the screen, centred on its owner
        (the main window unless given) and wide enough for its title."""
        def probe():
            now = self.windows()
            found = [w for w, name in now.items()
                     if w not in before and w != self.main and (name == title or title == ANY)]
            return found and found[0]
        try:
            window = wait_for(f"{label}: the window {title!r}", bound, probe)
        except Failure as e:
            new = [w for w in self.windows() if w not in before]
            raise Failure(f"{e}; new windows: {[e2e.window_name(w) for w in new]}\n"
                          f"{e2e.describe_windows([self.main] + new)}")
        x, y, width, height = wait_for(f"{label}: {title!r} laid out", WINDOW_BOUND,
                                       lambda: (lambda g: g if g[2] > 1 and g[3] > 1 else None)(
                                           e2e.window_geometry(window)))
        if x < 0 or y < 0 or x + width > self.shot_size[0] or y + height > self.shot_size[1]:
            raise Failure(f"{label}: {title!r} lies at ({x},{y}) {width}x{height}, not within the screen")
        others = [w for w in self.windows() if w not in before and w not in (window, self.main)]
        if others:
            raise Failure(f"{label}: other windows appeared as well: {[e2e.window_name(w) for w in others]}\n"
                          f"{e2e.describe_windows([self.main, window] + others)}")
        self.placed = check_placement(window, owner or self.main, label)
        return window

    def closes(self, window, close_keys, label):
        e2e.focus(window)
        keys(*close_keys)
        wait_for(f"{label}: its window to close", GONE_BOUND, lambda: window not in self.windows())

    def menus(self):
        """The program's open menus."""
        return {w for w in self.shown() if self.is_menu(w)}

    def press(self, sequence, label):
        """Presses the keys in turn; every key but the last opens a menu, or (as "@title")
        waits for a window of that title, before the next is pressed. Answers the menus that
        were open before (a window without a title may be there all along)."""
        before = self.menus()
        for i, key in enumerate(sequence):
            if key.startswith("@"):
                wait_for(f"{label}: the window {key[1:]!r}", WINDOW_BOUND,
                         lambda: key[1:] in self.windows().values())
                continue
            open_now = self.menus()
            keys(key)
            if i < len(sequence) - 1 and not sequence[i + 1].startswith("@"):
                try:
                    wait_for(f"{label}: the menu opened by {key}", WINDOW_BOUND, lambda: self.menus() - open_now)
                except Failure as e:
                    focus = run_tool(["xdotool", "getwindowfocus"], check=False).stdout.strip()
                    raise Failure(f"{e} (menus before: {sorted(open_now)}, now: {sorted(self.menus())}; "
                                  f"input focus {focus}, windows {self.windows()})")
        return before

    def invoke(self, item, opener=None):
        label, sequence, title, close_keys, rule = item
        enabled = self.offered(rule)
        before = self.windows()
        self.focus_main()
        menus_before = self.press((opener or []) + sequence, label)
        if enabled and title:
            window = self.appears(before, title, label)
            shown = self.windows().get(window, title)
            self.closes(window, close_keys, label)
            print(f"{label}: {shown!r} shown within the screen, {self.placed}, and closed")
            self.check_screen(label)
            return
        # Nothing to see from this command itself: the probe's window must be the next and
        # only one to appear. A greyed item leaves its menu open, and the menu bar then takes
        # the probe's keys; a dialog that should not have opened would take them instead.
        if enabled:
            self.focus_main()
        elif len(sequence) > 2:
            # From a submenu back to its menu, which the menu bar's keys reach.
            keys("Escape")
            wait_for(f"{label}: its submenu to close", WINDOW_BOUND, lambda: len(self.menus() - menus_before) <= 1)
        window = self.probe(before, menus_before, label + (" (greyed)" if not enabled else ""))
        self.closes(window, ["Escape"], label)
        print(f"{label}: {'greyed' if not enabled else 'ran'} as its rule says")
        self.check_screen(label)
        if enabled and label.endswith("Sign Off"):
            # Signed off: the walk goes on signed on again.
            self.level = 1
            if self.credentials:
                sign_on(self, *self.credentials)

    def probe(self, before, menus_before, label):
        """Presses the probe's keys until its window shows. On a loaded machine the toolkit can
        drop keys that reach a menu it has just closed while that menu still holds the keyboard:
        then no menu and no window is left of them. The keys are pressed again, after closing
        any menu still open, only while no other window has appeared, so that a command that
        should not have run still shows its own window first and fails the walk."""
        for attempt in range(PROBE_ATTEMPTS):
            keys("alt+h", "a")
            last = attempt == PROBE_ATTEMPTS - 1
            try:
                return self.appears(before, PROBE, label, WINDOW_BOUND if last else PROBE_ATTEMPT_BOUND)
            except Failure:
                if last or [w for w in self.windows() if w not in before]:
                    raise
            while self.menus() - menus_before:
                open_now = len(self.menus() - menus_before)
                keys("Escape")
                wait_for(f"{label}: a menu to close", WINDOW_BOUND, lambda: len(self.menus() - menus_before) < open_now)
            self.focus_main()
            print(f"{label}: the probe's keys were lost; pressed again")

    def screen_shown(self):
        shot = e2e.screenshot()
        return e2e.find_view_origin(shot, e2e.window_geometry(self.main), self.background) is not None

    def check_screen(self, label):
        if label in SCREEN_SHOWN:
            wait_for(f"{label}: the screen in its window", WINDOW_BOUND, self.screen_shown)
            print(f"{label}: the screen shows")
        elif label in SCREEN_GONE:
            wait_for(f"{label}: no screen window", WINDOW_BOUND, lambda: not self.screen_shown())
            print(f"{label}: no screen window shows")

    def walk(self):
        for item in MENU_128:
            self.invoke(item)
        for item in MENU_158:
            self.invoke(item, opener=["shift+F10"])


def settle_main_window(walk):
    """Waits until the program knows where its main window lies: the probe's box opens centred
    on it. While it starts, the toolkit can miss the move that put the window in the screen's
    corner from outside; moved once more, it learns where the window is."""
    for attempt in range(SETTLE_ATTEMPTS):
        before = walk.windows()
        walk.focus_main()
        keys("alt+h", "a")
        box = wait_for("the probe's box", WINDOW_BOUND,
                       lambda: [w for w, n in walk.windows().items() if w not in before and n == PROBE])[0]
        try:
            check_placement(box, walk.main, "the probe")
            settled = True
        except Failure:
            settled = False
        walk.closes(box, ["Escape"], "the probe")
        if settled:
            return
        for x, y in ((1, 1), (0, 0)):
            xdotool("windowmove", "--sync", str(walk.main), str(x), str(y))
        print(f"the main window moved to the screen's corner once more (attempt {attempt + 1})")
    raise Failure("the program never took in its main window's place in the screen's corner")


def check_print(walk, home):
    """Print: the print dialog's OK writes a PDF of the screen into the home folder."""
    before = walk.windows()
    walk.focus_main()
    keys("ctrl+p")
    dialog = walk.appears(before, "Print", "File > Print")
    e2e.focus(dialog)
    keys("Return")
    wait_for("File > Print: the print dialog to close", GONE_BOUND, lambda: dialog not in walk.windows())

    def printed():
        files = [os.path.join(home, f) for f in os.listdir(home) if f.endswith(".pdf")]
        whole = [f for f in files if os.path.getsize(f) > 0 and open(f, "rb").read().rstrip().endswith(b"%%EOF")]
        return whole and whole[0]
    pdf = wait_for("File > Print: the PDF file", PRINT_BOUND, printed)
    if not shutil.which("pdftoppm"):
        print(f"File > Print: {os.path.basename(pdf)} written (no pdftoppm to look at its page)")
        return
    page = os.path.join(os.path.dirname(pdf), "page")
    run_tool(["pdftoppm", "-r", "50", "-f", "1", "-l", "1", pdf, page])
    image = [f for f in os.listdir(os.path.dirname(pdf)) if f.startswith("page") and f.endswith(".ppm")]
    if not image:
        raise Failure("File > Print: pdftoppm gave no page image")
    with open(os.path.join(os.path.dirname(pdf), image[0]), "rb") as f:
        data = f.read()
    # The screen's background fills the printed screen: many pixels of its colour.
    header = data.split(b"\n", 3)
    pixels = header[3] if len(header) == 4 and header[0] == b"P6" else b""
    count = sum(1 for i in range(0, len(pixels) - 2, 3)
                if e2e.close_to(tuple(pixels[i:i + 3]), walk.background))
    if count < PRINTED_PIXELS:
        shutil.copy(pdf, walk.run.folder)
        raise Failure(f"File > Print: the page shows no screen ({count} pixels of {walk.background}; "
                      f"the file is kept in {walk.run.folder})")
    print(f"File > Print: {os.path.basename(pdf)} shows the screen ({count} pixels of its background)")


def check_capture_window(walk):
    """Serial Ports, then Capture Data: the data capture window opens within the screen."""
    dialog = walk.open_from(["alt+s", "o"], "Port Diagnostics", "Settings > Serial Ports")
    # Alt+C is the Capture Data button's alone, so it presses the button; pressed again, it
    # brings the one capture window forward.
    def capture_window():
        return [w for w, n in walk.windows().items() if n.endswith("ORVANT Data Capture")]
    for attempt in range(CAPTURE_ATTEMPTS):
        keys("alt+c")
        try:
            capture = wait_for("Capture Data: the data capture window", CAPTURE_ATTEMPT_BOUND, capture_window)[0]
            break
        except Failure:
            if attempt == CAPTURE_ATTEMPTS - 1:
                raise
    x, y, width, height = e2e.window_geometry(capture)
    if x < 0 or y < 0 or x + width > walk.shot_size[0] or y + height > walk.shot_size[1]:
        raise Failure(f"Capture Data: the window lies at ({x},{y}) {width}x{height}, not within the screen")
    placed = check_placement(capture, dialog, "Capture Data")
    print(f"Capture Data: {walk.windows()[capture]!r} within the screen, {placed}")
    # The modal dialog first (it holds the input of every other window), then the capture
    # window, which outlives it, as a window manager would close it.
    walk.closes(dialog, ["Escape"], "Settings > Serial Ports")
    e2e.X11().close_window(capture)
    wait_for("the data capture window to close", GONE_BOUND, lambda: capture not in walk.windows())


def stacking():
    """The top-level windows from the bottom of the stack to its top (there is no window
    manager, so the program's windows are the root's own children)."""
    out = run_tool(["xwininfo", "-root", "-children"]).stdout
    # xwininfo lists them from the top down.
    return [int(line.split()[0], 16) for line in out.splitlines() if line.strip().startswith("0x")][::-1]


def check_above(lower, upper, label):
    order = stacking()
    if lower not in order or upper not in order or order.index(upper) < order.index(lower):
        raise Failure(f"{label}: {e2e.window_name(upper)!r} lies below {e2e.window_name(lower)!r}")


def check_emergency_logon(walk, home):
    """Emergency Logon, offered while the flag file is there: a password too short is refused
    by a box of the Emergency Logon dialog, which stays above the main window all along."""
    flag = os.path.join(home, "system", EMERGENCY_FLAG)
    os.makedirs(os.path.dirname(flag), exist_ok=True)
    with open(flag, "w"):
        pass
    os.chmod(flag, 0o600)
    try:
        sign_on_dialog = walk.open_from(["alt+f", "n"], "Sign On", "Emergency Logon: sign on")
        dialog = walk.open_from(["alt+e"], "Emergency Logon", "Emergency Logon", owner=sign_on_dialog)
        print(f"Emergency Logon: shown over Sign On, {walk.placed}")
        check_above(walk.main, dialog, "Emergency Logon")
        xdotool("type", "--delay", "20", SHORT_PASSWORD, check=True)
        keys("Tab")
        xdotool("type", "--delay", "20", SHORT_PASSWORD, check=True)
        before = walk.windows()
        keys("Return")
        box = walk.appears(before, ANY, "Emergency Logon: a short password", owner=dialog)
        for lower, upper in ((walk.main, dialog), (sign_on_dialog, dialog), (dialog, box)):
            check_above(lower, upper, "Emergency Logon: the box that refuses the password")
        print(f"Emergency Logon: the box {e2e.window_name(box)!r} shows over the dialog, {walk.placed}")
        walk.closes(box, ["Return"], "Emergency Logon: the box")
        check_above(walk.main, dialog, "Emergency Logon, the box answered")
        print("Emergency Logon: the dialog stays above the main window once the box is answered")
        walk.closes(dialog, ["Escape"], "Emergency Logon")
        walk.closes(sign_on_dialog, ["Escape"], "Emergency Logon: sign on")
    finally:
        os.remove(flag)


def check_uplink_port_settings(walk):
    """Settings > Uplink Ports, "Use as uplink port" ticked: the port's settings open over the
    list, and cancelled leave the port unused."""
    ports = walk.open_from(["alt+s", "u"], "Uplink Ports", "Settings > Uplink Ports")
    settings = walk.open_from(["alt+u"], "Uplink Port Settings", "Use as uplink port", owner=ports)
    print(f"Use as uplink port: 'Uplink Port Settings' shown over the port list, {walk.placed}")
    walk.closes(settings, ["Escape"], "Use as uplink port")
    walk.closes(ports, ["Escape"], "Settings > Uplink Ports")


def sign_on(walk, name, password, level):
    dialog = walk.open_from(["alt+f", "n"], "Sign On", "sign on")
    xdotool("type", "--delay", "20", name, check=True)
    keys("Tab")
    xdotool("type", "--delay", "20", password, check=True)
    keys("Return")
    wait_for("the Sign On dialog to close", SIGN_ON_BOUND, lambda: dialog not in walk.windows())
    walk.level = level
    print(f"signed on as {name} (level {level})")


def check(args):
    if not shutil.which("xwininfo"):
        raise e2e.Skipped("no xwininfo (x11-utils) to read the windows' stacking")
    with e2e.demo_run(args) as run:
        e2e.prepare_station(run, args)
        # The log browser is a program that is not there, so that the command asks for one
        # whether or not this machine has the desktop's opener (the default browser).
        run_tool([args.registry, "set", LOG_BROWSER_KEY, "LogBrowser", "string", MISSING_LOG_BROWSER], run.env)
        home = run.env["ORVANT_HOME"]
        # The print dialog offers a file in the home folder, named after the window.
        run.env["HOME"] = home
        if args.users:
            run_tool([args.users, "add", ADMIN_NAME, str(ADMIN_LEVEL)], run.env, stdin=ADMIN_PASSWORD + "\n")
        wait_for("the X display", 10, lambda: run_tool(["xdotool", "getdisplaygeometry"], check=False).returncode == 0)
        with run.output("halvrun.out") as out, run.output("halvrun.err") as err:
            run.program = subprocess.Popen([args.halvrun, run.station], cwd=home, env=run.env, stdout=out, stderr=err)
        station_name = os.path.basename(run.station)

        def main_window():
            run.alive()
            named = [w for w in e2e.visible_windows(run.program.pid) if station_name in e2e.window_name(w)]
            return named and named[0]
        main = wait_for("the main window naming the station", e2e.START_BOUND, main_window)
        xdotool("windowmove", "--sync", str(main), "0", "0")
        xdotool("windowsize", "--sync", str(main), str(e2e.SCREEN_SIZE[0]), str(e2e.SCREEN_SIZE[1]))

        walk = Walk(run, main, args.station)
        facts = e2e.station_facts(args.station)
        walk.background = facts["background"]
        # The splash goes within its own time; the walk starts once only the main window shows.
        try:
            wait_for("the splash to go", e2e.SCREEN_BOUND, lambda: list(walk.windows()) == [main])
        except Failure as e:
            raise Failure(f"{e}: windows {walk.windows()}")

        settle_main_window(walk)
        check_print(walk, home)
        check_emergency_logon(walk, home)
        walk.walk()
        if args.users:
            walk.credentials = (ADMIN_NAME, ADMIN_PASSWORD, ADMIN_LEVEL)
            sign_on(walk, *walk.credentials)
            walk.walk()
            check_capture_window(walk)
            if walk.offered("uplink ports"):
                check_uplink_port_settings(walk)
        else:
            print("no orvant-users tool: the walk ran with nobody signed on only")

        # Exit from the menu: the program asks before it stops monitoring, then ends.
        before = walk.windows()
        walk.focus_main()
        keys("alt+f", "x")
        question = wait_for("the question before exit", WINDOW_BOUND,
                            lambda: [w for w in walk.windows() if w not in before])[0]
        e2e.answer_ok(question)
        try:
            code = run.program.wait(e2e.EXIT_BOUND)
        except subprocess.TimeoutExpired:
            raise Failure(f"halvrun did not end within {e2e.EXIT_BOUND:.0f} s of the answered File > Exit")
        if code != 0:
            raise Failure(f"halvrun ended with exit code {code} after File > Exit")
        print("File > Exit: asked, then ended with exit code 0")


def main():
    args = e2e.parse_arguments(__doc__.splitlines()[0])
    return e2e.run_checks(args, check, "halvrun commands end to end: passed")


if __name__ == "__main__":
    sys.exit(main())
