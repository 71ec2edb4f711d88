"""Driving a real application on a private X desktop from outside its process.

Everything here looks at the application the way a person or a screen reader
would: controls by their visible names on the accessibility bus, the screen by
screenshots, the sound by recording the sound server's null sink, and the
program's own diagnostics by its standard error. Every wait has a deadline.
"""

import ctypes
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import time
import traceback
import zlib

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402


# The program and its diagnostics are app's; they are used through here too.
from app import Failure, Fatal, Log, find_subsequence, run, wait_until  # noqa: E402,F401
import app  # noqa: E402

app.retried.append(GLib.Error)


# --- the accessibility bus --------------------------------------------------------

# Roles whose children are rows of data; nothing this test looks for is in them,
# and walking a file list row by row over the bus is slow.
_DATA_ROLES = {
    Atspi.Role.TABLE,
    Atspi.Role.TREE_TABLE,
    Atspi.Role.TREE,
    Atspi.Role.LIST,
    Atspi.Role.LIST_BOX,
    Atspi.Role.TABLE_CELL,
    Atspi.Role.LIST_ITEM,
    Atspi.Role.TREE_ITEM,
}


def find_application(name):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_name() == name:
            # The test has no event loop to keep a cache fresh: ask every time.
            app.set_cache_mask(Atspi.Cache.NONE)
            return app
    return None


def descendants(root, depth=12):
    if root is None or depth < 0:
        return
    count = root.get_child_count()
    for i in range(count):
        child = root.get_child_at_index(i)
        if child is None:
            continue
        yield child
        if child.get_role() not in _DATA_ROLES:
            yield from descendants(child, depth - 1)


def find(root, roles, name=None, name_match=None, showing_only=True):
    """The first descendant with one of the roles (None: any) and the given name."""
    if roles is not None and not isinstance(roles, (set, list, tuple)):
        roles = {roles}
    for node in descendants(root):
        if roles is not None and node.get_role() not in roles:
            continue
        node_name = node.get_name() or ""
        if name is not None and node_name != name:
            continue
        if name_match is not None and not name_match(node_name):
            continue
        if showing_only and not has_state(node, Atspi.StateType.SHOWING):
            continue
        return node
    return None


def describe_tree(root, depth=6, indent=""):
    """The tree below root as text, for a failure message."""
    lines = []
    for i in range(root.get_child_count() if root else 0):
        child = root.get_child_at_index(i)
        if child is None:
            continue
        lines.append(f"{indent}{child.get_role_name()} '{child.get_name()}'")
        if depth > 0 and child.get_role() not in _DATA_ROLES:
            lines.extend(describe_tree(child, depth - 1, indent + "  ").splitlines())
    return "\n".join(lines)


def has_state(node, state):
    return node.get_state_set().contains(state)


def do_action(node, action_name):
    action = node.get_action_iface()
    if action is None:
        raise Failure(f"'{node.get_name()}' has no actions")
    names = [action.get_action_name(i) for i in range(action.get_n_actions())]
    if action_name not in names:
        raise Failure(f"'{node.get_name()}' has no action {action_name}; it has {names}")
    action.do_action(names.index(action_name))


def set_text(node, text):
    editable = node.get_editable_text_iface()
    if editable is None:
        raise Failure(f"'{node.get_name()}' is not an editable text")
    editable.set_text_contents(text)


def text_of(node):
    iface = node.get_text_iface()
    return iface.get_text(0, iface.get_character_count()) if iface else ""


def screen_extents(node):
    e = node.get_extents(Atspi.CoordType.SCREEN)
    return e.x, e.y, e.width, e.height


# --- the X display ----------------------------------------------------------------------


def active_window():
    """(window id, x, y, width, height) of the window the window manager calls active."""
    out = run("xdotool", "getactivewindow", "getwindowgeometry", "--shell")
    values = dict(line.split("=", 1) for line in out.split() if "=" in line)
    return tuple(int(values[k]) for k in ("WINDOW", "X", "Y", "WIDTH", "HEIGHT"))


