"""What the tests ask the X server about windows, asked in this process through libxcb.

The walk of the menus asks thousands of such questions; a tool process for each (xdotool,
xprop, xwininfo) cost most of its time on a small machine. The answers mean what those
tools print, and fail as they fail: no windows, an empty name, no leader.

libxcb rather than Xlib: Xlib ends the whole process when its server goes away, and some
tests end their X server while they poll. A connection of libxcb whose server has gone only
gives no replies. Each question connects to the display $DISPLAY names at that moment and
disconnects after it: some tests start a server again under the same display number.
"""

import contextlib
import ctypes
import locale
import os

# Atoms every X server predefines (the core protocol's own numbers).
ATOM_NONE = 0
ATOM_ATOM = 4
ATOM_CARDINAL = 6
ATOM_WINDOW = 33
ATOM_WM_NAME = 39
# xcb_get_property's type that takes a property of whatever type it has.
ANY_PROPERTY_TYPE = 0
# A property's whole value: the length is counted in 32-bit units, and the server gives what there is.
WHOLE_PROPERTY = 0xFFFFFFFF
FORMAT_32 = 32
# xcb_get_window_attributes' map_state of a window that is mapped, its ancestors too.
MAP_STATE_VIEWABLE = 2
ONLY_IF_EXISTS = 1


class Cookie(ctypes.Structure):
    _fields_ = [("sequence", ctypes.c_uint)]


class ScreenIterator(ctypes.Structure):
    # Each screen's first field is its root window.
    _fields_ = [("data", ctypes.POINTER(ctypes.c_uint32)), ("rem", ctypes.c_int), ("index", ctypes.c_int)]


class InternAtomReply(ctypes.Structure):
    _fields_ = [("response_type", ctypes.c_uint8), ("pad0", ctypes.c_uint8), ("sequence", ctypes.c_uint16),
                ("length", ctypes.c_uint32), ("atom", ctypes.c_uint32)]


class QueryTreeReply(ctypes.Structure):
    _fields_ = [("response_type", ctypes.c_uint8), ("pad0", ctypes.c_uint8), ("sequence", ctypes.c_uint16),
                ("length", ctypes.c_uint32), ("root", ctypes.c_uint32), ("parent", ctypes.c_uint32),
                ("children_len", ctypes.c_uint16), ("pad1", ctypes.c_uint8 * 14)]


class WindowAttributesReply(ctypes.Structure):
    _fields_ = [("response_type", ctypes.c_uint8), ("backing_store", ctypes.c_uint8), ("sequence", ctypes.c_uint16),
                ("length", ctypes.c_uint32), ("visual", ctypes.c_uint32), ("klass", ctypes.c_uint16),
                ("bit_gravity", ctypes.c_uint8), ("win_gravity", ctypes.c_uint8), ("backing_planes", ctypes.c_uint32),
                ("backing_pixel", ctypes.c_uint32), ("save_under", ctypes.c_uint8),
                ("map_is_installed", ctypes.c_uint8), ("map_state", ctypes.c_uint8),
                ("override_redirect", ctypes.c_uint8), ("colormap", ctypes.c_uint32),
                ("all_event_masks", ctypes.c_uint32), ("your_event_mask", ctypes.c_uint32),
                ("do_not_propagate_mask", ctypes.c_uint16), ("pad0", ctypes.c_uint8 * 2)]


class PropertyReply(ctypes.Structure):
    _fields_ = [("response_type", ctypes.c_uint8), ("format", ctypes.c_uint8), ("sequence", ctypes.c_uint16),
                ("length", ctypes.c_uint32), ("type", ctypes.c_uint32), ("bytes_after", ctypes.c_uint32),
                ("value_len", ctypes.c_uint32), ("pad0", ctypes.c_uint8 * 12)]


class GeometryReply(ctypes.Structure):
    _fields_ = [("response_type", ctypes.c_uint8), ("depth", ctypes.c_uint8), ("sequence", ctypes.c_uint16),
                ("length", ctypes.c_uint32), ("root", ctypes.c_uint32), ("x", ctypes.c_int16), ("y", ctypes.c_int16),
                ("width", ctypes.c_uint16), ("height", ctypes.c_uint16), ("border_width", ctypes.c_uint16),
                ("pad0", ctypes.c_uint8 * 2)]


class TranslateReply(ctypes.Structure):
    _fields_ = [("response_type", ctypes.c_uint8), ("same_screen", ctypes.c_uint8), ("sequence", ctypes.c_uint16),
                ("length", ctypes.c_uint32), ("child", ctypes.c_uint32), ("dst_x", ctypes.c_int16),
                ("dst_y", ctypes.c_int16)]


_xcb = None
_libc = ctypes.CDLL(None)
_libc.free.argtypes = [ctypes.c_void_p]


