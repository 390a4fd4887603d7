#!/usr/bin/env python3
"""The end never waits for ever: halvrun runs a station whose control program waits in a call to
the system, and SIGTERM ends it within its bound, with the station's close in the log, status 0
and the instance socket gone. The control waits in an OPEN for reading of a pipe nobody writes,
in a PRINT# into a pipe whose reader has stopped reading, or writes, appending, into a pipe whose
reader has gone (never its own reader: each write fails, and the log says so once). The kill at
the end interrupts the first two; the third ends at its next word.

Where a file system in user space can be mounted (/dev/fuse, fusepy), a control also waits in an
OPEN of a file whose server never answers, which no interrupt ends: the end names the control in
the log, leaves it, and still closes the station, and the program's own thread ends. The system
holds the process itself until the call returns (a request its server has taken is waited out,
even by SIGKILL): once the server goes, it ends with status 0.

All on the off-screen platform, each case in a data folder of its own, the program in a network
namespace of its own where the system gives one (isolation.py). Exits 77 (CTest's skip) when
halvrun or the registry tool is not built.
"""

import os
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from halvrun_e2e import Failure, end_on_signals, owned_folder, program_run, run_tool  # noqa: E402  (beside this script)
from halvrun_names_e2e import program_arguments, wait_until, SETTINGS_KEY  # noqa: E402
from halvrun_nodisplay_e2e import environment  # noqa: E402
from isolation import isolate, private_network_prefix  # noqa: E402
import hungfs  # noqa: E402

SKIP = 77
START_BOUND = 180.0      # an off-screen start under sanitizers on a busy machine, to the control's call
END_BOUND = 120.0        # SIGTERM to the process's end: the end's own bounds are seconds, the rest is load
MOUNT_BOUND = 60.0       # the file system's server mounts
SOCKET_FILE = "ORVANT.socket"
CLOSE_LINE = "Stopping operation and closing station"
LEFT_LINE = "did not end within"
WRITE_FAILED = "A control program's write to"
STUCK_FILE = "stuck"
# The system calls a control waits in, by their numbers on this machine (x86-64 and arm64).
OPENAT = {"x86_64": 257, "aarch64": 56}.get(os.uname().machine)
WRITE = {"x86_64": 1, "aarch64": 64}.get(os.uname().machine)


def station(code):
    escaped = code.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n")
    return ("SCREEN Main\nBOUNDS 0,0,10,10\nEND\n"
            f"PROGRAM blocked\nTITLE \"Blocked reader\"\nEXEC_AT_STARTUP YES\nCODE \"{escaped}\"\nEND\n")


def control_waits_in(pid, call):
    """Whether a thread named control of the program waits in the system call now."""
    tasks = f"/proc/{pid}/task"
    try:
        for task in os.listdir(tasks):
            try:
                with open(f"{tasks}/{task}/comm") as f:
                    if f.read().strip() != "control":
                        continue
                with open(f"{tasks}/{task}/syscall") as f:
                    if f.read().split()[0] == str(call):
                        return True
            except (OSError, IndexError):
                continue
    except OSError:
        pass
    return False


def log_text(home):
    try:
        with open(os.path.join(home, "events.log"), "rb") as f:
            return f.read().decode("latin-1")
    except OSError:
        return ""


