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
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))

import desktop  # noqa: E402
from desktop import Failure, wait_until  # noqa: E402


def say(text):
    print(f"[{time.strftime('%H:%M:%S')}] {text}", flush=True)


def mapped_libraries(pid):
    with open(f"/proc/{pid}/maps") as maps:
        return {line.split()[-1] for line in maps if "/" in line}


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: e2e_wayland.py path/to/foldershow")
    binary = os.path.abspath(sys.argv[1])
    for name in ("DISPLAY", "QT_QPA_PLATFORM"):
        if os.environ.get(name):
            sys.exit(f"{name} is set: run this under tests/tools/with-weston")
    work = tempfile.mkdtemp(prefix="e2e_wayland.")
    process = None
    log = None
    try:
        pics = os.path.join(work, "pics")
        os.makedirs(pics)
        for name, colour in (("a.png", "red"), ("b.png", "blue")):
            desktop.run("convert", "-size", "320x240", f"xc:{colour}", os.path.join(pics, name))
        stderr_path = os.path.join(work, "stderr")
        env = dict(os.environ)
        # libwayland writes every request the program makes to its standard
        # error: how the test sees what the compositor was asked for.
        env["WAYLAND_DEBUG"] = "client"
        with open(stderr_path, "wb") as stderr:
            process = subprocess.Popen([binary, "--play", "--no-shuffle-pictures", pics], cwd=work, env=env,
                                       stdout=subprocess.DEVNULL, stderr=stderr)

        def alive():
            if process.poll() is not None:
                raise desktop.Fatal(f"foldershow exited with status {process.returncode}")
            return True

        log = desktop.Log(stderr_path, "foldershow", process.pid, alive)
        say(f"started on WAYLAND_DISPLAY={os.environ.get('WAYLAND_DISPLAY')} (pid {process.pid})")
        log.wait_for("drawRect path:" + os.path.join(pics, "b.png"), 20)
        libraries = mapped_libraries(process.pid)
        wayland = [lib for lib in libraries if "WaylandClient" in lib]
        xcb = [lib for lib in libraries if "libqxcb" in lib]
        if not wayland or xcb:
            raise Failure(f"not on the Wayland platform: Wayland client {wayland}, xcb plugin {xcb}")
        say(f"native Wayland: {os.path.basename(wayland[0])} loaded, no xcb plugin")
        found, missing = desktop.find_subsequence(log.messages(), [
            f"GetAllJpg dir: {pics}",
            "acceptsFirstResponder",
            "drawRect path:" + os.path.join(pics, "a.png"),
            "drawRect path:" + os.path.join(pics, "b.png"),
        ])
        if missing is not None:
            raise Failure(f'log line "{missing}" missing or out of order')
        say("the show's log lines, in order")
        if not re.search(r"xdg_toplevel@\d+\.set_fullscreen\(", log.raw()):
            raise Failure("the program never asked the compositor for full screen (xdg_toplevel.set_fullscreen)")
        say("full screen asked of the compositor (xdg_toplevel.set_fullscreen)")
        process.send_signal(signal.SIGTERM)
        try:
            status = process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            raise Failure("still running 10 s after TERM")
        if status != 0:
            raise Failure(f"exit status {status} after TERM; a clean quit gives 0")
        say("TERM quit with status 0")
    except Failure as failure:
        print(f"FAIL: {failure}", flush=True)
        if log is not None:
            print("standard error, last lines:\n" + log.tail())
        return 1
    finally:
        if process is not None and process.poll() is None:
            process.kill()
            process.wait()
        shutil.rmtree(work, ignore_errors=True)
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
