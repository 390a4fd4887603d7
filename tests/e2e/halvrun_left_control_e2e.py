#!/usr/bin/env python3
"""halvrun in a real X server, a control of its station left by the kill in a call that never
returns, and a station file's read that waits when the display goes.

A control left by the kill: the station's start-up control OPENs a file on a FUSE mount of the
test's own whose server never answers. A later start names another station file: the running
program asks before it closes its station (answered with Return), waits for the control's stop,
asks whether to kill it (Return: Yes), and the kill leaves it, named in the log. The station
closes; the file handed over is not opened, and a box and a log line name the control and say
that the file opens once it has ended. A second later start names a third file: the same box and
line, no question. Once the mount's server goes (the control's call returns), the file asked for
last opens by itself; the first never opens. SIGTERM then ends the program with status 0.

The display's loss while a station file's read waits: a later start hands a running program a
file on a mount whose server never answers a read; once the read waits there, the test's X
server is killed. The program must end with status 2, the log saying that the display was lost
and that the station file was not opened.

Each part runs in an X server and a data folder of its own, the script in namespaces of its own
(isolation.py). Exits 77 (CTest's skip) when halvrun is not built, or where a file system in user
space cannot be mounted (no /dev/fuse, no fusepy).
"""

import os
import signal
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import halvrun_e2e as e2e  # noqa: E402  (beside this script)
from halvrun_e2e import Failure, wait_for  # noqa: E402
from halvrun_end_bound_e2e import OPENAT, control_waits_in, unmount  # noqa: E402
from halvrun_names_e2e import hand_over  # noqa: E402
import hungfs  # noqa: E402

SKIP = 77
# The exit code of a run whose display was lost (README, "Exit codes").
DISPLAY_LOST_STATUS = 2
MOUNT_BOUND = 60.0       # the file system's server mounts
START_BOUND = 180.0      # a start under sanitizers on a busy machine, to the control's call
STOP_BOUND = 120.0       # the controls' stop (10 s) and its kill (3 s), on a busy machine
OPEN_BOUND = 120.0       # the mount's end to the remembered file's open (the idle pass: 1 s)
END_BOUND = 120.0        # a signal, or the display's end, to the process's end
SERVER_END_BOUND = 30.0  # the X server's own end once killed
STUCK_FILE = "stuck"
CONTROL_TITLE = "Blocked reader"
CLOSING_TITLE = "Closing Station"
MAIN_WINDOW_TITLE = "ORVANT"
OPENING = "Opening station file "
CLOSING = "Stopping operation and closing station"
DISPLAY_LOST = "The display was lost"


def station(code=None):
    text = "SCREEN Main\nBOUNDS 0,0,10,10\nEND\n"
    if code is not None:
        escaped = code.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n")
        text += (f"PROGRAM blocked\nTITLE \"{CONTROL_TITLE}\"\nEXEC_AT_STARTUP YES\nCODE \"{escaped}\"\nEND\n")
    return text


def write(path, text):
    with open(path, "w") as f:
        f.write(text)
    return path