def _library():
    """libxcb with the signatures used here, loaded at the first question."""
    global _xcb
    if _xcb is None:
        lib = ctypes.CDLL("libxcb.so.1")
        connection = ctypes.c_void_p
        lib.xcb_connect.restype = connection
        lib.xcb_connect.argtypes = [ctypes.c_char_p, ctypes.POINTER(ctypes.c_int)]
        lib.xcb_connection_has_error.argtypes = [connection]
        lib.xcb_disconnect.argtypes = [connection]
        lib.xcb_get_setup.restype = ctypes.c_void_p
        lib.xcb_get_setup.argtypes = [connection]
        lib.xcb_setup_roots_iterator.restype = ScreenIterator
        lib.xcb_setup_roots_iterator.argtypes = [ctypes.c_void_p]
        lib.xcb_screen_next.argtypes = [ctypes.POINTER(ScreenIterator)]
        requests = {
            "intern_atom": ([ctypes.c_uint8, ctypes.c_uint16, ctypes.c_char_p], InternAtomReply),
            "query_tree": ([ctypes.c_uint32], QueryTreeReply),
            "get_window_attributes": ([ctypes.c_uint32], WindowAttributesReply),
            "get_property": ([ctypes.c_uint8, ctypes.c_uint32, ctypes.c_uint32, ctypes.c_uint32, ctypes.c_uint32,
                              ctypes.c_uint32], PropertyReply),
            "get_geometry": ([ctypes.c_uint32], GeometryReply),
            "translate_coordinates": ([ctypes.c_uint32, ctypes.c_uint32, ctypes.c_int16, ctypes.c_int16],
                                      TranslateReply),
        }
        for name, (arguments, reply) in requests.items():
            request = getattr(lib, "xcb_" + name)
            request.restype = Cookie
            request.argtypes = [connection] + arguments
            answer = getattr(lib, f"xcb_{name}_reply")
            answer.restype = ctypes.POINTER(reply)
            answer.argtypes = [connection, Cookie, ctypes.POINTER(ctypes.c_void_p)]
        lib.xcb_query_tree_children.restype = ctypes.POINTER(ctypes.c_uint32)
        lib.xcb_query_tree_children.argtypes = [ctypes.POINTER(QueryTreeReply)]
        lib.xcb_get_property_value.restype = ctypes.c_void_p
        lib.xcb_get_property_value.argtypes = [ctypes.POINTER(PropertyReply)]
        lib.xcb_get_property_value_length.argtypes = [ctypes.POINTER(PropertyReply)]
        _xcb = lib
    return _xcb


class Connection:
    """One conversation with the display's server. A request is sent at once and gives a
    cookie; answer() waits for its reply, copied out, or None for an error (a window that is
    gone) or a server that is not there."""

    def __init__(self, lib, handle, screen):
        self.lib, self.handle, self.screen = lib, handle, screen

    def ask(self, request, *arguments):
        return request, getattr(self.lib, "xcb_" + request)(self.handle, *arguments)

    def answer(self, asked, extract=None):
        """The reply's fields (a copy), or what extract(reply) takes from it while it is held;
        the reply and any error are freed."""
        request, cookie = asked
        error = ctypes.c_void_p()
        reply = getattr(self.lib, f"xcb_{request}_reply")(self.handle, cookie, ctypes.byref(error))
        if error.value:
            _libc.free(error.value)
        if not reply:
            return None
        try:
            return extract(reply) if extract else type(reply.contents).from_buffer_copy(reply.contents)
        finally:
            _libc.free(ctypes.cast(reply, ctypes.c_void_p))

    def root(self):
        iterator = self.lib.xcb_setup_roots_iterator(self.lib.xcb_get_setup(self.handle))
        for _ in range(self.screen):
            self.lib.xcb_screen_next(ctypes.byref(iterator))
        return iterator.data[0] if iterator.rem > 0 else None

    def atom(self, name):
        """The atom of that name, or ATOM_NONE when the server has never heard of it (then no
        window has such a property)."""
        reply = self.answer(self.ask("intern_atom", ONLY_IF_EXISTS, len(name), name.encode()))
        return reply.atom if reply else ATOM_NONE

    def ask_property(self, window, atom, kind):
        return self.ask("get_property", 0, window, atom, kind, 0, WHOLE_PROPERTY)

    def property_value(self, asked):
        """(format, type, value bytes) of a property asked for, or None: no such window. A
        property the window does not have has format 0 and no bytes."""
        def take(reply):
            length = self.lib.xcb_get_property_value_length(reply)
            data = ctypes.string_at(self.lib.xcb_get_property_value(reply), length) if length > 0 else b""
            return reply.contents.format, reply.contents.type, data
        return self.answer(asked, take)

    def children(self, window):
        """The window's children from the bottom of its stack to the top, or None: it is gone."""
        return self.answer(self.ask("query_tree", window), lambda reply: list(
            self.lib.xcb_query_tree_children(reply)[:reply.contents.children_len]))


