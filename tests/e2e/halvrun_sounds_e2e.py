#!/usr/bin/env python3
"""The event sounds' name and end, in a copy of halvrun run from the test's own folder on the
off-screen platform (no X server needed):

  1. a program file named outside UTF-8 (h, the byte E4, lvrun): the sounds register under
     the key of that name's bytes, never under a decoded form with a replacement character;
  2. the program file replaced while it runs (a new copy renamed over it, as a package
     upgrade does): the sounds keep the key they registered at the start; an alarm sound set
     then under that key is the one read, and no key "halvrun (deleted)" is ever made;
  3. the alarm sound's file on a mount whose server never answers a read: once the log says
     the sounds' file reader was left to it, SIGTERM ends the program within a bound, with
     status 0, the station's close in the log and the single-instance socket gone.

Steps 2 and 3 are one run of the demo station with its simulated device; the mount is a
FUSE file system of the test's own (fusepy), in the test's own mount namespace
(isolation.py). Exits 77 (CTest's skip) when a program is not built, or where fusepy, fuse
or /dev/fuse is missing.
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from halvrun_e2e import (Failure, Interrupted, built_arguments, end_on_signals, keep_folder,  # noqa: E402
                         message_pattern, owned_folder, read_strings, report_files, report_stacks, run_tool, station_with_port)
from halvrun_nodisplay_e2e import environment as private_environment  # noqa: E402
from isolation import isolate, private_network_prefix  # noqa: E402
import hungfs  # noqa: E402

SKIP = 77
START_BOUND = 180.0      # an off-screen start under sanitizers on a busy machine, to its sounds' registration
ALARM_BOUND = 300.0      # the demo's first alarm (some twenty seconds of polls) and the reader's stuck limit
MOUNT_BOUND = 60.0       # the FUSE server's mount
# The end after SIGTERM: the program's own bounds are seconds; one that waits on its left
# reader never ends at all.
END_BOUND = 60.0
POLL_SECONDS = 0.1

SETTINGS_KEY = "SOFTWARE\\Orvant Communications Inc.\\ORVANT\\Settings"
APPS_KEY = b"AppEvents\\Schemes\\Apps\\"
ALARM_SOUND = b"\\ORVANT_Alarm\\.current"
INSTANCE_SOCKET = "ORVANT.socket"
DELETED_SUFFIX = b" (deleted)"

STRING_CLOSING_STATION = 59021
STRING_READER_LEFT = 59573

LATIN1_NAME = b"h\xe4lvrun"
PLAIN_NAME = b"halvrun"

def wait_until(what, bound, probe, program):
    deadline = time.monotonic() + bound
    while True:
        value = probe()
        if value:
            return value
        if program is not None and program.poll() is not None:
            raise Failure(f"halvrun ended with status {program.returncode} before {what}")
        if time.monotonic() > deadline:
            raise Failure(f"no {what} within {bound:.0f} s")
        time.sleep(POLL_SECONDS)


def key_value(registry, env, key):
    """The bytes of the user's key's own value, or None where the key has none."""
    # Bytes outside UTF-8 pass through str arguments as the file system's encoding gives them.
    result = run_tool([registry, "--user", "get", os.fsdecode(key), ""], env, check=False, text=False)
    return result.stdout if result.returncode == 0 else None


def copy_program(halvrun, target):
    shutil.copyfile(halvrun, target)
    os.chmod(target, 0o755)


def start(args, prefix, program, arguments, env, folder, errors_path):
    with open(errors_path, "wb") as errors:
        return subprocess.Popen(prefix + [program] + arguments, cwd=folder, env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=errors)


def leader_ended(program):
    """Whether the program's main thread has ended (a zombie): the process called its end,
    though a thread left in a read that its file system never answers keeps the system from
    giving its status until that read ends."""
    try:
        with open(f"/proc/{program.pid}/stat", "rb") as f:
            return f.read().rsplit(b")", 1)[1].split()[0] == b"Z"
    except (OSError, IndexError):
        return False


def end_by_sigterm(program, release=None):
    """SIGTERM ends the program within the bound, with status 0. release(), when given, ends
    what a thread of the program may still wait on once its main thread has ended, so that
    its status can be had."""
    program.send_signal(signal.SIGTERM)
    deadline = time.monotonic() + END_BOUND
    while program.poll() is None and not leader_ended(program):
        if time.monotonic() > deadline:
            if release is None:
                report_stacks()
            raise Failure(f"it did not end within {END_BOUND:.0f} s of SIGTERM")
        time.sleep(POLL_SECONDS)
    if program.poll() is None and release is not None:
        release()
    try:
        status = program.wait(timeout=END_BOUND)
    except subprocess.TimeoutExpired:
        raise Failure(f"its status did not come within {END_BOUND:.0f} s of its end")
    if status != 0:
        raise Failure(f"it ended with status {status} after SIGTERM")


def stop(process):
    if process is not None and process.poll() is None:
        process.kill()
        process.wait()


def check_latin1_name(args, prefix, folder):
    """Step 1: the sounds' key of a program file whose name is not UTF-8."""
    env, home = private_environment(folder, "latin1", {"QT_QPA_PLATFORM": "offscreen", "LC_ALL": "C.UTF-8"})
    programs = os.path.join(os.fsencode(folder), b"progr\xe4mme")
    os.makedirs(programs)
    program = os.path.join(programs, LATIN1_NAME)
    copy_program(args.halvrun, program)
    key = APPS_KEY + LATIN1_NAME
    replaced = APPS_KEY + LATIN1_NAME.decode("utf-8", errors="replace").encode()
    halvrun = start(args, prefix, program, ["-nologo"], env, programs, os.path.join(folder, "latin1.err"))
    try:
        def registered():
            # Decided as soon as either key is there.
            if key_value(args.registry, env, replaced) is not None:
                raise Failure(f"the key {replaced!r} was registered")
            return key_value(args.registry, env, key) is not None
        wait_until(f"key {key!r} registered", START_BOUND, registered, halvrun)
        end_by_sigterm(halvrun)
    finally:
        stop(halvrun)


