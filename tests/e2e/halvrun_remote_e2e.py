#!/usr/bin/env python3
"""Two instances of the program, one mirroring the other, in a real X server.

The first runs the demo station with the simulated device and serves it; the second, with a
data folder of its own, has that station in its remembered remote stations, a register that
follows the demo's temperature over a data link, and a program that runs a control of the
first one. The checks read the second's log file:

  - the remote station was received (the connection's line, logged once the station came);
  - the following register goes into alarm and back as the temperature it follows climbs
    and falls (live values over the data link);
  - the control ran at the first (its log line there) and the program that asked for it
    learnt that it ended;
  - the first goes away three times, ended by SIGTERM, by SIGKILL and by a window manager's
    close: each time the second logs the loss, takes the station's screen out of its window,
    lives on, and once the first runs again receives the station anew and shows its screen
    again (the screen's background in a screenshot of the second's window).

Both programs listen on the station server's fixed port, so the run takes a network of its
own where the system gives one (a new network namespace: nothing else on the machine can
answer there, and two runs never meet); without one it runs only while that port is free.
Exits 77 (CTest's skip) when halvrun is not built, or the port is taken and no private
network can be had.
"""

import fcntl
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import halvrun_e2e as e2e  # noqa: E402
from halvrun_e2e import Failure, Skipped, wait_for, run_tool  # noqa: E402

SERVER_PORT = 8700
BOUND = 120.0                # each step: a sanitizer build on a machine whose every core is busy
PRIVATE_NETWORK = "ORVANT_E2E_PRIVATE_NETWORK"

SETTINGS_KEY = "SOFTWARE\\Orvant Communications Inc.\\ORVANT\\Settings"
SECURITY_KEY = "SOFTWARE\\Orvant Communications Inc.\\ORVANT\\Security"
REMOTE_KEY = "SOFTWARE\\Orvant Communications Inc.\\ORVANT\\Remote Stations\\"

REMOTE_STATION = "Pumps"
COMPUTER = "localhost"
LOOPBACK_LINE = "0100007F: " + COMPUTER   # 127.0.0.1 as the key keeps it
CONTROL_TEXT = "Control run for another computer"
ANSWER_TEXT = "Remote control answered true"
FOLLOWER_TITLE = "Remote temperature"

# The demo's thermometer passes its limit only every twenty seconds or so; the run's copy of
# the simulated device climbs a whole degree at each poll from 28, so that the follower's
# alarm comes and goes within a step's bound.
THERMOMETER_RULE = re.compile(r'^(EXPECT\s+"T\?\\r"[^\n]*?)COUNTER[^\n]*$', re.MULTILINE)
FAST_THERMOMETER = r"\1COUNTER 280 STEP 10 UNTIL 379"

STRING_REMOTE_CONNECTING = 59022
STRING_REMOTE_LOST = 59024
STRING_REMOTE_CLOSED_BY_PEER = 59083
STRING_ALARM_CLEAR = 59005


# The control the second runs at the first.
SERVED_PROGRAM = f"""
PROGRAM remoteHello
TITLE "Remote hello"
CODE "LOG \\"{CONTROL_TEXT}\\""
END
"""

# The second's own station: a register that follows the first's temperature with the same
# limit, and a program that runs the first's control every two seconds.
FOLLOWING_STATION = f"""
ANALOG_REG remoteTemperature
TITLE "{FOLLOWER_TITLE}"
LEVEL ALARM
MAXIMUM 30
SOURCE NETWORK2
ADDRESS 127.0.0.1
REGISTER temperature
END
END

PROGRAM askFirst
TITLE "Ask the first"
INTERVAL 2
CODE "CALLRMT \\"127.0.0.1\\", \\"remoteHello\\", OK%"
CODE "LOG \\"Remote control answered \\"; OK%"
END
"""


# ---- a network of our own

SIOCGIFFLAGS = 0x8913
SIOCSIFFLAGS = 0x8914
IFF_UP = 0x1


