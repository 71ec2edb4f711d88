"""Smoke test on Wayland: the real binary under a headless Weston, with no X
server anywhere, picks the Wayland platform by itself and runs a short show.

    with-weston /usr/bin/python3 e2e_wayland.py path/to/foldershow

There is no way to type into a headless Weston from outside (it offers no
virtual keyboard, so wtype and the like cannot reach it); the run is ended as
a session ends it, with TERM, which the program takes as Quit.
"""

import os
import re
import shutil
import signal
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))

import app  # noqa: E402
import desktop  # noqa: E402
from app import Failure, say  # noqa: E402


def mapped_libraries(pid):
    with open(f"/proc/{pid}/maps") as maps:
        return {line.split()[-1] for line in maps if "/" in line}


SESSIONS = [
    ("a GNOME Wayland session with XWayland", {"XDG_SESSION_TYPE": "wayland", "XDG_CURRENT_DESKTOP": "GNOME"}, True),
    ("a compositor started from a console", {"XDG_SESSION_TYPE": "tty", "XDG_CURRENT_DESKTOP": None}, False),
]


class XServer:
    """An Xvfb on a free display, as XWayland would be on the session."""

    def __init__(self):
        read, write = os.pipe()
        self.process = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-nolisten", "tcp", "-screen", "0",
                                         "1280x720x24"], pass_fds=(write,), stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as pipe:
            number = pipe.readline().strip()
        if not number:
            self.stop()
            raise Failure("Xvfb did not start")
        self.display = f":{number}"

    def stop(self):
        app.end(self.process)


def show(binary, work, label, session, display):
    """One short show; raises Failure."""
    pics = os.path.join(work, "pics")
    stderr_path = os.path.join(work, f"stderr-{label.replace(' ', '-')}")
    env = dict(os.environ)
    for name, value in session.items():
        if value is None:
            env.pop(name, None)
        else:
            env[name] = value
    # libwayland writes every request the program makes to its standard
    # error: how the test sees what the compositor was asked for.
    env["WAYLAND_DEBUG"] = "client"
    if display:
        env["DISPLAY"] = display
    # The sanitizer build: Qt's Wayland plugin is unloaded at exit, and a
    # fast unwind stops at its frames, short of the libraries that the
    # suppressions name.
    if "LSAN_OPTIONS" in env:
        env["LSAN_OPTIONS"] += ":fast_unwind_on_malloc=0"
    program = app.Program(binary, stderr_path, ["--play", "--no-shuffle-pictures", pics], cwd=work, env=env)
    process = program.process
    log = program.log
    try:
        say(f"{label}: started on WAYLAND_DISPLAY={os.environ.get('WAYLAND_DISPLAY')} (pid {process.pid})")
        log.wait_for("drawRect path:" + os.path.join(pics, "b.png"), 20)
        libraries = mapped_libraries(process.pid)
        wayland = [lib for lib in libraries if "WaylandClient" in lib]
        xcb = [lib for lib in libraries if "libqxcb" in lib]
        if not wayland or xcb:
            raise Failure(f"not on the Wayland platform: Wayland client {wayland}, xcb plugin {xcb}")
        say(f"{label}: native Wayland: {os.path.basename(wayland[0])} loaded, no xcb plugin")
        found, missing = desktop.find_subsequence(log.messages(), [
            f"GetAllJpg dir: {pics}",
            "acceptsFirstResponder",
            "drawRect path:" + os.path.join(pics, "a.png"),
            "drawRect path:" + os.path.join(pics, "b.png"),
        ])
        if missing is not None:
            raise Failure(f'log line "{missing}" missing or out of order')
        if not re.search(r"xdg_toplevel@\d+\.set_fullscreen\(", log.raw()):
            raise Failure("the program never asked the compositor for full screen (xdg_toplevel.set_fullscreen)")
        say(f"{label}: the show's log lines in order; full screen asked of the compositor")
        process.send_signal(signal.SIGTERM)
        program.wait(10, "TERM (a clean quit gives 0)")
        say(f"{label}: TERM quit with status 0")
    except Failure as failure:
        raise Failure(f"{label}: {failure}\nstandard error, last lines:\n{log.tail()}")
    finally:
        program.stop()


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: e2e_wayland.py path/to/foldershow")
    binary = os.path.abspath(sys.argv[1])
    for name in ("DISPLAY", "QT_QPA_PLATFORM"):
        if os.environ.get(name):
            sys.exit(f"{name} is set: run this under tests/tools/with-weston")
    work = app.scratch("e2e_wayland")
    try:
        pics = os.path.join(work, "pics")
        os.makedirs(pics)
        for name, colour in (("a.png", "red"), ("b.png", "blue")):
            desktop.run("convert", "-size", "320x240", f"xc:{colour}", os.path.join(pics, name))
        for label, session, with_x in SESSIONS:
            x_server = XServer() if with_x else None
            try:
                show(binary, work, label, session, x_server.display if x_server else None)
            finally:
                if x_server:
                    x_server.stop()
    except Failure as failure:
        print(f"FAIL: {failure}", flush=True)
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
