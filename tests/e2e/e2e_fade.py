"""End to end: a show that fades from one picture to the next, seen on screen.

Run inside tests/tools/with-desktop:

    with-desktop /usr/bin/python3 e2e_fade.py path/to/foldershow

The program is started from the command line with a fade (--transition fade
--fade 1.2 --interval 2.4) on four pictures of pure colours. The screen is
read straight from the X server many times a second (the picture's whole
place each time, as screenshots in quick succession):

- Fade 1, red to green: frames between the two colours, the same all over the
  picture (the new one comes in over the old, not a wipe), going from red to
  green as the clock goes over the fade's 1.2 s from the slide's "drawRect
  path:" line; then green whole, on black, with no further line written.
- Fade 2, green to magenta, clicked half way: the click writes the lines of a
  click on a cut slide, with the new slide's path; the screen shows magenta
  whole at once, with the path over it, and stays so.

The artefacts (log, screenshots) are kept, and their folder named, only when
the test fails.
"""

import ctypes
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))

import app  # noqa: E402
import desktop  # noqa: E402
from app import Failure, say, wait_until  # noqa: E402
from desktop import SCREEN_H, SCREEN_W  # noqa: E402

IMAGES = {  # in the walk's order, which is the order of the names
    "a.png": (255, 0, 0),
    "b.png": (0, 255, 0),
    "c.png": (255, 0, 255),
    "d.png": (0, 255, 255),
}
PICTURE = (400, 300)
BLACK = (0, 0, 0)
FADE = 1.2
INTERVAL = 2.4
DRAWN = "drawRect path:"
TITLE = "image pause title "
TOLERANCE = 8

