#!/usr/bin/env python3
"""halvrun opens the station file the user names, byte for byte, in a UTF-8 locale and in an
ISO 8859-1 one: named on its command line, and named to a later start, which hands it over to
the running one. The names: a Cyrillic one, one in an older system's ISO 8859-1 bytes (the
byte C5) and its UTF-8 twin, which reads alike, in a folder named outside ASCII. The file
opened is told by the store's recent list, which holds the opened path's bytes.

Runs halvrun on the off-screen platform (no X server needed), in namespaces of the test's own
(isolation.py). Each run has a data folder and a runtime folder of its own below a temporary
folder, and runs in a network namespace of its own where the system gives one (its station
server listens on a fixed port). Each run is told as it ends, and ends as soon as its outcome
is known. The ISO 8859-1 locale
is made with localedef in a folder of its own (LOCPATH); without it those runs are skipped, and
said so. Exits 77 (CTest's skip) when halvrun or the registry tool is not built.
"""

import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from halvrun_e2e import Failure, built_arguments, program_run, run_in_own_namespaces, run_tool  # noqa: E402
# end(program): SIGTERM ends the program, with status 0 (the other tests take it from here).
from halvrun_nodisplay_e2e import end_by_sigterm as end, environment as private_environment  # noqa: E402
from isolation import private_network_prefix  # noqa: E402

SKIP = 77
START_BOUND = 180.0     # an off-screen start under sanitizers on a busy machine, to its station open
HANDOVER_BOUND = 180.0  # a later start hands its file over and ends
POLL_SECONDS = 0.1

SETTINGS_KEY = "SOFTWARE\\Orvant Communications Inc.\\ORVANT\\Settings"
RECENT_KEY = "Software\\Orvant Communications inc.\\ORVANT\\Recent File List"
INSTANCE_SOCKET = "ORVANT.socket"
LATIN1_LOCALE = "en_US.ISO-8859-1"

FOLDER = "станции".encode()
NAMES = [
    ("Cyrillic", "насос.stn".encode()),
    ("C5 byte", b"\xc5sa.stn"),
    ("UTF-8 twin of the C5 byte", "Åsa.stn".encode()),
]


def make_latin1_locale(folder):
    """The ISO 8859-1 locale made in a folder of its own; None where localedef cannot make it."""
    localedef = shutil.which("localedef")
    if not localedef:
        return None
    os.makedirs(folder)
    run_tool([localedef, "-i", "en_US", "-f", "ISO-8859-1", os.path.join(folder, LATIN1_LOCALE)], check=False)
    # localedef may end with 1 for a mere warning: the locale's files decide.
    return folder if os.path.exists(os.path.join(folder, LATIN1_LOCALE, "LC_CTYPE")) else None


def environment(folder, name, locale):
    """A private environment for a run on the off-screen platform in the locale (its name, and
    its LOCPATH or None)."""
    locale_name, locale_path = locale
    env, home = private_environment(folder, name, {"LC_ALL": locale_name, "QT_QPA_PLATFORM": "offscreen"})
    for unset in ("LANG", "LANGUAGE", "LOCPATH"):
        env.pop(unset, None)
    if locale_path:
        env["LOCPATH"] = locale_path
    return env, home


def recent_first(registry, env):
    """The bytes of the store's first recent station, or None."""
    result = run_tool([registry, "--user", "get", RECENT_KEY, "File1"], env, check=False, text=False)
    return result.stdout[:-1] if result.returncode == 0 and result.stdout.endswith(b"\n") else None


def wait_until(what, bound, probe, program):
    deadline = time.monotonic() + bound
    while not probe():
        if program is not None and program.poll() is not None:
            raise Failure(f"halvrun ended with status {program.returncode} before {what}")
        if time.monotonic() > deadline:
            raise Failure(f"no {what} within {bound:.0f} s")
        time.sleep(POLL_SECONDS)


