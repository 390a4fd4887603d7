#!/usr/bin/env python3
"""The program's speed figures on the demo station, in a real X server (run under xvfb-run).

It sets the demo station up as the end-to-end check does (the simulated device on a
pseudo-terminal, a private data folder, the log file chosen beforehand) and starts halvrun
with ORVANT_SPEED_TRACE, so that the program itself notes, in milliseconds since its
process started: its first screen paint, the first polled value shown, the start and end
of the station's close, and its event loop's longest gap while the station polls.

  - Start-up: RUNS short runs (the station closes at its first screen paint), each paired
    with a run of the bare Qt program that ends on its first paint (the yardstick); the
    medians and their ratio are printed.
  - Polling: one run of SECONDS seconds gives the first value shown, the longest gap of the
    event loop and the close.

Prints the figures; exits 1 when a target is missed (first screen or close over 1 s, a gap
over 100 ms) and with --check, 77 when the programs are not built, else 0.
"""

import argparse
import os
import statistics
import subprocess
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import halvrun_e2e as e2e  # noqa: E402

FIRST_SCREEN_TARGET_MS = 1000.0
CLOSE_TARGET_MS = 1000.0
GAP_TARGET_MS = 100.0
RUN_BOUND = 60.0  # beyond the asked seconds, for one run to end


def read_figures(path):
    figures = {}
    try:
        with open(path) as f:
            for line in f:
                name, value = line.split()
                figures[name] = float(value)
    except FileNotFoundError:
        pass
    return figures


def traced_run(run, seconds, name):
    trace = os.path.join(run.folder, name + ".trace")
    env = dict(run.env)
    env.update({"ORVANT_SPEED_TRACE": trace, "ORVANT_SPEED_TRACE_SECONDS": str(seconds)})
    with run.output(name + ".out") as out, run.output(name + ".err") as err:
        program = subprocess.Popen([run.args.halvrun, run.station], cwd=run.folder, env=env, stdout=out, stderr=err)
    try:
        program.wait(seconds + RUN_BOUND)
    except subprocess.TimeoutExpired:
        program.kill()
        program.wait()
        raise e2e.Failure(f"{name}: halvrun did not end within {seconds + RUN_BOUND:.0f} s")
    figures = read_figures(trace)
    if "first-screen-paint" not in figures:
        raise e2e.Failure(f"{name}: no screen was painted (exit code {program.returncode})")
    return figures


def anchor_run(run, index):
    out = os.path.join(run.folder, f"anchor{index}.trace")
    subprocess.run([run.args.anchor, out], cwd=run.folder, env=run.env, timeout=RUN_BOUND, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return read_figures(out)["first-paint"]


def measure(args):
    run = e2e.Run(args)
    try:
        port = run.start_simulator()
        e2e.station_with_port(args.station, run.station, port)
        e2e.run_tool([args.registry, "set", e2e.PROGRAM_KEY, "LogFile", "string", run.log_path], run.env)

        # A warm-up of each, not counted: the files the programs load come into the cache.
        traced_run(run, 0, "warmup")
        anchor_run(run, 0)
        starts, anchors = [], []
        for i in range(args.runs):
            starts.append(traced_run(run, 0, f"start{i}")["first-screen-paint"])
            anchors.append(anchor_run(run, i + 1))
        ratios = [s / a for s, a in zip(starts, anchors)]
        polling = traced_run(run, args.seconds, "polling")
    finally:
        run.stop()

    start = statistics.median(starts)
    anchor = statistics.median(anchors)
    print(f"first screen painted: median {start:.1f} ms (min {min(starts):.1f}, max {max(starts):.1f})")
    print(f"bare Qt first paint:  median {anchor:.1f} ms (min {min(anchors):.1f}, max {max(anchors):.1f})")
    print(f"ratio pair by pair:   median {statistics.median(ratios):.2f} "
          f"(min {min(ratios):.2f}, max {max(ratios):.2f}), {args.runs} pairs")
    print(f"{args.seconds} s of polling:")
    for name in ("first-screen-paint", "first-value-shown", "close-start", "close-end", "longest-loop-gap"):
        if name in polling:
            print(f"  {name:20} {polling[name]:.1f} ms")
    close = polling.get("close-end", 0) - polling.get("close-start", 0)
    gap = polling.get("longest-loop-gap", float("inf"))
    print(f"  close took           {close:.1f} ms")
    missed = []
    if start > FIRST_SCREEN_TARGET_MS:
        missed.append(f"first screen {start:.0f} ms > {FIRST_SCREEN_TARGET_MS:.0f}")
    if close > CLOSE_TARGET_MS:
        missed.append(f"close {close:.0f} ms > {CLOSE_TARGET_MS:.0f}")
    if gap > GAP_TARGET_MS:
        missed.append(f"event loop gap {gap:.0f} ms > {GAP_TARGET_MS:.0f}")
    if "first-value-shown" not in polling:
        missed.append("no polled value was shown")
    shutil.rmtree(run.folder, ignore_errors=True)
    return missed


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--halvrun", required=True)
    parser.add_argument("--anchor", required=True)
    parser.add_argument("--simdevice", required=True)
    parser.add_argument("--registry", required=True)
    parser.add_argument("--station", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--seconds", type=int, default=60)
    parser.add_argument("--check", action="store_true", help="exit 1 when a target is missed")
    args = parser.parse_args()
    for name in ("halvrun", "anchor", "simdevice", "registry", "station", "sim"):
        setattr(args, name, os.path.abspath(getattr(args, name)))
    for program in (args.halvrun, args.anchor, args.simdevice, args.registry):
        if not os.access(program, os.X_OK):
            print(f"{program} is not built: skipped")
            return e2e.SKIP
    if not os.environ.get("DISPLAY"):
        print("no X display (run under xvfb-run)", file=sys.stderr)
        return 1
    try:
        missed = measure(args)
    except e2e.Failure as e:
        print(f"FAILED: {e}", file=sys.stderr)
        return 1
    for m in missed:
        print(f"target missed: {m}")
    return 1 if missed and args.check else 0


if __name__ == "__main__":
    sys.exit(main())