def loopback_up():
    """Brings the new namespace's loopback interface up (it starts down)."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        request = struct.pack("16sH14x", b"lo", 0)
        flags = struct.unpack("16sH14x", fcntl.ioctl(s.fileno(), SIOCGIFFLAGS, request))[1]
        fcntl.ioctl(s.fileno(), SIOCSIFFLAGS, struct.pack("16sH14x", b"lo", flags | IFF_UP))


def port_free(port):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind(("0.0.0.0", port))
            return True
        except OSError:
            return False


def in_private_network():
    """Runs this script again in a network namespace of its own when it is not in one yet;
    the child's exit code, or None to go on here."""
    if os.environ.get(PRIVATE_NETWORK):
        loopback_up()
        return None
    unshare = shutil.which("unshare")
    if unshare:
        # A user namespace too, so that no privilege is needed; as root the plain one will do.
        for flags in (["-rn"], ["-n"]):
            probe = subprocess.run([unshare, *flags, "true"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if probe.returncode == 0:
                env = dict(os.environ, **{PRIVATE_NETWORK: "1"})
                return subprocess.run([unshare, *flags, sys.executable, os.path.abspath(__file__), *sys.argv[1:]],
                                      env=env).returncode
    if not port_free(SERVER_PORT):
        raise Skipped(f"no private network, and port {SERVER_PORT} is taken")
    print(f"no private network: running while port {SERVER_PORT} is free")
    return None


# ---- the two instances

class Instance:
    """One halvrun with a data folder, a runtime folder and a log file of its own."""

    def __init__(self, args, root, name):
        self.args = args
        self.name = name
        self.folder = os.path.join(root, name)
        self.env = e2e.private_env(self.folder)
        self.log_path = os.path.join(self.folder, "station.log")
        self.station = os.path.join(self.folder, name + ".stn")
        self.process = None
        self.outputs = []
        self.set(SETTINGS_KEY, "LogFile", "string", self.log_path)

    def set(self, key, name, kind, value, user=False):
        run_tool([self.args.registry] + (["--user"] if user else []) + ["set", key, name, kind, str(value)], self.env)

    def start(self):
        out_path = os.path.join(self.folder, "halvrun.out")
        err_path = os.path.join(self.folder, "halvrun.err")
        self.outputs += [out_path, err_path]
        with open(out_path, "w") as out, open(err_path, "w") as err:
            self.process = subprocess.Popen([self.args.halvrun, self.station], cwd=self.folder, env=self.env,
                                            stdout=out, stderr=err)

    def lines(self):
        if self.process.poll() is not None:
            raise Failure(f"the {self.name} halvrun ended early with exit code {self.process.returncode}")
        try:
            with open(self.log_path, encoding="utf-8", errors="replace") as f:
                return [line.rstrip("\n") for line in f]
        except FileNotFoundError:
            return []

    def logged(self, pattern):
        return [line for line in self.lines() if pattern.search(line)]

    def count(self, pattern):
        return len(self.logged(pattern))

    def windows(self):
        return e2e.visible_windows(self.process.pid)

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    def report(self):
        e2e.report_files(self.outputs + [self.log_path], self.name + "/")


def end_by_close(instance):
    """A window manager's close of the main window, and OK to the question before exit."""
    window = wait_for(f"the {instance.name}'s main window", BOUND, lambda: main_window(instance))
    known = instance.windows()
    e2e.X11().close_window(window)

    def question():
        instance.lines()  # fails when the program ended without asking
        return [w for w in instance.windows() if w not in known]
    e2e.answer_ok(wait_for("the question before the first's exit", BOUND, question)[0])


def end_source(instance, how):
    """Ends the instance that serves the station: "terminate", "kill" or "close"."""
    if how == "terminate":
        instance.process.terminate()
    elif how == "kill":
        instance.process.kill()
    else:
        end_by_close(instance)
    try:
        code = instance.process.wait(BOUND)
    except subprocess.TimeoutExpired:
        raise Failure(f"the {instance.name} halvrun did not end within {BOUND:.0f} s ({how})")
    if how == "close" and code != 0:
        raise Failure(f"the {instance.name} halvrun ended with exit code {code} after the close")


def main_window(instance):
    """The instance's main window (named after its station file), or None."""
    name = os.path.basename(instance.station)
    named = [w for w in instance.windows() if name in e2e.window_name(w)]
    return named[0] if named else None


def shows_remote_screen(instance, background):
    """Whether the instance's main window shows a screen of that background: raised above the
    other program's, its area of a screenshot holds the view's corner."""
    window = main_window(instance)
    if not window:
        return False
    subprocess.run(["xdotool", "windowraise", str(window)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return e2e.find_view_origin(e2e.screenshot(), e2e.window_geometry(window), background) is not None


def check_end_and_return(args, first, second, strings, opening, connected):
    """The first goes and comes back, by each of the ways a program ends; the second lives on."""
    background = e2e.station_facts(args.station)["background"]
    lost = re.compile(e2e.message_pattern(strings[STRING_REMOTE_LOST], re.escape(REMOTE_STATION),
                                          re.escape(COMPUTER)) + "$")
    closed = re.compile(e2e.message_pattern(strings[STRING_REMOTE_CLOSED_BY_PEER], re.escape(REMOTE_STATION),
                                            re.escape(COMPUTER)) + "$")
    window = wait_for("the second's main window", BOUND, lambda: main_window(second))
    subprocess.run(["xdotool", "windowsize", "--sync", str(window), "1000", "700"], check=False)
    wait_for("the remote station's screen at the second", BOUND, lambda: shows_remote_screen(second, background))
    for how in ("terminate", "kill", "close"):
        losses = second.count(lost) + second.count(closed)
        connections = second.count(connected)
        openings = first.count(opening)
        end_source(first, how)
        wait_for(f"the loss logged at the second ({how})", BOUND,
                 lambda: second.count(lost) + second.count(closed) > losses)
        wait_for(f"the remote screen's window gone at the second ({how})", BOUND,
                 lambda: not shows_remote_screen(second, background))
        first.start()
        wait_for(f"the first's station to open again ({how})", BOUND, lambda: first.count(opening) > openings)
        # The second must have lived through the loss to hear the station again.
        wait_for(f"the second to receive the station again ({how})", BOUND,
                 lambda: second.count(connected) > connections)
        wait_for(f"the remote screen shown again at the second ({how})", BOUND, lambda: shows_remote_screen(second, background))
        print(f"the second lived through the first's end by {how} and showed the station again")


def check(args):
    strings = e2e.read_strings(args.strings)
    root = tempfile.mkdtemp(prefix="halvrun-remote-e2e-")
    simulator = None
    instances = []
    try:
        with open(args.sim, encoding="utf-8") as f:
            script, count = THERMOMETER_RULE.subn(FAST_THERMOMETER, f.read())
        if count != 1:
            raise Failure(f"{args.sim} has no thermometer rule with a COUNTER to speed up")
        sim = os.path.join(root, "fast.sim")
        with open(sim, "w", encoding="utf-8") as f:
            f.write(script)
        sim_out = os.path.join(root, "simdevice.out")
        with open(sim_out, "w") as out:
            simulator = subprocess.Popen([args.simdevice, sim], stdout=out, stderr=subprocess.DEVNULL)

        def device_port():
            if simulator.poll() is not None:
                raise Failure(f"the simulated device ended ({simulator.returncode})")
            with open(sim_out) as f:
                m = re.match(r"PORT (\S+)\n", f.readline())
            return m and m.group(1)

        port = wait_for("the simulated device's port", BOUND, device_port)

        first = Instance(args, root, "first")
        instances.append(first)
        e2e.station_with_port(args.station, first.station, port)
        with open(first.station, "a", encoding="utf-8") as f:
            f.write(SERVED_PROGRAM)
        first.set(SECURITY_KEY, "AllowRtsRequests", "dword", 1)

        second = Instance(args, root, "second")
        instances.append(second)
        with open(second.station, "w", encoding="utf-8") as f:
            f.write(FOLLOWING_STATION)
        second.set(REMOTE_KEY + REMOTE_STATION, "n", "dword", 1, user=True)
        second.set(REMOTE_KEY + REMOTE_STATION, "0", "string", LOOPBACK_LINE, user=True)

        wait_for("the X display", 10, lambda: run_tool(["xdotool", "getdisplaygeometry"], check=False).returncode == 0)
        first.start()
        opening = e2e.log_line_pattern(strings, e2e.KIND_STATION, e2e.message_pattern(
            strings[e2e.STRING_OPENING_STATION], re.escape(first.station)))
        wait_for("the first's station to open", BOUND, lambda: first.logged(opening))
        second.start()

        connected = re.compile(e2e.message_pattern(strings[STRING_REMOTE_CONNECTING], re.escape(REMOTE_STATION),
                                                   re.escape(COMPUTER)))
        wait_for("the remote station at the second", BOUND, lambda: second.logged(connected))
        print("the second received the remote station")

        alarm = re.compile(e2e.message_pattern(strings[e2e.STRING_ALARM], re.escape(FOLLOWER_TITLE)) + "$")
        clear = re.compile(e2e.message_pattern(strings[STRING_ALARM_CLEAR], re.escape(FOLLOWER_TITLE)) + "$")
        wait_for("the follower's alarm and its clearing at the second", BOUND,
                 lambda: second.logged(alarm) and second.logged(clear))
        print("the follower goes into alarm and back with the value it follows")

        ran_here = re.compile(" - " + re.escape(CONTROL_TEXT) + "$")
        wait_for("the control's line at the first", BOUND, lambda: first.logged(ran_here))
        answered = re.compile(" - " + re.escape(ANSWER_TEXT) + "$")
        wait_for("the control's end at the second", BOUND, lambda: second.logged(answered))
        print("the second ran a control at the first and heard of its end")

        check_end_and_return(args, first, second, strings, opening, connected)
    except Failure:
        for instance in instances:
            instance.report()
        raise
    finally:
        for instance in reversed(instances):
            instance.stop()
        if simulator and simulator.poll() is None:
            simulator.terminate()
            simulator.wait()
    shutil.rmtree(root, ignore_errors=True)


def main():
    return e2e.run_checks(e2e.parse_arguments(__doc__.splitlines()[0]), check, "two instances end to end: passed",
                          prepare=in_private_network)


if __name__ == "__main__":
    sys.exit(main())