def hand_over(halvrun, name, cwd, env):
    """A later start naming the file: it must hand it over and end with status 0."""
    try:
        later = subprocess.run([halvrun, name], cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, timeout=HANDOVER_BOUND)
    except subprocess.TimeoutExpired:
        raise Failure(f"the later start did not end within {HANDOVER_BOUND:.0f} s")
    if later.returncode != 0:
        raise Failure(f"the later start ended with status {later.returncode}: {later.stderr.decode(errors='replace')}")


def first_opened(registry, env, program):
    """The bytes of the first station file the program opens: the recent list of a new data
    folder is empty until then."""
    opened = []

    def probe():
        opened[:] = [recent_first(registry, env)]
        return opened[0] is not None
    wait_until("station opened (the recent list stays empty)", START_BOUND, probe, program)
    return opened[0]


def run(args, prefix, env, home, files, arguments, handed_over, expected):
    """Starts halvrun in the station files' folder with the arguments; when handed_over is a
    name, a later start names it there once the first serves its channel. The store's recent
    list must then hold the expected path's bytes.

    The run is decided as soon as its outcome is known: when the recent list holds a path
    (the file opened, this one or another: the list of a new data folder is empty until a
    station opens), when the program ends, when the later start fails. Only a program that
    opens nothing at all is waited for to the bound."""
    with program_run(prefix + [args.halvrun] + arguments, os.path.join(home, "..", "stderr"), stacks_at_failure=True,
                     cwd=files, env=env) as program:
        if handed_over is not None:
            wait_until("single-instance channel", START_BOUND,
                       lambda: os.path.exists(os.path.join(home, INSTANCE_SOCKET)), program)
            hand_over(args.halvrun, handed_over, files, env)
        opened = first_opened(args.registry, env, program)
        if opened != expected:
            raise Failure(f"it opened another file: the recent list holds {opened!r}, not {expected!r}")
        end(program)


def program_arguments(description):
    """The built halvrun and registry tool, as absolute paths (the runs start in folders of
    their own); None, said, when either is not built."""
    return built_arguments(description, ("halvrun", "registry"))


def check_all_names(args, folder):
    """Every run of every name in every locale, in folder: the exit code."""
    prefix = private_network_prefix()
    files = os.path.join(os.fsencode(folder), FOLDER)
    os.makedirs(files)
    for index, (_, name) in enumerate(NAMES):
        with open(os.path.join(files, name), "w") as f:
            f.write(f"SCREEN Station{index}\nBOUNDS 0,0,10,10\nEND\n")
    locales = [("C.UTF-8", None)]
    latin1 = make_latin1_locale(os.path.join(folder, "locales"))
    if latin1:
        locales.append((LATIN1_LOCALE, latin1))
    else:
        print(f"SKIP: localedef is missing or could not make {LATIN1_LOCALE}: its runs are not made")
    failures = []
    runs = 0
    for locale in locales:
        for shown, name in NAMES:
            for way in ("command line", "hand-over"):
                runs += 1
                env, home = environment(folder, f"run-{runs}", locale)
                label = f"{locale[0]}, {way}, {shown}"
                arguments = ["-nologo"] + ([name] if way == "command line" else [])
                handed_over = name if way == "hand-over" else None
                began = time.monotonic()
                try:
                    run_tool([args.registry, "set", SETTINGS_KEY, "LogFile", "string",
                              os.path.join(home, "events.log")], env)
                    run(args, prefix, env, home, files, arguments, handed_over, os.path.join(files, name))
                    print(f"{label}: opened as named ({time.monotonic() - began:.1f} s)", flush=True)
                except Failure as failure:
                    # Told at once: a run that fails must be named even if a later one outlasts
                    # the test's time.
                    failures.append(label)
                    print(f"FAIL: {label} ({time.monotonic() - began:.1f} s): {failure}", file=sys.stderr,
                          flush=True)
    if failures:
        print(f"{len(failures)} of {runs} runs failed: {'; '.join(failures)}", file=sys.stderr)
        return 1
    print(f"PASS: {runs} runs opened the file named, in {len(locales)} locales")
    return 0


def main():
    args = program_arguments(__doc__)
    if args is None:
        return SKIP
    return run_in_own_namespaces("orvant-names-", lambda folder: check_all_names(args, folder))


if __name__ == "__main__":
    sys.exit(main())
