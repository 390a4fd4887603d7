#!/usr/bin/env python3
"""xquery's answers against the tools they stand for, on windows of every kind the tests meet.

Starts a private Xvfb (in namespaces of its own, as the other scripts), makes a tree of
windows there through libxcb (framed and unframed, mapped and not, with and without each
property, nested under a frame), and checks that xquery gives what xdotool search,
getwindowname and getwindowgeometry, xprop and xwininfo print for each, a window that is gone
included; then ends the server and checks that every question fails as a tool does, without
ending this process.

Exits 77 (CTest's skip) without Xvfb, xdotool, xprop or xwininfo.
"""

import argparse
import ctypes
import os
import re
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xquery  # noqa: E402
from halvrun_e2e import SKIP, Failure, end_process, run_tool, start_x_server  # noqa: E402
from isolation import isolate  # noqa: E402

# Window classes and value masks of CreateWindow, and ChangeProperty's mode.
COPY_FROM_PARENT = 0
INPUT_OUTPUT = 1
CW_OVERRIDE_REDIRECT = 0x200
PROP_MODE_REPLACE = 0
FORMAT_8 = 8

PID = 4242
OTHER_PID = 4243

# The windows: name, parent (None: the root), place (x, y, width, height, border), mapped,
# override-redirect, and properties (name, type, format, value).
WINDOWS = [
    ("both names", None, (10, 20, 300, 200, 3), True, False,
     [("_NET_WM_NAME", "UTF8_STRING", 8, "Ünïcode — title".encode()), ("WM_NAME", "STRING", 8, b"latin"),
      ("_NET_WM_PID", "CARDINAL", 32, PID), ("WM_CLIENT_LEADER", "WINDOW", 32, "both names")]),
    ("WM_NAME only, spaced", None, (40, 60, 120, 80, 0), True, True,
     [("WM_NAME", "STRING", 8, b"  spaced out \n"), ("_NET_WM_PID", "CARDINAL", 32, PID)]),
    ("empty _NET_WM_NAME", None, (0, 0, 50, 50, 0), True, False,
     [("_NET_WM_NAME", "UTF8_STRING", 8, b""), ("WM_NAME", "STRING", 8, b"fallback"),
      ("_NET_WM_PID", "CARDINAL", 32, PID)]),
    ("no name", None, (5, 5, 30, 30, 1), True, False, [("_NET_WM_PID", "CARDINAL", 32, PID)]),
    ("NUL in name", None, (6, 6, 30, 30, 0), True, False,
     [("_NET_WM_NAME", "UTF8_STRING", 8, b"before\0after"), ("_NET_WM_PID", "CARDINAL", 32, PID)]),
    ("unmapped", None, (0, 0, 60, 60, 0), False, False,
     [("WM_NAME", "STRING", 8, b"hidden"), ("_NET_WM_PID", "CARDINAL", 32, PID)]),
    ("under unmapped", "unmapped", (1, 1, 10, 10, 0), True, False, [("_NET_WM_PID", "CARDINAL", 32, PID)]),
    ("other process", None, (0, 0, 70, 70, 0), True, False,
     [("WM_NAME", "STRING", 8, b"theirs"), ("_NET_WM_PID", "CARDINAL", 32, OTHER_PID)]),
    ("frame", None, (100, 50, 400, 300, 2), True, False, [("WM_NAME", "STRING", 8, b"a frame")]),
    ("framed", "frame", (5, 7, 380, 280, 1), True, False,
     [("_NET_WM_NAME", "UTF8_STRING", 8, b"in a frame"), ("_NET_WM_PID", "CARDINAL", 32, PID),
      ("WM_CLIENT_LEADER", "WINDOW", 32, "both names")]),
    ("nested", "framed", (11, 13, 40, 30, 0), True, False, [("_NET_WM_PID", "CARDINAL", 32, PID)]),
    ("splash", None, (8, 9, 20, 20, 0), True, False,
     [("_NET_WM_WINDOW_TYPE", "ATOM", 32, "_NET_WM_WINDOW_TYPE_SPLASH"), ("_NET_WM_PID", "CARDINAL", 32, PID)]),
    ("dialog", None, (9, 8, 20, 20, 0), True, False,
     [("_NET_WM_WINDOW_TYPE", "ATOM", 32, "_NET_WM_WINDOW_TYPE_DIALOG"), ("_NET_WM_PID", "CARDINAL", 32, PID)]),
    ("leader of another type", None, (2, 3, 20, 20, 0), True, False,
     [("WM_CLIENT_LEADER", "CARDINAL", 32, 77), ("_NET_WM_PID", "CARDINAL", 32, PID)]),
]


