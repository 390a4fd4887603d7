#!/usr/bin/env python3
"""scripts/run-demo run twice in one data folder leaves one demo entry in the recent-file list,
and that entry is a file that exists. The entry's port names the device through a path that
lives only while the device runs: halvrun polls the device through it, and after each run it
is gone, so that the copy opened later never polls a pseudo-terminal another program took over.

Each run goes the whole way of the script (setup check, build of what is out of date, the
simulated device, the station copy, halvrun) with halvrun on Qt's offscreen platform. Once
the run's lines in the log show the station opened and the device's answer or the port's
refusal (so the station is open and entered in the list), the test ends halvrun with
SIGTERM, and the script ends with it; halvrun's speed trace, which must show a screen window
painted, would end it on its own only far later. The data folder and every
temporary file are below a folder of the test's own. The test runs in namespaces of its own
(isolation.py), and halvrun in a network namespace of its own within them, where the system
gives them, so that its station server never meets another program's port.

Exits 77 (CTest's skip) when halvrun is not built.
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from halvrun_e2e import (Failure, Interrupted, check_no_cross_thread_warnings, end_on_signals,  # noqa: E402
                         owned_folder, report_stacks, run_tool)
# private_network_prefix is also taken from here by name.
from isolation import isolate, private_network_prefix  # noqa: E402,F401

SKIP = 77

RUN_BOUND = 300.0   # one run of the script, its build check included
SECONDS_SHOWN = 240  # halvrun ends itself this long after its first screen paint, at the latest
POLL_SECONDS = 0.1

RECENT_KEY = "Software\\Orvant Communications inc.\\ORVANT\\Recent File List"
RECENT_VALUES = ["File1", "File2", "File3", "File4"]
RUNS = 2

DEVICE_PATH = re.compile(r'^\s*DEVICE_PATH\s+"([^"\\]*)"', re.MULTILINE)
DEVICE_ANSWERED = b"Pump running on"   # logged from the device's S? reply (once: the state is kept)
STATION_OPENED = b"Opening station file"
PORT_REFUSED = b"Could not open"        # logged when the port's path does not open


def recent_list(args, env):
    """The entries of the recent-file list, newest first."""
    entries = []
    for name in RECENT_VALUES:
        result = run_tool([args.registry, "--user", "get", RECENT_KEY, name], env, check=False)
        if result.returncode == 0 and result.stdout.strip():
            entries.append(result.stdout.rstrip("\n"))
    return entries


def check_device_path(home, index):
    """The station copy names its device below the data folder, and the name is gone with the
    device."""
    copy = os.path.join(home, "stations", "demo.stn")
    with open(copy, errors="replace") as f:
        found = DEVICE_PATH.search(f.read())
    if not found:
        raise Failure(f"run {index}: the copy {copy} has no DEVICE_PATH")
    path = found.group(1)
    if not path.startswith(os.path.join(home, "")):
        raise Failure(f"run {index}: the copy's port {path} is not below the data folder {home}")
    if os.path.lexists(path):
        raise Failure(f"run {index}: the copy's port {path} is still there after the run")


def read_or_empty(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return b""


def end_when_seen(script, log_path, log_start):
    """Waits until this run's part of the log (from log_start on) shows the station opened and
    tells whether the port reached the device, then ends halvrun with SIGTERM (its exit path,
    exit code 0). A busy machine only makes this take longer; the script's bound still holds."""
    deadline = time.monotonic() + RUN_BOUND
    while script.poll() is None and time.monotonic() < deadline:
        log = read_or_empty(log_path)[log_start:]
        if STATION_OPENED in log and (DEVICE_ANSWERED in log or PORT_REFUSED in log):
            found = run_tool(["pgrep", "-s", str(script.pid), "-x", "halvrun"], check=False).stdout.split()
            for pid in found:
                os.kill(int(pid), signal.SIGTERM)
            return
        time.sleep(POLL_SECONDS)