def mount(python, folder, where, marker=None):
    """The file system whose one file never answers its open or its reads (where), mounted in a
    folder of its own: (server, mount point). A mount that cannot be made skips the test."""
    mountpoint = os.path.join(folder, f"unanswering-{where}")
    os.makedirs(mountpoint)
    server = subprocess.Popen([python, hungfs.__file__, mountpoint, STUCK_FILE, where] + ([marker] if marker else []),
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        wait_for("the unanswering file system's mount", MOUNT_BOUND,
                 lambda: server.poll() is not None or os.path.exists(os.path.join(mountpoint, STUCK_FILE)))
    except Failure:
        pass
    if server.poll() is not None or not os.path.exists(os.path.join(mountpoint, STUCK_FILE)):
        said = server.stderr.read().decode(errors="replace") if server.poll() is not None else "no mount in time"
        unmount(server, mountpoint)
        print(f"SKIP: the unanswering file system could not be mounted: {said.strip()}", flush=True)
        raise SystemExit(SKIP)
    return server, mountpoint


def log_text(run):
    return "\n".join(run.log_lines())


def wait_log(run, what, words, bound):
    wait_for(what, bound, lambda: run.alive() or words in log_text(run))


def new_box(run, known, what, bound=e2e.QUESTION_BOUND):
    """A visible window of the program that was not there before and is not the Closing Station
    window."""
    def probe():
        run.alive()
        return [w for w in e2e.visible_windows(run.program.pid)
                if w not in known and e2e.window_name(w) != CLOSING_TITLE]
    box = wait_for(what, bound, probe)[0]
    print(f"  {what}: 0x{box:x} {e2e.window_name(box)!r}", flush=True)
    return box


def main_window(run):
    def probe():
        run.alive()
        return next((w for w in e2e.visible_windows(run.program.pid)
                     if MAIN_WINDOW_TITLE in e2e.window_name(w)), None)
    return wait_for("the main window", START_BOUND, probe)


def start(args, run, arguments):
    e2e.run_tool([args.registry, "set", e2e.PROGRAM_KEY, "LogFile", "string", run.log_path], run.env)
    with run.output("halvrun.out") as out, run.output("halvrun.err") as err:
        run.program = subprocess.Popen([args.halvrun, "-nologo"] + arguments, cwd=run.folder, env=run.env,
                                       stdin=subprocess.DEVNULL, stdout=out, stderr=err)


def waiting_text(path):
    return (f"The station file {path} is not opened yet: the control {CONTROL_TITLE} of the last station was "
            "killed but still waits in a call to the system that does not answer")


def check_left_control(args, python):
    with e2e.demo_run(args) as run:
        run.env["DISPLAY"] = os.environ["DISPLAY"]
        server, mountpoint = mount(python, run.folder, "open")
        try:
            stuck = os.path.join(mountpoint, STUCK_FILE)
            first = write(os.path.join(run.folder, "first.stn"), station(f"OPEN 1, \"{stuck}\", 1, 1\n"))
            second = write(os.path.join(run.folder, "second.stn"), station())
            third = write(os.path.join(run.folder, "third.stn"), station())
            start(args, run, [first])
            wait_for("the control waiting in its OPEN", START_BOUND,
                     lambda: run.alive() or control_waits_in(run.program.pid, OPENAT))
            main = main_window(run)
            # The program's windows before any box: each box is a window beside these (the one
            # before it has gone once answered).
            base = e2e.known_windows(run, main)

            hand_over(args.halvrun, second, run.folder, run.env)
            e2e.answer_ok(new_box(run, base, "the close's question"))
            e2e.answer_ok(new_box(run, base, "the question to kill the control", STOP_BOUND))
            wait_log(run, "the kill's line naming the control left", f"The control {CONTROL_TITLE} did not end within",
                     STOP_BOUND)
            wait_log(run, "the station's close", CLOSING, STOP_BOUND)
            text = log_text(run)
            if "goes on without it" in text or "no station opens before it ends" not in text:
                raise Failure(f"the kill's line does not say that no station opens before the control ends:\n{text}")
            wait_log(run, "the log line that the second file waits", waiting_text(second), e2e.DIALOG_BOUND)
            e2e.answer_ok(new_box(run, base, "the box that the second file waits"))

            # Another file asked for meanwhile: the same refusal, without a question; it is the
            # one that opens.
            hand_over(args.halvrun, third, run.folder, run.env)
            wait_log(run, "the log line that the third file waits", waiting_text(third), e2e.DIALOG_BOUND)
            e2e.answer_ok(new_box(run, base, "the box that the third file waits"))
            if OPENING + second in log_text(run) or OPENING + third in log_text(run):
                raise Failure("a file opened while the control still held the last station")

            # The mount's server goes: the control's call returns, the control ends, and the file
            # asked for last opens by itself.
            unmount(server, mountpoint)
            wait_log(run, "the third file's open once the control ended", OPENING + third, OPEN_BOUND)
            if OPENING + second in log_text(run):
                raise Failure("the second file opened too")
            print("  the third file opened once the control ended", flush=True)

            run.program.send_signal(signal.SIGTERM)
            e2e.wait_sigterm_end(run.program, END_BOUND)
        finally:
            unmount(server, mountpoint)


def check_display_lost_during_read(args, python, x_server):
    with e2e.demo_run(args) as run:
        run.env["DISPLAY"] = os.environ["DISPLAY"]
        marker = os.path.join(run.folder, "read-waits")
        server, mountpoint = mount(python, run.folder, "read", marker)
        try:
            stuck = os.path.join(mountpoint, STUCK_FILE)
            start(args, run, [])
            main_window(run)
            socket_path = os.path.join(run.env["ORVANT_HOME"], e2e.INSTANCE_SOCKET)
            wait_for("the instance socket", START_BOUND, lambda: run.alive() or os.path.exists(socket_path))
            hand_over(args.halvrun, stuck, run.folder, run.env)
            wait_for("the station file's read at the mount", START_BOUND,
                     lambda: run.alive() or os.path.exists(marker))
            x_server.kill()
            try:
                x_server.wait(SERVER_END_BOUND)
            except subprocess.TimeoutExpired:
                raise Failure(f"the X server did not end within {SERVER_END_BOUND:.0f} s of SIGKILL")
            try:
                status = run.program.wait(END_BOUND)
            except subprocess.TimeoutExpired:
                raise Failure(f"halvrun did not end within {END_BOUND:.0f} s of its display's end")
            if status != DISPLAY_LOST_STATUS:
                raise Failure(f"halvrun ended with status {status}, not {DISPLAY_LOST_STATUS}")
            text = log_text(run)
            lost = text.find(DISPLAY_LOST)
            if lost < 0:
                raise Failure(f"the log does not say that the display was lost:\n{text}")
            if text.find(f"The station file {stuck} was not opened", lost) < 0:
                raise Failure(f"the log does not say that the station file was not opened:\n{text}")
            print("  status 2; the log has the loss and the file that was not opened", flush=True)
        finally:
            unmount(server, mountpoint)


def in_own_x_server(args, name, check):
    print(f"{name}:", flush=True)
    try:
        # The program and the test's tools reach this part's server only.
        with e2e.own_x_server(args.xvfb, "halvrun-left-control-xvfb-") as (server, _):
            check(server)
    except Failure as failure:
        raise Failure(f"{name}: {failure}")


def check(args):
    if not args.xvfb:
        raise Failure("--xvfb is needed: the test ends its own X server")
    python = hungfs.fuse_python() if os.path.exists("/dev/fuse") else None
    if python is None:
        print("SKIP: no /dev/fuse or no fusepy here", flush=True)
        raise SystemExit(SKIP)
    in_own_x_server(args, "a control left by the kill", lambda server: check_left_control(args, python))
    in_own_x_server(args, "the display lost while a station file's read waits",
                    lambda server: check_display_lost_during_read(args, python, server))


def main():
    return e2e.run_own_x_check(__doc__.splitlines()[0], check, "halvrun with a control left and a read left")


if __name__ == "__main__":
    sys.exit(main())