def visible_windows_of(pid):
    """[(window id, x, y, width, height)] of the mapped windows of a process."""
    try:
        out = run("xdotool", "search", "--onlyvisible", "--pid", str(pid))
    except subprocess.CalledProcessError:
        return []  # xdotool search exits 1 when nothing matches
    found = []
    for wid in out.split():
        try:
            geometry = run("xdotool", "getwindowgeometry", "--shell", wid)
        except subprocess.CalledProcessError:
            continue  # gone meanwhile
        values = dict(line.split("=", 1) for line in geometry.split() if "=" in line)
        found.append(tuple(int(values[k]) for k in ("WINDOW", "X", "Y", "WIDTH", "HEIGHT")))
    return found


class _CursorImage(ctypes.Structure):
    _fields_ = [
        ("x", ctypes.c_short),
        ("y", ctypes.c_short),
        ("width", ctypes.c_ushort),
        ("height", ctypes.c_ushort),
        ("xhot", ctypes.c_ushort),
        ("yhot", ctypes.c_ushort),
        ("cursor_serial", ctypes.c_ulong),
        ("pixels", ctypes.POINTER(ctypes.c_ulong)),
        ("atom", ctypes.c_ulong),
        ("name", ctypes.c_char_p),
    ]


def pointer_visible():
    """Whether the pointer shows on screen: the X server's current cursor
    image (XFixes) has an opaque pixel. A hidden pointer is a blank cursor."""
    x11 = ctypes.CDLL("libX11.so.6")
    xfixes = ctypes.CDLL("libXfixes.so.3")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    x11.XFree.argtypes = [ctypes.c_void_p]
    xfixes.XFixesGetCursorImage.restype = ctypes.POINTER(_CursorImage)
    xfixes.XFixesGetCursorImage.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    if not display:
        raise Failure("cannot open the X display to read the pointer")
    try:
        image = xfixes.XFixesGetCursorImage(display)
        if not image:
            raise Failure("XFixesGetCursorImage gave nothing")
        try:
            cursor = image.contents
            pixels = cursor.pixels[: cursor.width * cursor.height]
            return any((p >> 24) & 0xFF for p in pixels)
        finally:
            x11.XFree(image)
    finally:
        x11.XCloseDisplay(display)


class _ScreenSaverInfo(ctypes.Structure):
    _fields_ = [
        ("window", ctypes.c_ulong),
        ("state", ctypes.c_int),
        ("kind", ctypes.c_int),
        ("til_or_since", ctypes.c_ulong),
        ("idle", ctypes.c_ulong),
        ("event_mask", ctypes.c_ulong),
    ]


SCREEN_SAVER_ON = 1  # ScreenSaverOn of the MIT-SCREEN-SAVER extension


def screen_saver():
    """(whether the X server's screen saver is on, milliseconds since the last input)."""
    x11 = ctypes.CDLL("libX11.so.6")
    xss = ctypes.CDLL("libXss.so.1")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    xss.XScreenSaverQueryInfo.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(_ScreenSaverInfo)]
    display = x11.XOpenDisplay(None)
    if not display:
        raise Failure("cannot open the X display to read the screen saver")
    try:
        info = _ScreenSaverInfo()
        if not xss.XScreenSaverQueryInfo(display, x11.XDefaultRootWindow(display), ctypes.byref(info)):
            raise Failure("the X server has no screen saver extension")
        return info.state == SCREEN_SAVER_ON, info.idle
    finally:
        x11.XCloseDisplay(display)


def click(x, y, button=1):
    # No --sync: it waits for a motion that never comes when the pointer is already there.
    run("xdotool", "mousemove", str(x), str(y), "click", str(button))


def key(keys):
    run("xdotool", "key", "--clearmodifiers", keys)


