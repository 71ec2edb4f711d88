"""How long the real application takes from Play All to the first slide on screen.

Run inside tests/tools/with-desktop (a private X display with a window manager
and the accessibility bus):

    with-desktop /usr/bin/python3 first_slide.py FOLDERSHOW SCREEN_PROBE TREE COLOUR [RUNS]

TREE holds only pictures of the colour COLOUR (RRGGBB). Each run starts the
application, chooses TREE as the picture folder through its dialog (found on
the accessibility bus), clicks Play All with xdotool as a person would, and
times the click against the moment screen_probe first sees the colour in the
middle of the screen. The application's own log gives the parts of that time.
Prints the median over the runs as first_slide_ms_10k.
"""

import datetime
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e", "lib"))

from app import LOG_LINE  # noqa: E402
import desktop  # noqa: E402
from desktop import Atspi, wait_until  # noqa: E402

SCREEN_W, SCREEN_H = 1920, 1080


def log_times(log):
    """(wall-clock seconds, message) of each line the application logged."""
    found = []
    for line in log.raw().splitlines():
        m = LOG_LINE.match(line)
        if m and m["name"] == log.name and int(m["pid"]) == log.pid:
            stamp = datetime.datetime.strptime(line[:23], "%Y-%m-%d %H:%M:%S.%f").timestamp()
            found.append((stamp, m["message"]))
    return found


def status_mb(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field):
                return int(line.split()[1]) / 1024
    return 0.0


def one_run(binary, probe, tree, colour, work):
    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb")
    stderr_path = os.path.join(work, "stderr.txt")
    with open(stderr_path, "wb") as stderr:
        process = subprocess.Popen([binary], cwd=work, env=env, stdout=subprocess.DEVNULL, stderr=stderr)
    watcher = None
    try:
        def alive():
            if process.poll() is not None:
                raise desktop.Fatal(f"foldershow exited with status {process.returncode}")
            return True

        log = desktop.Log(stderr_path, "foldershow", process.pid, alive)
        app = wait_until("foldershow on the accessibility bus",
                         lambda: alive() and desktop.find_application("foldershow"), 20, interval=0.2)

        def control(roles, name, root=None, timeout=10):
            return wait_until(f"the control '{name}'", lambda: alive() and desktop.find(root or app, roles, name),
                              timeout, interval=0.1)

        desktop.do_action(control(Atspi.Role.PUSH_BUTTON, "Choose Pictures…", timeout=20), "Press")
        dialog = wait_until("the folder dialog",
                            lambda: desktop.find(app, Atspi.Role.DIALOG,
                                                 name_match=lambda n: n.startswith("Choose Pictures")), 10)
        field = control({Atspi.Role.TEXT, Atspi.Role.ENTRY}, "Directory:", root=dialog)
        desktop.set_text(field, f'"{tree}"')
        choose = control(Atspi.Role.PUSH_BUTTON, "Choose", root=dialog)
        wait_until("Choose to be enabled", lambda: desktop.has_state(choose, Atspi.StateType.ENABLED), 5)
        desktop.do_action(choose, "Press")
        log.wait_for("true: 1", 10)
        wait_until("the dialog to close",
                   lambda: not desktop.find(app, Atspi.Role.DIALOG,
                                            name_match=lambda n: n.startswith("Choose Pictures")), 10)

        play = control(Atspi.Role.PUSH_BUTTON, "Play All")
        x, y, w, h = desktop.screen_extents(play)
        # The pointer goes there first; the click alone is what is timed.
        desktop.run("xdotool", "mousemove", str(x + w // 2), str(y + h // 2))
        time.sleep(0.3)  # lets the hover settle, so the press meets an idle application
        rss_before = status_mb(process.pid, "VmRSS:")

        watcher = subprocess.Popen([probe, str(SCREEN_W // 2), str(SCREEN_H // 2), colour, "10000"],
                                   stdout=subprocess.PIPE, text=True)
        if watcher.stdout.readline().strip() != "ready":
            raise desktop.Failure("screen_probe did not start")
        # What starting xdotool costs, so that it can be taken off.
        spawn_start = time.monotonic()
        desktop.run("xdotool", "version")
        spawn = time.monotonic() - spawn_start

        clicked_wall = time.time()
        clicked = time.monotonic()
        desktop.run("xdotool", "click", "1")
        out, _ = watcher.communicate(timeout=15)
        seen = {k: float(v.split()[0]) for k, v in
                (line.split(" ", 1) for line in out.splitlines() if " " in line) if k in ("seen", "window")}
        if "seen" not in seen:
            raise desktop.Failure(f"the first slide never showed: {out.strip()}")
        total = seen["seen"] - clicked * 1000

        lines = log_times(log)
        walk = next((t for t, m in lines if m.startswith("GetAllJpg dir: ")), None)
        drawn = next((t for t, m in lines if m.startswith("drawRect path:")), None)
        parts = ""
        if walk is not None and drawn is not None:
            parts = (f"; log: walk begins +{(walk - clicked_wall) * 1000:.0f} ms, first drawRect "
                     f"+{(drawn - clicked_wall) * 1000:.0f} ms (ms stamps)")
        print(f"first slide on screen {total:.1f} ms after the click (xdotool start {spawn * 1000:.1f} ms "
              f"included, seen within {seen.get('window', 0):.1f} ms){parts}; "
              f"rss {rss_before:.1f} MB before, VmHWM {status_mb(process.pid, 'VmHWM:'):.1f} MB", flush=True)
        return total
    finally:
        if watcher and watcher.poll() is None:
            watcher.kill()
            watcher.wait()
        if process.poll() is None:
            process.terminate()
            try:
                process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


def main():
    if len(sys.argv) not in (5, 6):
        sys.exit("usage: first_slide.py FOLDERSHOW SCREEN_PROBE TREE COLOUR [RUNS]")
    binary, probe, tree = (os.path.abspath(a) for a in sys.argv[1:4])
    colour = sys.argv[4]
    runs = int(sys.argv[5]) if len(sys.argv) == 6 else 3
    times = []
    for i in range(runs):
        with tempfile.TemporaryDirectory(prefix="first_slide.") as work:
            try:
                times.append(one_run(binary, probe, tree, colour, work))
            except Exception as error:  # one bad run is reported, the others still count
                print(f"run {i + 1} failed: {error}", flush=True)
    if not times:
        print("first_slide_ms_10k: failed")
        return 1
    print(f"first_slide_ms_10k: {statistics.median(times):.1f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