def check_replaced_and_left_reader(args, prefix, folder, python):
    """Steps 2 and 3: the program file replaced under the running program, then its alarm
    sound on a mount that never answers, then its end."""
    strings = read_strings(args.strings)
    env, home = private_environment(folder, "replaced", {"QT_QPA_PLATFORM": "offscreen", "LC_ALL": "C.UTF-8"})
    mount = os.path.join(folder, "never")
    os.makedirs(mount)
    server = subprocess.Popen([python, hungfs.__file__, mount, "alarm.wav", "read"], stdout=subprocess.DEVNULL,
                              stderr=open(os.path.join(folder, "fuse.err"), "w"))
    simulator = None
    halvrun = None
    try:
        wait_until("the FUSE mount", MOUNT_BOUND, lambda: os.path.ismount(mount), server)
        sound = os.path.join(mount, "alarm.wav")

        simulator_out = os.path.join(folder, "simdevice.out")
        with open(simulator_out, "w") as out:
            simulator = subprocess.Popen([args.simdevice, args.sim], stdout=out, stderr=subprocess.DEVNULL)

        def port():
            with open(simulator_out) as f:
                m = re.match(r"PORT (\S+)\n", f.readline())
            return m and m.group(1)
        station = os.path.join(folder, "demo.stn")
        station_with_port(args.station, station, wait_until("the simulated device's port", START_BOUND, port, simulator))
        log_path = os.path.join(folder, "station.log")
        run_tool([args.registry, "set", SETTINGS_KEY, "LogFile", "string", log_path], env)

        programs = os.path.join(folder, "programs")
        os.makedirs(programs)
        program = os.path.join(programs, "halvrun")
        copy_program(args.halvrun, program)
        errors_path = os.path.join(folder, "replaced.err")
        halvrun = start(args, prefix, program, ["-nologo", station], env, programs, errors_path)
        key = APPS_KEY + PLAIN_NAME
        wait_until("the sounds' key registered", START_BOUND,
                   lambda: key_value(args.registry, env, key) is not None, halvrun)

        # The upgrade: a new copy renamed over the running program's file.
        copy_program(args.halvrun, program + ".new")
        os.rename(program + ".new", program)
        link = os.readlink(f"/proc/{halvrun.pid}/exe").encode()
        if not link.endswith(DELETED_SUFFIX):
            raise Failure(f"the system names the replaced program {link!r}, without {DELETED_SUFFIX!r}")
        run_tool([args.registry, "--user", "set", os.fsdecode(key + ALARM_SOUND), "", "string", sound], env)

        left = re.compile(message_pattern(strings[STRING_READER_LEFT], re.escape(sound)))

        def log_text():
            try:
                with open(log_path, encoding="utf-8", errors="replace") as f:
                    return f.read()
            except FileNotFoundError:
                return ""
        try:
            wait_until("line that the sounds' reader was left to the alarm sound on the mount", ALARM_BOUND,
                       lambda: left.search(log_text()), halvrun)
        except Failure as failure:
            with open(errors_path, "rb") as f:
                raise Failure(f"{failure}; the log holds:\n{log_text()}\nit said:\n{f.read().decode(errors='replace')}")
        deleted = APPS_KEY + PLAIN_NAME + DELETED_SUFFIX
        if key_value(args.registry, env, deleted) is not None:
            raise Failure(f"the key {deleted!r} was made")

        end_by_sigterm(halvrun, lambda: stop(server))
        if not re.search(re.escape(strings[STRING_CLOSING_STATION]), log_text()):
            raise Failure(f"the log has no station's close line:\n{log_text()}")
        if os.path.exists(os.path.join(home, INSTANCE_SOCKET)):
            raise Failure("the single-instance socket is left")
    finally:
        # The server first: a program killed while its thread waits on the mount is not gone
        # until the mount's connection is.
        stop(server)
        stop(halvrun)
        stop(simulator)
        # Always: a mount whose server has gone answers no stat, so it does not look like one.
        run_tool(["fusermount3", "-u", "-z", mount], check=False)


def arguments():
    return built_arguments(__doc__, ("halvrun", "registry", "simdevice", "station", "sim", "strings"))


def main():
    args = arguments()
    if args is None:
        return SKIP
    code = isolate()
    if code is not None:
        return code
    python = hungfs.fuse_python()
    if python is None or not shutil.which("fusermount3") or not os.path.exists("/dev/fuse"):
        print("SKIP: fusepy, fusermount3 or /dev/fuse is missing", file=sys.stderr)
        return SKIP
    end_on_signals()
    folder = owned_folder("orvant-sounds-")
    failed = False
    try:
        prefix = private_network_prefix()
        steps = [
            ("a program file named outside UTF-8", lambda: check_latin1_name(args, prefix, folder)),
            ("the program file replaced, then its alarm sound's reader left",
             lambda: check_replaced_and_left_reader(args, prefix, folder, python)),
        ]
        for label, step in steps:
            began = time.monotonic()
            try:
                step()
                print(f"{label}: as it should ({time.monotonic() - began:.1f} s)", flush=True)
            except Failure as failure:
                failed = True
                print(f"FAIL: {label}: {failure}", file=sys.stderr, flush=True)
        return 1 if failed else 0
    except Interrupted as e:
        print(f"FAIL: {e}", file=sys.stderr)
        return 1
    finally:
        if failed:
            keep_folder(folder, "a step failed")
        else:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