def mount_unanswering(python, folder):
    """Mounts the file system in the test's mount namespace; (server, path of its file), or
    None, said, when it cannot be mounted here."""
    mountpoint = os.path.join(folder, "unanswering")
    os.makedirs(mountpoint)
    server = subprocess.Popen([python, hungfs.__file__, mountpoint, STUCK_FILE, "open"],
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    deadline = time.monotonic() + MOUNT_BOUND
    while not os.path.exists(os.path.join(mountpoint, STUCK_FILE)):
        if server.poll() is not None or time.monotonic() > deadline:
            said = server.stderr.read().decode(errors="replace") if server.poll() is not None else "no mount in time"
            unmount(server, mountpoint)
            print(f"SKIP (the unanswering file system): it could not be mounted: {said.strip()}", flush=True)
            return None
        time.sleep(0.1)
    return server, mountpoint


def unmount(server, mountpoint):
    """The server goes (its requests fail), then its mount; once only."""
    if server.returncode is not None:
        return
    if server.poll() is None:
        server.kill()
    server.wait()
    subprocess.run(["umount", "-l", mountpoint], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   timeout=MOUNT_BOUND)


def main_thread_gone(program):
    """Whether the program's main thread has ended (the process may still hold a thread)."""
    if program.poll() is not None:
        return True
    try:
        with open(f"/proc/{program.pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] in ("Z", "X")
    except OSError:
        return True


def run_case(args, env, home, code, ready, release):
    """Runs halvrun on a station whose start-up program is code; once ready(pid) holds, SIGTERM
    must end it within the bound with status 0, the close in the log and the socket gone. With
    release, the control is one the end must leave, named in the log: the main thread must end
    in the bound, and release() lets the process itself end."""
    left = release is not None
    with open(os.path.join(home, "site.stn"), "w") as f:
        f.write(station(code))
    run_tool([args.registry, "set", SETTINGS_KEY, "LogFile", "string", os.path.join(home, "events.log")], env)
    with program_run(private_network_prefix() + [args.halvrun, "-nologo", os.path.join(home, "site.stn")],
                     os.path.join(home, "..", "stderr"), stacks_at_failure=False, env=env) as program:
        wait_until("control waiting in its call", START_BOUND, lambda: ready(program.pid), program)
        began = time.monotonic()
        program.send_signal(signal.SIGTERM)
        if left:
            wait_until("end of the main thread after SIGTERM", END_BOUND, lambda: main_thread_gone(program), None)
            took = time.monotonic() - began
            release()
        try:
            status = program.wait(timeout=END_BOUND)
        except subprocess.TimeoutExpired:
            raise Failure(f"it did not end within {END_BOUND:.0f} s of SIGTERM")
        if not left:
            took = time.monotonic() - began
        if status != 0:
            raise Failure(f"it ended with status {status} after SIGTERM")
        text = log_text(home)
        if CLOSE_LINE not in text:
            raise Failure(f"the log has no station close:\n{text}")
        if (LEFT_LINE in text) != left:
            raise Failure(f"the log {'does not name' if left else 'names'} a control left running:\n{text}")
        if os.path.exists(os.path.join(home, SOCKET_FILE)):
            raise Failure("the instance socket is still there")
        print(f"  {'its main thread ' if left else ''}ended {took:.1f} s after SIGTERM", flush=True)


def main():
    args = program_arguments(__doc__)
    if args is None:
        return SKIP
    if OPENAT is None:
        print(f"SKIP: the system calls' numbers of {os.uname().machine} are not known here", file=sys.stderr)
        return SKIP

    code = isolate()
    if code is not None:
        return code
    end_on_signals()
    folder = owned_folder("orvant-endbound-")
    peers = []
    servers = []
    try:
        def pipe_in(home):
            path = os.path.join(home, "pipe")
            os.mkfifo(path, 0o600)
            return path

        def idle_reader(home):
            # A reader that never reads: the pipe fills, and the control's write waits.
            peers.append(os.open(pipe_in(home), os.O_RDONLY | os.O_NONBLOCK))

        cases = [
            ("an OPEN for reading of a pipe nobody writes", "OPEN 1, \"pipe\", 1, 1\nINPUT# 1, A$\n",
             pipe_in, lambda home: lambda pid: control_waits_in(pid, OPENAT), None),
            ("a PRINT# into a pipe whose reader stopped reading",
             "10 OPEN 1, \"pipe\", 2, 2\n20 PRINT# 1, \"0123456789\"\n30 GOTO 20\n",
             idle_reader, lambda home: lambda pid: control_waits_in(pid, WRITE), None),
            ("an appending PRINT# into a pipe whose reader has gone",
             "10 OPEN 1, \"pipe\", 3, 2\n20 PRINT# 1, \"0123456789\"\n30 GOTO 20\n",
             pipe_in, lambda home: lambda pid: WRITE_FAILED in log_text(home), None),
        ]
        python = hungfs.fuse_python() if os.path.exists("/dev/fuse") else None
        if python is None:
            print("SKIP (the unanswering file system): no /dev/fuse or no fusepy here", flush=True)
        else:
            mounted = mount_unanswering(python, folder)
            if mounted is not None:
                servers.append(mounted)
                stuck = os.path.join(mounted[1], STUCK_FILE)
                cases.append(("an OPEN of a file whose file system never answers", f"OPEN 1, \"{stuck}\", 1, 1\n",
                              lambda home: None, lambda home: lambda pid: control_waits_in(pid, OPENAT),
                              lambda: unmount(*mounted)))
        failed = 0
        for index, (case, program_code, prepare, readiness, release) in enumerate(cases):
            env, home = environment(folder, f"run-{index}", {"QT_QPA_PLATFORM": "offscreen"})
            print(f"{case}:", flush=True)
            try:
                prepare(home)
                run_case(args, env, home, program_code, readiness(home), release)
            except Failure as failure:
                # Said as it comes, so that a run cut short still names it.
                failed += 1
                print(f"FAIL: {case}: {failure}", file=sys.stderr, flush=True)
        if failed:
            return 1
        print(f"PASS: {len(cases)} ends with a control waiting in a call closed the station and ended with status 0")
        return 0
    finally:
        for peer in peers:
            os.close(peer)
        for server, mountpoint in servers:
            unmount(server, mountpoint)
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