# The pictures' place on the screen (y down), and five points in it: the
# middle and near each corner.
_dx, _dy, _dw, _dh = desktop.slide_rect(SCREEN_W, SCREEN_H, *PICTURE)
RECT = (_dx, SCREEN_H - _dy - _dh, _dw, _dh)
POINTS = [(_dw // 2, _dh // 2), (4, 4), (_dw - 5, 4), (4, _dh - 5), (_dw - 5, _dh - 5)]


class Screen:
    """The X server's screen, read with XGetImage: the picture's place is
    read in a few milliseconds, quick enough for many reads a second."""

    def __init__(self):
        self.x11 = ctypes.CDLL("libX11.so.6")
        x = self.x11
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XGetImage.restype = ctypes.c_void_p
        x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x.XGetPixel.restype = ctypes.c_ulong
        x.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
        x.XDestroyImage.argtypes = [ctypes.c_void_p]
        self.display = x.XOpenDisplay(None)
        if not self.display:
            raise Failure("cannot open the X display to read the screen")
        self.root = x.XDefaultRootWindow(self.display)

    def colours(self):
        """(time, [the colour at each of POINTS]) at one moment."""
        x, y, w, h = RECT
        image = self.x11.XGetImage(self.display, self.root, x, y, w, h, 0xFFFFFFFF, 2)  # ZPixmap
        at = time.time()
        if not image:
            raise Failure("XGetImage gave nothing")
        try:
            out = []
            for px, py in POINTS:
                p = self.x11.XGetPixel(image, px, py)
                out.append(((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF))
            return at, out
        finally:
            self.x11.XDestroyImage(image)

    def close(self):
        self.x11.XCloseDisplay(self.display)


def blend_of(colour, old, new):
    """How far colour is from old towards new (0 to 1) when it lies on the
    line between them, else None."""
    span = [n - o for o, n in zip(old, new)]
    length = sum(s * s for s in span)
    alpha = sum((c - o) * s for c, o, s in zip(colour, old, span)) / length
    on_line = all(abs(o + alpha * s - c) <= TOLERANCE for o, s, c in zip(old, span, colour))
    return alpha if on_line else None


def uniform(colours):
    return all(desktop.close(c, colours[0], TOLERANCE) for c in colours)


class Fade(desktop.WindowTest):
    def __init__(self, binary, artefacts):
        super().__init__(binary, artefacts)
        self.pictures = os.path.join(self.fixtures, "pics")
        os.makedirs(self.pictures)
        for name, colour in IMAGES.items():
            desktop.run("convert", "-size", "%dx%d" % PICTURE, "xc:#%02x%02x%02x" % colour,
                        os.path.join(self.pictures, name))
        self.screen = None

    def stop(self):
        if self.screen:
            self.screen.close()
            self.screen = None
        super().stop()

    def path(self, name):
        return os.path.join(self.pictures, name)

    def start(self):
        env = dict(os.environ, QT_QPA_PLATFORM="xcb")
        args = ["--play", "--no-shuffle-pictures", "--transition", "fade", "--fade", str(FADE), "--interval",
                str(INTERVAL), self.pictures]
        self.program = app.Program(self.binary, os.path.join(self.artefacts, "stderr.txt"), args=args,
                                   cwd=self.fixtures, env=env)
        self.log = self.program.log
        say(f"started {self.binary} {' '.join(args)} (pid {self.program.pid})")
        self.log.wait_for(DRAWN + self.path("a.png"), 20)
        wait_until("the show to fill the screen", lambda: self.alive() and self.full_screen(), 5)
        self.screen = Screen()

    def drawn_at(self, name):
        """When the slide's line was written, by the log's own stamp."""
        for stamp, message in self.log.timed_messages():
            if message == DRAWN + self.path(name):
                return stamp
        return None

    def watch(self, old, new, until):
        """The picture's colours, read over and over until `until` says stop
        (given the reads so far) or 6 s have gone by."""
        reads = []
        deadline = time.monotonic() + 6
        while time.monotonic() < deadline:
            self.alive()
            reads.append(self.screen.colours())
            if until(reads):
                return reads
            time.sleep(0.005)  # the pace of the reads: leaves the X server to the program
        raise Failure(f"no end to the watch of {old} to {new}: last read {reads[-1] if reads else None}")

    def fade_in_full(self):
        old, new = IMAGES["a.png"], IMAGES["b.png"]
        self.log.wait_for(DRAWN + self.path("b.png"), INTERVAL + 3)
        def whole(read):
            return all(desktop.close(c, new, TOLERANCE) for c in read[1])

        # Until green has stood whole for five reads: the fade is over.
        reads = self.watch(old, new, lambda r: len(r) >= 5 and all(whole(read) for read in r[-5:]))
        start = self.drawn_at("b.png")
        blends = []
        for at, colours in reads:
            alpha = blend_of(colours[0], old, new)
            if alpha is None:
                raise Failure(f"at +{at - start:.3f} s the middle is {colours[0]}, not between {old} and {new}")
            if 0.05 < alpha < 0.95:
                if not uniform(colours):
                    raise Failure(f"at +{at - start:.3f} s the picture is not one blend all over: {colours}")
                blends.append((at - start, alpha))
        say("fade 1, some of its reads: " + ", ".join(f"+{t:.2f} s {a:.2f}" for t, a in blends[:: max(1, len(blends) // 8)]))
        if len(blends) < 4:
            raise Failure(f"only {len(blends)} reads between {old} and {new} during the fade: {blends}")
        if not any(a < 0.4 for _, a in blends) or not any(a > 0.6 for _, a in blends):
            raise Failure(f"the blends do not go from the old colour to the new: {blends}")
        # Onward only, and by the clock: each read as far in as the time
        # since the slide's line says, give or take a few frames.
        for (t0, a0), (t1, a1) in zip(blends, blends[1:]):
            if a1 < a0 - 0.03:
                raise Failure(f"the fade went back from {a0:.2f} at +{t0:.2f} s to {a1:.2f} at +{t1:.2f} s")
        for t, a in blends:
            if abs(a - t / FADE) > 0.25:
                raise Failure(f"at +{t:.2f} s the fade is {a:.2f} of the way, not about {t / FADE:.2f}")
        first_whole = next(read[0] for read in reads if whole(read))
        if first_whole - start > FADE + 0.4:
            raise Failure(f"green whole only {first_whole - start:.2f} s after its line, the fade being {FADE} s")
        shot = self.shot("after-fade-1")
        for px, py in POINTS:
            if not desktop.close(shot.at(RECT[0] + px, RECT[1] + py), new, TOLERANCE):
                raise Failure(f"after the fade {shot.at(RECT[0] + px, RECT[1] + py)} in the picture ({shot.path})")
        for cx, cy in [(0, 0), (SCREEN_W - 1, SCREEN_H - 1), (RECT[0] - 3, RECT[1] + 10)]:
            if not desktop.close(shot.at(cx, cy), BLACK, TOLERANCE):
                raise Failure(f"after the fade the background is {shot.at(cx, cy)} at {cx},{cy} ({shot.path})")
        drawn = [m for m in self.log.messages() if m.startswith(DRAWN)]
        if drawn != [DRAWN + self.path("a.png"), DRAWN + self.path("b.png")]:
            raise Failure(f"the lines of the slides drawn so far are {drawn}: one a slide, none a frame")
        say(f"fade 1: {len(blends)} blended reads, green whole {first_whole - start:.2f} s after its line")

    def click_during_fade(self):
        old, new = IMAGES["b.png"], IMAGES["c.png"]
        self.log.wait_for(DRAWN + self.path("c.png"), INTERVAL + 3)
        before = len(self.log.messages())

        def half_way(reads):
            alpha = blend_of(reads[-1][1][0], old, new)
            return alpha is not None and 0.15 < alpha < 0.6

        reads = self.watch(old, new, half_way)
        alpha = blend_of(reads[-1][1][0], old, new)
        desktop.click(SCREEN_W // 2, SCREEN_H // 2)
        clicked = time.time()
        c = self.path("c.png")
        self.log.wait_for(TITLE + c, 5)
        lines = self.log.messages()[before:]
        want = ["Mouse is pressed", "timer invalidate", DRAWN + c, TITLE + c]
        if lines[:4] != want:
            raise Failure(f"the click during the fade wrote {lines}, not {want}")

        def magenta_whole(reads):
            return all(desktop.close(col, new, TOLERANCE) for col in reads[-1][1][1:])

        reads = self.watch(old, new, magenta_whole)
        if reads[-1][0] - clicked > 0.5:
            raise Failure(f"magenta whole only {reads[-1][0] - clicked:.2f} s after the click")
        # It stays so: no frame of the fade comes after the click.
        deadline = time.time() + FADE
        while time.time() < deadline:
            at, colours = self.screen.colours()
            if not all(desktop.close(col, new, TOLERANCE) for col in colours[1:]):
                raise Failure(f"+{at - clicked:.2f} s after the click the picture is {colours}")
        shot = self.shot("paused")
        blue = sum(1 for y in range(0, 40) for x in range(0, 600)
                   if (lambda p: p[2] >= 128 and p[0] < 80 and p[1] < 80)(shot.at(x, y)))
        if blue < 20:
            raise Failure(f"no path text over the paused slide ({shot.path})")
        later = [m for m in self.log.messages()[before:] if m.startswith(DRAWN)]
        if later != [DRAWN + c]:
            raise Failure(f"slides drawn since the click: {later}")
        say(f"click at {alpha:.2f} of the fade: paused on c.png whole, its path written")


if __name__ == "__main__":
    sys.exit(desktop.run_test("e2e_fade", Fade, [Fade.start, Fade.fade_in_full, Fade.click_during_fade]))
