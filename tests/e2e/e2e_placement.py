"""End to end: the window is placed by the window manager as a window of the
size it ends with, at the desktop's usual fonts and at fonts so large that its
controls need more room than the layout was drawn with.

Run inside tests/tools/with-desktop (openbox puts a lone window in the middle
of the screen):

    with-desktop /usr/bin/python3 e2e_placement.py path/to/foldershow

The window goes up before its controls are built; controls that need more
room grow it after the window manager has placed it. For each font size the
window must end in the middle of the screen at its final width, as a window
that came up at that width does, and at least as large as the layout's
720 x 480.
"""

import os
import shutil
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))

import app  # noqa: E402
import desktop  # noqa: E402
from app import Failure, say, wait_until  # noqa: E402

SCREEN_W = 1920
LAYOUT_W, LAYOUT_H = 720, 480
# Fonts at 200 dpi without scaling the rest: text about twice the usual size.
CASES = (("the usual fonts", {}, False),
         ("large fonts", {"QT_ENABLE_HIGHDPI_SCALING": "0", "QT_FONT_DPI": "200"}, True))
TOLERANCE = 4


def settled_window(program, label):
    """The one main window's geometry once it has stayed the same for half a second."""
    seen = []

    def steady():
        program.alive()
        windows = [w for w in desktop.visible_windows_of(program.pid) if w[3] >= 200]
        seen.append((time.monotonic(), windows[0][1:] if len(windows) == 1 else None))
        if seen[-1][1] is None:
            return False
        since = [t for t, g in seen if g != seen[-1][1]]
        return not since or seen[-1][0] - since[-1] >= 0.5

    wait_until(f"{label}: one window, still for half a second", steady, timeout=15, interval=0.1)
    return seen[-1][1]


def placed(binary, work, label, extra_env, grows):
    env = dict(os.environ, QT_QPA_PLATFORM="xcb", XDG_CONFIG_HOME=os.path.join(work, label), **extra_env)
    program = app.Program(binary, os.path.join(work, f"{label}.stderr"), cwd=work, env=env, label=label)
    try:
        x, y, w, h = settled_window(program, label)
        say(f"{label}: window {w} x {h} at {x}, {y}")
        if w < LAYOUT_W or h < LAYOUT_H:
            raise Failure(f"{label}: the window is {w} x {h}, smaller than the layout's {LAYOUT_W} x {LAYOUT_H}")
        if grows and w <= LAYOUT_W:
            raise Failure(f"{label}: the controls fit the layout's width; the case proves nothing")
        middle = (SCREEN_W - w) // 2
        if abs(x - middle) > TOLERANCE:
            raise Failure(f"{label}: a window {w} wide is at x = {x}, not in the middle ({middle}): "
                          "it was placed at another size")
    finally:
        program.stop()


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: e2e_placement.py path/to/foldershow")
    binary = os.path.abspath(sys.argv[1])
    work = app.scratch("e2e_placement")
    started = time.monotonic()
    try:
        for label, extra_env, grows in CASES:
            placed(binary, work, label, extra_env, grows)
    except Failure as failure:
        return app.report_failure(
            failure, [(f"with {label}", os.path.join(work, f"{label}.stderr")) for label, _, _ in CASES])
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"PASS in {time.monotonic() - started:.1f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