def quit_with_ctrl_q(program, ready, timeout=5):
    """Once ready() (its main window active), Ctrl+Q ends program with status 0."""
    wait_until(f"{program.label}: the main window to be active", lambda: program.alive() and ready(), 10)
    key("ctrl+q")
    program.wait(timeout, "Ctrl+Q")
    app.say(f"{program.label}: Ctrl+Q quit with status 0")


class Screenshot:
    """The whole screen at one moment, saved as PNG, with its pixels at hand."""

    def __init__(self, path):
        self.path = path
        # PPM is the quickest for import to write and for us to read; a slide lasts one second.
        raw = subprocess.run(
            ["import", "-window", "root", "-depth", "8", "ppm:-"], check=True, capture_output=True, timeout=10
        ).stdout
        # Binary PPM: "P6", width, height, maximum value, then RGB bytes.
        m = re.match(rb"P6\s+(\d+)\s+(\d+)\s+(\d+)\s", raw)
        if not m or m[3] != b"255":
            raise Failure("import gave no 8-bit PPM image of the screen")
        self.width, self.height = int(m[1]), int(m[2])
        self.pixels = raw[m.end() :]
        self._save_png()

    def _save_png(self):
        stride = self.width * 3
        rows = b"".join(b"\0" + self.pixels[y * stride : (y + 1) * stride] for y in range(self.height))

        def chunk(kind, data):
            return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

        header = struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0)
        with open(self.path, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 1))
                    + chunk(b"IEND", b""))

    def at(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.pixels[i : i + 3])


def close(colour, want, tolerance=8):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, want))


# --- the sound server ------------------------------------------------------------------


class Recorder:
    """Records what the null sink plays, from its monitor source."""

    def __init__(self, path, device="nullsink.monitor"):
        self.path = path
        # Without a short latency parecord drops most of the audio it gets.
        self.process = subprocess.Popen(
            ["parecord", "--latency-msec=50", f"--device={device}", "--file-format=wav", path],
            stdout=subprocess.DEVNULL,
            stderr=subprocess.PIPE,
        )

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        return self.process.stderr.read().decode("utf-8", "replace")

    def stats(self):
        """sox's statistics of the recording: {name: value}."""
        out = subprocess.run(["sox", self.path, "-n", "stat"], capture_output=True, text=True, timeout=30)
        found = {}
        for line in out.stderr.splitlines():
            if ":" in line:
                name, value = line.split(":", 1)
                try:
                    found[name.strip()] = float(value.strip())
                except ValueError:
                    pass
        return found


# --- slide geometry, as the show computes it -----------------------------------------


def _float32(value):
    return struct.unpack("f", struct.pack("f", value))[0]


def slide_rect(view_w, view_h, pw, ph):
    """(dx, dy, dw, dh) of an image of pw x ph pixels on a view, dy from the bottom."""
    rw = _float32(view_w / pw)
    rh = _float32(view_h / ph)
    s = min(min(rw, rh), _float32(2.0))
    dw = int(pw * s)
    dh = int(ph * s)
    return int((view_w - dw) * 0.5), int((view_h - dh) * 0.5), dw, dh


def process_alive(pid):
    try:
        os.kill(pid, 0)
        return True
    except ProcessLookupError:
        return False


# --- a test that drives the program's windows ------------------------------------------

SCREEN_W, SCREEN_H = 1920, 1080  # with-desktop's screen
VIEW_NAME = "Slideshow"  # the view's accessible name, as a screen reader reads it


