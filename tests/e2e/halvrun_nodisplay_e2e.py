#!/usr/bin/env python3
"""halvrun started with no display to show its windows on says so on its standard error output
and ends with a failure status, rather than let its windowing toolkit abort with advice to
reinstall it: with nothing set, with an X display or a Wayland display named that cannot be
reached, and with the X platform asked for by name. A platform of another kind (the off-screen
one, named in QT_QPA_PLATFORM or by -platform) still starts the program without a display: it
serves its single-instance channel, and a SIGTERM ends it with status 0.

The test runs in namespaces of its own where the system gives them (isolation.py), where no
X server is: the display named that no server serves is :0, which outside them the machine's
own display or another test's server may have. Each run has a data folder and a runtime
folder of its own below a temporary folder, and runs in a network namespace of its own (its
station server listens on a fixed port). Exits 77 (CTest's skip) when halvrun is not built.
"""

import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from halvrun_e2e import (Failure, built_arguments, private_env, program_run, run_in_own_namespaces,  # noqa: E402
                         wait_sigterm_end)
from isolation import isolated, private_network_prefix  # noqa: E402

SKIP = 77
REFUSAL_BOUND = 60.0    # a refusal comes before the toolkit starts: seconds even under sanitizers on a busy machine
START_BOUND = 180.0     # an off-screen start, as far as its single-instance channel
END_BOUND = 120.0       # its end after SIGTERM
POLL_SECONDS = 0.1
FAILURE_STATUS = 1
TOOLKITS_ADVICE = "Reinstalling the application"
NO_DISPLAY_SET = "halvrun: No display is set"


# The display that X servers take first, and a machine's own display has.
FIRST_X_DISPLAY = ":0"
# What names a display or a platform: taken out of every run's environment before its settings.
NO_DISPLAY_SETTINGS = ("DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE")


def free_x_display():
    """An X display number that no server serves. In the test's own namespaces none serves
    any, so it names the one most likely to be served outside them: a program that reached
    out would find it. Outside them, one with no socket in the file system nor in the abstract
    namespace, and no lock file."""
    if isolated():
        return FIRST_X_DISPLAY
    try:
        with open("/proc/net/unix") as f:
            listening = f.read()
    except OSError:
        listening = ""
    for number in range(32100, 32200):
        socket = f"/tmp/.X11-unix/X{number}"
        if not os.path.exists(socket) and not os.path.exists(f"/tmp/.X{number}-lock") and socket not in listening:
            return f":{number}"
    raise Failure("no free X display number found")


def environment(folder, name, settings):
    """A private environment for a run: no display, no platform chosen, then the run's settings."""
    env = private_env(os.path.join(folder, name), settings, unset=NO_DISPLAY_SETTINGS)
    return env, env["ORVANT_HOME"]


def refused(halvrun, prefix, env, told):
    """Runs halvrun, which must end at once with the failure status and say `told`."""
    try:
        result = subprocess.run(prefix + [halvrun], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, timeout=REFUSAL_BOUND)
    except subprocess.TimeoutExpired:
        raise Failure(f"it did not end within {REFUSAL_BOUND:.0f} s")
    errors = result.stderr.decode(errors="replace")
    if result.returncode != FAILURE_STATUS:
        raise Failure(f"it ended with status {result.returncode}, not {FAILURE_STATUS}; it said:\n{errors}")
    if told not in errors:
        raise Failure(f"it did not say \"{told}\"; it said:\n{errors}")
    if TOOLKITS_ADVICE in errors:
        raise Failure(f"the toolkit's advice came all the same:\n{errors}")


def end_by_sigterm(program):
    """Sends SIGTERM to the program, which must end with status 0."""
    program.send_signal(signal.SIGTERM)
    wait_sigterm_end(program, END_BOUND)


def started(halvrun, prefix, env, home, arguments):
    """Runs halvrun until its single-instance channel is there, then ends it with SIGTERM: it
    must end with status 0."""
    with program_run(prefix + [halvrun] + arguments, os.path.join(home, "..", "stderr"), stacks_at_failure=True,
                     env=env) as program:
        channel = os.path.join(home, "ORVANT.socket")
        deadline = time.monotonic() + START_BOUND
        while not os.path.exists(channel):
            if program.poll() is not None:
                raise Failure(f"it ended with status {program.returncode} before it served its channel")
            if time.monotonic() > deadline:
                raise Failure(f"no single-instance channel within {START_BOUND:.0f} s")
            time.sleep(POLL_SECONDS)
        end_by_sigterm(program)


def check_all_starts(args, folder):
    """The refusals and the off-screen starts, in folder: the exit code."""
    prefix = private_network_prefix()
    x_display = free_x_display()
    refusals = [
        ("nothing set", {}, NO_DISPLAY_SET),
        ("an X display no server serves", {"DISPLAY": x_display},
         f"halvrun: The display {x_display} cannot be reached"),
        ("a Wayland display with no socket", {"WAYLAND_DISPLAY": "wayland-orvant-none"},
         "halvrun: The display wayland-orvant-none cannot be reached"),
        ("a Wayland session with no socket", {"XDG_SESSION_TYPE": "wayland"},
         "halvrun: The display wayland-0 cannot be reached"),
        ("the X platform by name, no display set", {"QT_QPA_PLATFORM": "xcb"}, NO_DISPLAY_SET),
    ]
    failures = []
    for index, (name, settings, told) in enumerate(refusals):
        env, _ = environment(folder, f"refused-{index}", settings)
        try:
            refused(args.halvrun, prefix, env, told)
        except Failure as failure:
            failures.append(f"{name}: {failure}")
    starts = [
        ("the off-screen platform in QT_QPA_PLATFORM", {"QT_QPA_PLATFORM": "offscreen"}, []),
        ("the off-screen platform by -platform", {}, ["-platform", "offscreen"]),
    ]
    for index, (name, settings, arguments) in enumerate(starts):
        env, home = environment(folder, f"started-{index}", settings)
        try:
            started(args.halvrun, prefix, env, home, arguments)
        except Failure as failure:
            failures.append(f"{name}: {failure}")
    if failures:
        for failure in failures:
            print(f"FAIL: {failure}", file=sys.stderr)
        return 1
    print(f"PASS: {len(refusals)} refusals told, {len(starts)} off-screen starts ended by SIGTERM")
    return 0


def main():
    args = built_arguments(__doc__, ("halvrun",))
    if args is None:
        return SKIP
    # No X server reaches the test's own namespaces: "none it can reach" holds whatever the
    # machine runs.
    return run_in_own_namespaces("orvant-nodisplay-", lambda folder: check_all_starts(args, folder))


if __name__ == "__main__":
    sys.exit(main())