def make_windows():
    """Makes the windows on $DISPLAY; their ids by name, and one that was made and destroyed.
    The connection stays open (the windows go with it), and is given back."""
    lib = xquery._library()
    lib.xcb_generate_id.restype = ctypes.c_uint32
    lib.xcb_generate_id.argtypes = [ctypes.c_void_p]
    lib.xcb_create_window.restype = xquery.Cookie
    lib.xcb_create_window.argtypes = [ctypes.c_void_p, ctypes.c_uint8, ctypes.c_uint32, ctypes.c_uint32,
                                      ctypes.c_int16, ctypes.c_int16, ctypes.c_uint16, ctypes.c_uint16,
                                      ctypes.c_uint16, ctypes.c_uint16, ctypes.c_uint32, ctypes.c_uint32,
                                      ctypes.c_void_p]
    lib.xcb_change_property.restype = xquery.Cookie
    lib.xcb_change_property.argtypes = [ctypes.c_void_p, ctypes.c_uint8, ctypes.c_uint32, ctypes.c_uint32,
                                        ctypes.c_uint32, ctypes.c_uint8, ctypes.c_uint32, ctypes.c_void_p]
    for name in ("xcb_map_window", "xcb_destroy_window"):
        getattr(lib, name).restype = xquery.Cookie
        getattr(lib, name).argtypes = [ctypes.c_void_p, ctypes.c_uint32]
    screen = ctypes.c_int(0)
    handle = lib.xcb_connect(os.environ["DISPLAY"].encode(), ctypes.byref(screen))
    if lib.xcb_connection_has_error(handle):
        raise Failure("cannot reach the X server to make the windows")
    x = xquery.Connection(lib, handle, screen.value)
    root = x.root()

    def atom(name):
        return x.answer(x.ask("intern_atom", 0, len(name), name.encode())).atom

    ids = {name: lib.xcb_generate_id(handle) for name, *_ in WINDOWS}
    for name, parent, (left, top, width, height, border), mapped, override, properties in WINDOWS:
        redirect = ctypes.c_uint32(1)
        lib.xcb_create_window(handle, COPY_FROM_PARENT, ids[name], ids[parent] if parent else root, left, top,
                              width, height, border, INPUT_OUTPUT, COPY_FROM_PARENT,
                              CW_OVERRIDE_REDIRECT if override else 0, ctypes.byref(redirect) if override else None)
        for prop, kind, size, value in properties:
            if size == FORMAT_8:
                data = value
            elif kind == "ATOM":
                data = atom(value).to_bytes(4, "little")
            else:
                data = (ids[value] if isinstance(value, str) else value).to_bytes(4, "little")
            lib.xcb_change_property(handle, PROP_MODE_REPLACE, ids[name], atom(prop), atom(kind), size,
                                    len(data) * FORMAT_8 // size, data)
        if mapped:
            lib.xcb_map_window(handle, ids[name])
    gone = lib.xcb_generate_id(handle)
    lib.xcb_create_window(handle, COPY_FROM_PARENT, gone, root, 0, 0, 10, 10, 0, INPUT_OUTPUT, COPY_FROM_PARENT, 0,
                          None)
    lib.xcb_destroy_window(handle, gone)
    # A round trip: the server has done all of the above once it answers.
    if x.children(root) is None:
        raise Failure("the X server did not answer")
    return x, ids, gone


def tools_say(window):
    """What the tools print about the window, read as the tests read it before xquery."""
    name = run_tool(["xdotool", "getwindowname", str(window)], check=False).stdout.strip()
    out = run_tool(["xprop", "-id", str(window), "WM_CLIENT_LEADER"], check=False).stdout
    m = re.search(r"window id # (0x[0-9a-fA-F]+)", out)
    leader = int(m.group(1), 16) if m else None
    info = run_tool(["xwininfo", "-id", str(window)], check=False).stdout
    override = "Override Redirect State: yes" in info
    shell = run_tool(["xdotool", "getwindowgeometry", "--shell", str(window)], check=False)
    values = dict(line.split("=", 1) for line in shell.stdout.split() if "=" in line)
    geometry = tuple(int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT")) if shell.returncode == 0 and values \
        else None
    types = run_tool(["xprop", "-id", str(window), "_NET_WM_WINDOW_TYPE"], check=False).stdout
    splash = re.search(r"\b_NET_WM_WINDOW_TYPE_SPLASH\b", types) is not None
    return name, leader, override, geometry, splash


def xquery_says(window):
    return (xquery.window_name(window), xquery.client_leader(window), xquery.override_redirect(window),
            xquery.window_geometry(window), xquery.splash(window))


def check(xvfb):
    log = open(os.devnull, "w")
    server, os.environ["DISPLAY"] = start_x_server(xvfb, log)
    faults = []
    try:
        x, ids, gone = make_windows()
        names = {w: name for name, w in ids.items()}
        searched = [int(w) for w in run_tool(["xdotool", "search", "--onlyvisible", "--pid", str(PID)],
                                             check=False).stdout.split()]
        found = xquery.visible_windows(PID)
        print(f"visible windows of {PID}: {[names.get(w, w) for w in found]}")
        if found != searched:
            faults.append(f"visible windows: xquery {[names.get(w, w) for w in found]}, "
                          f"xdotool {[names.get(w, w) for w in searched]}")
        for name, window in list(ids.items()) + [("gone", gone)]:
            ours, theirs = xquery_says(window), tools_say(window)
            print(f"{name}: {ours}")
            if ours != theirs:
                faults.append(f"{name}: xquery {ours}, the tools {theirs}")
        # The server ends under the questions: each fails as a tool does, and this process goes on.
        end_process(server)
        ended = [(xquery.visible_windows(PID), *xquery_says(ids["both names"]))]
        if ended != [([], "", None, False, None, False)]:
            faults.append(f"with the server ended: {ended}")
        xquery._library().xcb_disconnect(x.handle)
    finally:
        end_process(server)
        log.close()
    if faults:
        raise Failure("\n  ".join(["xquery differs from the tools:"] + faults))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--xvfb", default=shutil.which("Xvfb") or "")
    args = parser.parse_args()
    missing = [tool for tool in (args.xvfb or "Xvfb", "xdotool", "xprop", "xwininfo") if not shutil.which(tool)]
    if missing:
        print(f"no {', '.join(missing)}: skipped")
        return SKIP
    code = isolate()
    if code is not None:
        return code
    try:
        check(args.xvfb)
    except Failure as failure:
        print(f"FAILED: {failure}", file=sys.stderr)
        return 1
    print("xquery against the tools: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
