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
    again (the screen's background in a screenshot of the second's window);
  - the SIGTERM comes while a control of the first waits for a peer's answer to its input (a
    peer of the script's own that never answers): the program ends all the same;
  - the second, while it shows the first's screen, ends three ways: by SIGTERM, by File >
    Exit, and together with the first (both signalled at once). Each time it ends with exit
    code 0, and it starts again to show the screen for the next.

Every end but SIGKILL's must leave no sanitizer report on the program's error output (a
sanitizer build finds a use of freed memory as the windows go).

Both programs serve their station on the same fixed port, and a server whose port is busy
tries again every few seconds: in one network the second would take the port whenever the
first is away and then mirror itself. So the run takes a network of its own, with the X
socket folder of its own that every end-to-end test has (isolation.py: nothing else on the
machine can answer there, and two runs never meet), and the second runs in a network of its
own inside it, where the script holds the port on the loopback address and forwards each
connection to the first. The second's server never listens there (it says so once and keeps
trying, as it should); it reaches the X server through the run's socket file. Exits 77
(CTest's skip) when halvrun is not built or no private network can be had.
"""

import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import halvrun_e2e as e2e  # noqa: E402
from halvrun_e2e import Failure, Skipped, wait_for, run_tool, xdotool  # noqa: E402
from isolation import isolated, loopback_up  # noqa: E402
import xquery  # noqa: E402

SERVER_PORT = 8700
BOUND = 120.0                # each step: a sanitizer build on a machine whose every core is busy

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

# The control a peer of the script's own runs at the first: it waits in its input for the
# peer's answer, which never comes.
ASKING_PROGRAM = "remoteAsk"
ASKING_STATION_PROGRAM = f"""
PROGRAM {ASKING_PROGRAM}
TITLE "Remote ask"
CODE "PROMPT \\"Name?\\""
CODE "INPUT N$"
END
"""
PEER_VERSION = 600
KIND_RUN_CONTROL = 3
CODE_INPUT = 16
NULL_STRING = 0xFFFFFFFF
STRING_LENGTH_MASK = 0x5555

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

def in_private_network():
    """The run needs the network of its own that run_checks gives it (isolation.isolate())."""
    if not isolated():
        raise Skipped("no private network can be had (unshare -nm and unshare -rnm both fail)")


# ---- the second's network: the port held here, each connection forwarded to the first

HELD_PORT_OPTION = "--hold-port-then-run"


def hold_port_then_run(channel_fd, program):
    """Runs in the second's new network namespace: brings its loopback up, listens on the
    server's port there, hands the listening socket to the script over the channel and
    becomes the program (same process, so the script's process is the program's)."""
    loopback_up()
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", SERVER_PORT))
    listener.listen(16)
    with socket.socket(fileno=channel_fd) as channel:
        socket.send_fds(channel, [b"L"], [listener.fileno()])
    listener.close()
    os.execv(program[0], program)


class Forwarder:
    """Accepts the second's connections on the held port and joins each to the first's server
    in this network. While the first is away, a connection is reset at once, as a refused one
    would end."""

    def __init__(self, listener):
        self.listener = listener
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            try:
                inner, _ = self.listener.accept()
            except OSError:
                return
            outer = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            try:
                outer.connect(("127.0.0.1", SERVER_PORT))
            except OSError:
                outer.close()
                inner.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                inner.close()
                continue
            ends = [inner, outer]
            for source, sink in ((inner, outer), (outer, inner)):
                threading.Thread(target=self.pump, args=(source, sink, ends), daemon=True).start()

    @staticmethod
    def pump(source, sink, ends):
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    break
                sink.sendall(data)
        except OSError:
            pass
        # Either side's end ends the pair, as it would end a direct connection.
        for end in ends:
            try:
                end.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def close(self):
        try:
            self.listener.shutdown(socket.SHUT_RDWR)  # wakes the accepting thread
        except OSError:
            pass
        self.listener.close()


# ---- the two instances

class Instance:
    """One halvrun with a data folder, a runtime folder and a log file of its own."""

    def __init__(self, args, root, name, own_network=False):
        self.args = args
        self.name = name
        self.own_network = own_network
        self.forwarder = None
        self.folder = os.path.join(root, name)
        self.env = e2e.private_env(self.folder)
        self.log_path = os.path.join(self.folder, "station.log")
        self.station = os.path.join(self.folder, name + ".stn")
        self.process = None
        self.starts = 0
        self.outputs = []
        self.set(SETTINGS_KEY, "LogFile", "string", self.log_path)

    def set(self, key, name, kind, value, user=False):
        run_tool([self.args.registry] + (["--user"] if user else []) + ["set", key, name, kind, str(value)], self.env)

    def start(self):
        # A file each start: a report of one run is not overwritten by the next.
        self.starts += 1
        out_path = os.path.join(self.folder, f"halvrun{self.starts}.out")
        err_path = os.path.join(self.folder, f"halvrun{self.starts}.err")
        self.err_path = err_path
        self.outputs += [out_path, err_path]
        if self.forwarder:
            self.forwarder.close()
            self.forwarder = None
        command = [self.args.halvrun, self.station]
        with open(out_path, "w") as out, open(err_path, "w") as err:
            if not self.own_network:
                self.process = subprocess.Popen(command, cwd=self.folder, env=self.env, stdout=out, stderr=err)
                return
            # unshare executes the helper, and the helper the program, in one process.
            ours, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_STREAM)
            with ours, theirs:
                self.process = subprocess.Popen(
                    [shutil.which("unshare"), "-n", sys.executable, os.path.abspath(__file__), HELD_PORT_OPTION,
                     str(theirs.fileno()), *command],
                    cwd=self.folder, env=self.env, stdout=out, stderr=err, pass_fds=[theirs.fileno()])
                theirs.close()
                ours.settimeout(BOUND)
                try:
                    _, fds, _, _ = socket.recv_fds(ours, 1, 1)
                except OSError as e:
                    raise Failure(f"the {self.name}'s network could not be made: {e}")
            if not fds:
                raise Failure(f"the {self.name}'s network could not be made (see {err_path})")
            self.forwarder = Forwarder(socket.socket(fileno=fds[0]))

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

    def ended(self, how):
        """Waits for the process's end after the how: exit code 0 and no sanitizer report."""
        e2e.wait_clean_end(self.process, self.err_path, BOUND, f"the {self.name} halvrun ({how})")

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if self.forwarder:
            self.forwarder.close()

    def report(self):
        e2e.report_files(self.outputs + [self.log_path], self.name + "/")


def end_by_asking(instance, ask):
    """Asks the instance to end, ask(main window), and answers OK to the question before exit."""
    window = wait_for(f"the {instance.name}'s main window", BOUND, lambda: main_window(instance))
    known = instance.windows()
    ask(window)

    def question():
        instance.lines()  # fails when the program ended without asking
        # Not a menu the ask opened, which a busy machine may still show: menus bypass any
        # window manager (override-redirect), and one gone meanwhile has no title.
        return [w for w in instance.windows()
                if w not in known and not xquery.override_redirect(w) and e2e.window_name(w)]
    e2e.answer_ok(wait_for(f"the question before the {instance.name}'s exit", BOUND, question)[0])


def end_source(instance, how):
    """Ends the instance that serves the station: "terminate", "kill" or "close"."""
    if how == "terminate":
        instance.process.terminate()
    elif how == "kill":
        instance.process.kill()
    else:
        # A window manager's close of the main window.
        end_by_asking(instance, e2e.X11().close_window)
    if how == "kill":
        try:
            instance.process.wait(BOUND)
        except subprocess.TimeoutExpired:
            raise Failure(f"the {instance.name} halvrun did not end within {BOUND:.0f} s of SIGKILL")
    else:
        instance.ended(how)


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
    xdotool("windowraise", str(window))
    return e2e.find_view_origin(e2e.screenshot(), e2e.window_geometry(window), background) is not None


def wire_string(text):
    data = text.encode("latin-1")
    return struct.pack(">I", ((len(data) ^ STRING_LENGTH_MASK) << 16) | len(data)) + data


def read_exact(peer, count):
    data = b""
    while len(data) < count:
        part = peer.recv(count - len(data))
        if not part:
            raise Failure("the first ended the peer's connection before its control asked")
        data += part
    return data


def hold_a_prompt():
    """A peer that runs the first's asking control with dialogs allowed, and leaves the input
    it is asked for unanswered: the connection, open until the caller closes it."""
    peer = socket.create_connection(("127.0.0.1", SERVER_PORT), timeout=BOUND)
    try:
        peer.sendall(struct.pack(">BI", KIND_RUN_CONTROL, PEER_VERSION))
        read_exact(peer, 4)
        peer.sendall(struct.pack(">i", 0) + wire_string(ASKING_PROGRAM))
        if read_exact(peer, 1) != b"\x01":
            raise Failure(f"the first does not know {ASKING_PROGRAM}")
        no_arguments, allow_dialogs = b"\x00", b"\x01"
        peer.sendall(no_arguments + struct.pack(">I", NULL_STRING) + allow_dialogs)
        code = read_exact(peer, 1)[0]
        if code != CODE_INPUT:
            raise Failure(f"the first's control sent code {code}, not its input")
    except BaseException:
        peer.close()
        raise
    return peer


def check_end_and_return(args, first, second, strings, opening, connected):
    """The first goes and comes back, by each of the ways a program ends; the second lives on."""
    background = e2e.station_facts(args.station)["background"]
    lost = re.compile(e2e.message_pattern(strings[STRING_REMOTE_LOST], re.escape(REMOTE_STATION),
                                          re.escape(COMPUTER)) + "$")
    closed = re.compile(e2e.message_pattern(strings[STRING_REMOTE_CLOSED_BY_PEER], re.escape(REMOTE_STATION),
                                            re.escape(COMPUTER)) + "$")
    window = wait_for("the second's main window", BOUND, lambda: main_window(second))
    xdotool("windowsize", "--sync", str(window), "1000", "700")
    wait_for("the remote station's screen at the second", BOUND, lambda: shows_remote_screen(second, background))
    for how in ("terminate", "kill", "close"):
        losses = second.count(lost) + second.count(closed)
        connections = second.count(connected)
        openings = first.count(opening)
        peer = hold_a_prompt() if how == "terminate" else None
        started = time.monotonic()
        end_source(first, how)
        if peer:
            peer.close()
            print(f"SIGTERM ended the first in {time.monotonic() - started:.1f} s while a peer held its input")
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


def check_ends_while_showing(args, first, second, connected):
    """The second ends while it shows the first's screen: by SIGTERM, by File > Exit, and
    together with the first. Each time it ends with exit code 0 and no sanitizer report (its
    windows go before the screens they show), then starts again for the next."""
    background = e2e.station_facts(args.station)["background"]
    for how in ("terminate", "exit", "together"):
        wait_for(f"the remote screen at the second (before {how})", BOUND,
                 lambda: shows_remote_screen(second, background))
        connections = second.count(connected)
        if how == "terminate":
            second.process.terminate()
        elif how == "exit":
            end_by_asking(second, lambda window: e2e.press(window, "alt+f", "x"))
        else:
            first.process.terminate()
            second.process.terminate()
            first.ended(how)
        second.ended(how)
        print(f"the second ended by {how} while it showed the first's screen: exit code 0, no sanitizer report")
        if how == "together":
            break
        second.start()
        wait_for(f"the second to receive the station again (after {how})", BOUND,
                 lambda: second.count(connected) > connections)


def check(args):
    strings = e2e.read_strings(args.strings)
    root = e2e.owned_folder("halvrun-remote-e2e-")
    simulator = None
    instances = []
    passed = False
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
            f.write(ASKING_STATION_PROGRAM)
        first.set(SECURITY_KEY, "AllowRtsRequests", "dword", 1)

        second = Instance(args, root, "second", own_network=True)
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
        check_ends_while_showing(args, first, second, connected)
        for instance in reversed(instances):
            instance.stop()
        for instance in instances:
            e2e.check_no_cross_thread_warnings(instance.outputs + [instance.log_path], instance.name + ": ")
        passed = True
    except Failure as e:
        e2e.report_stacks()
        for instance in instances:
            instance.report()
        e2e.keep_folder(root, e)
        raise
    finally:
        for instance in reversed(instances):
            instance.stop()
        if simulator:
            e2e.end_process(simulator)
        if passed or not os.path.exists(os.path.join(root, e2e.KEPT_MARK)):
            shutil.rmtree(root, ignore_errors=True)


def main():
    return e2e.run_checks(e2e.parse_arguments(__doc__.splitlines()[0]), check, "two instances end to end: passed",
                          prepare=in_private_network)


if __name__ == "__main__":
    if len(sys.argv) > 3 and sys.argv[1] == HELD_PORT_OPTION:
        hold_port_then_run(int(sys.argv[2]), sys.argv[3:])
    sys.exit(main())