@contextlib.contextmanager
def connection():
    """A connection to the display $DISPLAY names now, or None when there is none to reach."""
    lib = _library()
    screen = ctypes.c_int(0)
    display = os.environ.get("DISPLAY")
    handle = lib.xcb_connect(display.encode() if display else None, ctypes.byref(screen))
    try:
        yield None if lib.xcb_connection_has_error(handle) else Connection(lib, handle, screen.value)
    finally:
        # Also for a connection that failed: xcb_connect always gives one to free.
        lib.xcb_disconnect(handle)


def _card32(value):
    """The first item of a format-32 value."""
    return int.from_bytes(value[:4], "little") if len(value) >= 4 else None


def visible_windows(pid):
    """What `xdotool search --onlyvisible --pid pid` lists: the windows below the root, at any
    depth, whose _NET_WM_PID (of whatever type, as xdotool reads it) is pid and that are
    viewable, in xdotool's order: a window's matching children from the bottom of its stack
    up, then the same below each child in turn. A window that goes as the walk meets it is
    left out; no server gives no windows."""
    found = []
    with connection() as x:
        if x is None:
            return found
        root, pid_atom = x.root(), x.atom("_NET_WM_PID")
        if root is None or pid_atom == ATOM_NONE:
            return found

        def walk(parent):
            children = x.children(parent)
            if not children:
                return
            asked = [(x.ask("get_window_attributes", w), x.ask_property(w, pid_atom, ANY_PROPERTY_TYPE))
                     for w in children]
            for window, (attributes, owner) in zip(children, asked):
                state = x.answer(attributes)
                value = x.property_value(owner)
                if state and value and state.map_state == MAP_STATE_VIEWABLE and value[0] == FORMAT_32 and \
                        _card32(value[2]) == pid:
                    found.append(window)
            for window in children:
                walk(window)
        walk(root)
    return found


def client_leader(window):
    """The window's WM_CLIENT_LEADER (a window, format 32), or None: none, or no window."""
    with connection() as x:
        if x is None:
            return None
        atom = x.atom("WM_CLIENT_LEADER")
        value = x.property_value(x.ask_property(window, atom, ATOM_WINDOW)) if atom != ATOM_NONE else None
        if not value or value[0] != FORMAT_32 or value[1] != ATOM_WINDOW:
            return None
        return _card32(value[2])


def window_name(window):
    """What `xdotool getwindowname` prints, as the tests read its output: the window's
    _NET_WM_NAME, or its WM_NAME when that is missing or empty (each of whatever type), up to
    a first NUL byte (xdotool prints it as a C string), in the locale's encoding and without
    the white space around it. "" for a window without either, a window that is gone, or no
    server."""
    with connection() as x:
        if x is None:
            return ""
        net_name = x.atom("_NET_WM_NAME")
        for atom in (net_name, ATOM_WM_NAME):
            if atom == ATOM_NONE:
                continue
            value = x.property_value(x.ask_property(window, atom, ANY_PROPERTY_TYPE))
            if value is None:
                return ""
            if value[2]:
                text = value[2].split(b"\0", 1)[0]
                return text.decode(locale.getpreferredencoding(False), errors="replace").strip()
        return ""


def override_redirect(window):
    """Whether the window bypasses any window manager (menus and tool tips do); False for a
    window that is gone, or no server."""
    with connection() as x:
        reply = x.answer(x.ask("get_window_attributes", window)) if x else None
        return bool(reply and reply.override_redirect)


def splash(window):
    """Whether the window says it is a splash screen (_NET_WM_WINDOW_TYPE_SPLASH among its
    _NET_WM_WINDOW_TYPE atoms, as xprop lists them); False for a window that is gone, or no
    server."""
    with connection() as x:
        if x is None:
            return False
        types, splash_type = x.atom("_NET_WM_WINDOW_TYPE"), x.atom("_NET_WM_WINDOW_TYPE_SPLASH")
        if ATOM_NONE in (types, splash_type):
            return False
        value = x.property_value(x.ask_property(window, types, ATOM_ATOM))
        if not value or value[0] != FORMAT_32 or value[1] != ATOM_ATOM:
            return False
        atoms = value[2]
        return any(_card32(atoms[i:i + 4]) == splash_type for i in range(0, len(atoms) - 3, 4))


def window_geometry(window):
    """What `xdotool getwindowgeometry` gives as X, Y, WIDTH and HEIGHT: the window's size,
    and for a child of the root, where its border's corner lies. For a window inside another
    (a window manager's frame) xdotool translates the window's place in its parent as if it
    were a point inside the window itself, so its inside's corner on the root plus that
    place again; the same is given here, so that a number means what it meant with the tool.
    None for a window that is gone, or no server."""
    with connection() as x:
        if x is None:
            return None
        geometry = x.answer(x.ask("get_geometry", window))
        tree = x.answer(x.ask("query_tree", window))
        if geometry is None or tree is None:
            return None
        if tree.parent == geometry.root:
            return geometry.x, geometry.y, geometry.width, geometry.height
        place = x.answer(x.ask("translate_coordinates", window, geometry.root, geometry.x, geometry.y))
        if place is None:
            return None
        return place.dst_x, place.dst_y, geometry.width, geometry.height
