"""What the application costs while it waits, and how soon its window is up.

Run inside tests/tools/with-desktop (a private X display with a window manager):

    with-desktop /usr/bin/python3 idle_start.py FOLDERSHOW BARE_WINDOW MAP_WATCH [UI_WINDOW] [RUNS]

Starts the application (no folders, a fresh configuration), the bare Qt
Widgets window built by the bench and, given, the application's window built
from its layout without the application (UI_WINDOW) in turn, RUNS times each,
each timed by map_watch from exec to its first window mapped, and to the first
drawing into it. Then once more the application alone, left with nothing
chosen for a few seconds, for the proportional set size of it and its helpers.
Prints:
  start_ratio_vs_bare_qt: the median of the application's times over the
    median of the bare window's;
  first_paint_ratio_vs_bare_qt: the same to the first drawing: the bare
    window draws only its background, the application its controls;
  start_ratio_vs_same_widgets: the same over UI_WINDOW's: what the
    application adds to the widgets of its window;
  idle_pss_total_mb: the application and its helpers, window up, waiting;
  idle_gstreamer_initialised: 1 when GStreamer was started meanwhile (it
    opens its GST_DEBUG_FILE then).
"""

import os
import re
import statistics
import subprocess
import sys
import tempfile

SETTLE_S = 5


def watched(map_watch, program, env, settle=None):
    command = [map_watch] + (["--settle", str(settle)] if settle is not None else []) + [program]
    out = subprocess.run(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                         text=True, timeout=60).stdout
    print(out.rstrip(), flush=True)
    figures = dict(re.findall(r"^(\w+): (-?[0-9.]+)$", out, re.M))
    if "mapped_ms" not in figures:
        raise RuntimeError(f"{program} mapped no window")
    return figures


def main():
    args = sys.argv[1:]
    runs = int(args.pop()) if args and args[-1].isdigit() else 7
    if len(args) not in (3, 4):
        sys.exit("usage: idle_start.py FOLDERSHOW BARE_WINDOW MAP_WATCH [UI_WINDOW] [RUNS]")
    app, bare, map_watch = (os.path.abspath(a) for a in args[:3])
    same = os.path.abspath(args[3]) if len(args) == 4 else None
    with tempfile.TemporaryDirectory(prefix="idle_start.") as work:
        gst_started = os.path.join(work, "gstreamer-debug.txt")
        env = dict(os.environ, QT_QPA_PLATFORM="xcb", XDG_CONFIG_HOME=os.path.join(work, "config"),
                   GST_DEBUG_FILE=gst_started)
        app_ms, bare_ms, same_ms = [], [], []
        app_paint_ms, bare_paint_ms = [], []
        # One of each first, untimed, so that each finds its libraries in the
        # page cache.
        watched(map_watch, bare, env)
        watched(map_watch, app, env)
        if same:
            watched(map_watch, same, env)
        for _ in range(runs):
            for program, mapped, painted in ((bare, bare_ms, bare_paint_ms),
                                             (app, app_ms, app_paint_ms)):
                figures = watched(map_watch, program, env)
                mapped.append(float(figures["mapped_ms"]))
                if "painted_ms" in figures:
                    painted.append(float(figures["painted_ms"]))
            if same:
                same_ms.append(float(watched(map_watch, same, env)["mapped_ms"]))
        if os.path.exists(gst_started):
            os.unlink(gst_started)
        idle = watched(map_watch, app, env, settle=SETTLE_S)
        print(f"exec to window mapped, median of {runs}: foldershow {statistics.median(app_ms):.1f} ms, "
              f"a bare Qt window {statistics.median(bare_ms):.1f} ms")
        print(f"start_ratio_vs_bare_qt: {statistics.median(app_ms) / statistics.median(bare_ms):.2f}")
        if app_paint_ms and bare_paint_ms:
            print(f"exec to first drawing, median of {len(app_paint_ms)} and {len(bare_paint_ms)}: "
                  f"foldershow {statistics.median(app_paint_ms):.1f} ms, "
                  f"a bare Qt window {statistics.median(bare_paint_ms):.1f} ms")
            print(f"first_paint_ratio_vs_bare_qt: "
                  f"{statistics.median(app_paint_ms) / statistics.median(bare_paint_ms):.2f}")
        if same:
            print(f"exec to window mapped, median of {runs}: its widgets alone "
                  f"{statistics.median(same_ms):.1f} ms")
            print(f"start_ratio_vs_same_widgets: "
                  f"{statistics.median(app_ms) / statistics.median(same_ms):.2f}")
        print(f"idle_pss_total_mb: {int(idle['pss_total_kb']) / 1024:.1f}")
        print(f"idle_gstreamer_initialised: {1 if os.path.exists(gst_started) else 0}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