class WindowTest:
    """What the tests that drive the program's windows share: the program
    and its log, its application on the accessibility bus, numbered
    screenshots in the test's folder, and a recorder, stopped with it."""

    def __init__(self, binary, artefacts):
        self.binary = binary
        self.artefacts = artefacts
        self.fixtures = os.path.join(artefacts, "fixtures")
        os.makedirs(self.fixtures, exist_ok=True)
        self.program = None
        self.log = None
        self.app = None
        self.shots = 0
        self.recorder = None

    def alive(self):
        return self.program.alive()

    def shot(self, label):
        self.shots += 1
        return Screenshot(os.path.join(self.artefacts, f"{self.shots:02d}-{label}.png"))

    def control(self, roles, name, timeout=10, root=None):
        return wait_until(f"the control '{name}'", lambda: self.alive() and find(root or self.app, roles, name),
                          timeout, interval=0.1)

    def view(self):
        """The slideshow view, found by its accessible name, shown or not."""
        view = find(self.app, None, VIEW_NAME, showing_only=False)
        if view is None:
            raise Failure(f"no accessible named '{VIEW_NAME}' (the slideshow view) in the application")
        return view

    def active_main_window(self):
        wid, x, y, w, h = active_window()
        mine = [v[0] for v in visible_windows_of(self.program.pid)]
        return wid if wid in mine and (w, h) != (SCREEN_W, SCREEN_H) else None

    def full_screen(self):
        return any(v[1:] == (0, 0, SCREEN_W, SCREEN_H) for v in visible_windows_of(self.program.pid))

    def launch(self, **extra_env):
        """Starts the program in the fixtures folder (the file dialog opens on
        a short listing) on X with accessibility on; returns once its main
        window is active."""
        env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb", **extra_env)
        self.program = app.Program(self.binary, os.path.join(self.artefacts, "stderr.txt"), cwd=self.fixtures,
                                   env=env)
        self.log = self.program.log
        app.say(f"started {self.binary} (pid {self.program.pid})")
        self.app = wait_until("the application 'foldershow' on the accessibility bus",
                              lambda: self.alive() and find_application("foldershow"), 20, interval=0.2)
        self.main = self.control(Atspi.Role.FRAME, None, timeout=20)
        self.main_window = wait_until("the main window to be active", self.active_main_window, 10)

    def quit(self):
        quit_with_ctrl_q(self.program, self.active_main_window)

    def stop(self):
        if self.recorder:
            self.recorder.stop()
        if self.program:
            self.program.stop()


# --- a test's run -------------------------------------------------------------------------


def run_test(name, make, steps):
    """The whole of an end-to-end test on the desktop: make(binary, folder)
    builds the test in a scratch folder, then each step runs on it. On a
    failure it prints what there is to see (the screen, the accessibility
    tree, the program's last log lines) and keeps the folder if CTest gives a
    place for it; the test's stop() runs however it ends. Returns the exit
    status."""
    if len(sys.argv) != 2:
        sys.exit(f"usage: {name}.py path/to/foldershow")
    binary = os.path.abspath(sys.argv[1])
    folder = app.scratch(name)
    app.say(f"artefacts in {folder}")
    test = None

    def stop():
        if test is not None:
            test.stop()

    app.stop_on_signals(stop)
    started = time.monotonic()
    try:
        test = make(binary, folder)
        for step in steps:
            step(test)
    except Exception as failure:
        if isinstance(failure, Failure):
            print(f"FAIL: {failure}", flush=True)
        else:
            print(f"FAIL: {failure!r}\n{traceback.format_exc()}", flush=True)
        if test is not None:
            _show_failure(test)
        stop()
        kept = app.keep(folder, name)
        print(f"artefacts kept in {kept}" if kept else "artefacts removed with the test", flush=True)
        return 1
    finally:
        stop()
    shutil.rmtree(folder, ignore_errors=True)
    print(f"PASS in {time.monotonic() - started:.1f} s", flush=True)
    return 0


def _show_failure(test):
    try:
        print(f"screen at failure: {test.shot('failure').path}")
    except Exception as error:  # the display itself may be the trouble
        print(f"no screenshot: {error}")
    if getattr(test, "app", None) is not None:
        try:
            print("accessibility tree:\n" + describe_tree(test.app))
        except Exception as error:
            print(f"no accessibility tree: {error}")
    program = getattr(test, "program", None)
    if program is not None:
        print(f"standard error ({program.stderr_path}), last lines:\n{program.log.tail()}", flush=True)