def run_once(args, env, folder, index, prefix):
    """One run of the script, which ends when halvrun ends (see end_when_seen)."""
    out_path = os.path.join(folder, f"run-demo-{index}.out")
    log_path = os.path.join(env["ORVANT_HOME"], "demo.log")
    log_start = len(read_or_empty(log_path))
    trace = os.path.join(folder, f"trace-{index}")
    run_env = dict(env, ORVANT_SPEED_TRACE=trace, ORVANT_SPEED_TRACE_SECONDS=str(SECONDS_SHOWN))
    with open(out_path, "w") as out:
        script = subprocess.Popen([*prefix, os.path.join(args.root, "scripts", "run-demo")], cwd=args.root,
                                  env=run_env, stdout=out, stderr=subprocess.STDOUT, start_new_session=True)
    try:
        try:
            end_when_seen(script, log_path, log_start)
            code = script.wait(RUN_BOUND)
        except subprocess.TimeoutExpired:
            # What still runs of this run, for the report.
            print(run_tool(["ps", "-o", "pid,ppid,stat,etime,args", "-s", str(script.pid)], check=False).stdout,
                  file=sys.stderr)
            raise Failure(f"run {index}: run-demo did not end within {RUN_BOUND:.0f} s")
        if code != 0:
            raise Failure(f"run {index}: run-demo ended with exit code {code}")
        with open(trace) as f:
            if "first-screen-paint" not in f.read():
                raise Failure(f"run {index}: halvrun painted no screen window")
        check_no_cross_thread_warnings([out_path], f"run {index}: ")
    except (Failure, OSError) as failure:
        report_stacks()
        with open(out_path, errors="replace") as f:
            print(f"---- {os.path.basename(out_path)}\n{f.read()[-6000:]}", file=sys.stderr)
        raise Failure(str(failure))
    finally:
        if script.poll() is None:
            os.killpg(script.pid, signal.SIGKILL)  # the group of this run alone
            script.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--root", required=True, help="the source tree (holds scripts/run-demo)")
    parser.add_argument("--build", required=True, help="the build folder that holds halvrun")
    parser.add_argument("--registry", required=True, help="orvant-registry")
    args = parser.parse_args()
    if not os.access(os.path.join(args.build, "app", "halvrun", "halvrun"), os.X_OK):
        print("halvrun is not built: skipped")
        return SKIP
    # No X server here, but the same namespaces of its own as every end-to-end test's.
    code = isolate()
    if code is not None:
        return code

    end_on_signals()
    folder = owned_folder("run-demo-e2e-")
    try:
        home = os.path.join(folder, "demo-home")
        runtime = os.path.join(folder, "runtime")
        temporary = os.path.join(folder, "tmp")
        os.makedirs(runtime, mode=0o700)
        os.makedirs(temporary)
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        env.update({
            "BUILD_DIR": os.path.abspath(args.build),
            "ORVANT_DEMO_HOME": home,
            "ORVANT_HOME": home,  # for the registry tool of the checks; the script sets it the same
            "XDG_RUNTIME_DIR": runtime,
            "XDG_CONFIG_HOME": os.path.join(folder, "config"),
            "XDG_DATA_HOME": os.path.join(folder, "data"),
            "TMPDIR": temporary,
            "QT_QPA_PLATFORM": "offscreen",
            "DBUS_SESSION_BUS_ADDRESS": "disabled:",
        })
        suppressions = os.path.join(os.path.dirname(os.path.abspath(__file__)), "lsan.supp")
        env["LSAN_OPTIONS"] = ":".join(filter(None, [env.get("LSAN_OPTIONS"), "suppressions=" + suppressions]))
        prefix = private_network_prefix()

        for index in range(1, RUNS + 1):
            run_once(args, env, folder, index, prefix)
            check_device_path(home, index)
        with open(os.path.join(home, "demo.log"), "rb") as f:
            log = f.read()
        if PORT_REFUSED in log or DEVICE_ANSWERED not in log:
            raise Failure("the demo's port did not reach the device through the copy's path")

        entries = recent_list(args, env)
        if len(entries) != 1:
            raise Failure(f"after {RUNS} runs the recent-file list holds {entries}, not one demo entry")
        if not os.path.isfile(entries[0]):
            raise Failure(f"the recent-file list's demo entry {entries[0]} does not exist")
        if os.listdir(temporary):
            raise Failure(f"the runs left {os.listdir(temporary)} in the temporary folder")
        print(f"PASS: one recent entry after {RUNS} runs: {entries[0]}")
        return 0
    except (Failure, Interrupted) as failure:
        print(f"FAIL: {failure}", file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
