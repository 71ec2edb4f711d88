"""End to end: a show run the way the command line asks.

Run inside tests/tools/with-desktop:

    with-desktop /usr/bin/python3 e2e_options.py path/to/foldershow

- `--interval 2.5 --caption name`: three full-screen pictures of pure colours,
  each seen on screen 2.5 s after the one before (screenshots, taken as fast
  as they come), each with its file name written in light letters on a dark
  band at the foot of the screen while the picture fills the rest.
- `--loop` with the shuffle on and five pictures: the show goes past its last
  picture, every pass shows each picture once, no picture comes twice in a
  row across a seam, the passes are shuffled apart; Esc ends it.

The artefacts (log, screenshots) are kept only when the test fails.
"""

import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))

import desktop  # noqa: E402
from app import Failure, Program, say, wait_until  # noqa: E402
from desktop import SCREEN_H, SCREEN_W  # noqa: E402

DRAWN = "drawRect path:"
MIDDLE = (SCREEN_W // 2, SCREEN_H // 2)
COLOURS = {
    "red.png": (255, 0, 0),
    "green.png": (0, 255, 0),
    "blue.png": (0, 0, 255),
    "yellow.png": (255, 255, 0),
    "cyan.png": (0, 255, 255),
}
INTERVAL = 2.5
BAND = 65  # the caption band on 1080 lines (captionLayout)


class Options(desktop.WindowTest):
    def __init__(self, binary, artefacts):
        super().__init__(binary, artefacts)
        self.three = os.path.join(self.fixtures, "three")
        self.five = os.path.join(self.fixtures, "five")
        for folder, names in ((self.three, list(COLOURS)[:3]), (self.five, list(COLOURS))):
            os.makedirs(folder)
            for name in names:
                desktop.run("convert", "-size", f"{SCREEN_W}x{SCREEN_H}", "xc:#%02x%02x%02x" % COLOURS[name],
                            os.path.join(folder, name))

    def run_with(self, *args):
        env = dict(os.environ, QT_QPA_PLATFORM="xcb")
        self.program = Program(self.binary, os.path.join(self.artefacts, f"stderr-{len(args)}.txt"), args=args,
                                   cwd=self.fixtures, env=env)
        self.log = self.program.log

    def drawn(self):
        """[(stamp, path)] of the slides drawn, a repaint of the same slide
        within half an interval of its first drawing left out."""
        out = []
        for stamp, message in self.log.timed_messages():
            if message.startswith(DRAWN):
                path = message[len(DRAWN):]
                if out and out[-1][1] == path and stamp - out[-1][0] < self.interval / 2:
                    continue
                out.append((stamp, path))
        return out

    # --- steps ----------------------------------------------------------------

    def interval_and_caption(self):
        self.interval = INTERVAL
        self.run_with("--play", "--no-shuffle-pictures", "--interval", str(INTERVAL), "--caption", "name",
                      self.three)
        seen = {}  # colour -> when a screenshot first showed it

        def three_seen():
            self.alive()
            shot = self.shot("slide")
            now = time.monotonic()
            middle = shot.at(*MIDDLE)
            for name in list(COLOURS)[:3]:
                if desktop.close(middle, COLOURS[name]) and name not in seen:
                    seen[name] = (now, shot)
            return len(seen) == 3

        wait_until("three pictures on screen", three_seen, 20, interval=0.0)
        times = sorted((when, name, shot) for name, (when, shot) in seen.items())
        gaps = [round(b[0] - a[0], 2) for a, b in zip(times, times[1:])]
        say(f"pictures seen in the order {[t[1] for t in times]}, {gaps} s apart")
        for gap in gaps:
            if abs(gap - INTERVAL) > 0.5:
                raise Failure(f"pictures came {gaps} s apart on screen, not {INTERVAL} s")
        logged = self.drawn()
        log_gaps = [round(b[0] - a[0], 2) for a, b in zip(logged, logged[1:])]
        if len(logged) < 3 or any(abs(g - INTERVAL) > 0.3 for g in log_gaps[:2]):
            raise Failure(f"slides drawn {log_gaps} s apart by the log, not {INTERVAL} s")

        for when, name, shot in times:
            self.expect_caption(shot, COLOURS[name], name)
        say("each slide carried its file name on a dark band at its foot")
        wait_until("the show to end by itself", lambda: not self.full_screen(), INTERVAL + 3)
        self.program.stop()

    def expect_caption(self, shot, colour, name):
        # The picture, whole, above the band.
        for y in (0, SCREEN_H // 2, SCREEN_H - BAND - 2):
            if not desktop.close(shot.at(5, y), colour):
                raise Failure(f"{name}: {shot.at(5, y)} at (5, {y}) above the caption, not {colour} ({shot.path})")
        # The band: the picture darkened at its ends, light letters in its middle.
        edge = shot.at(5, SCREEN_H - BAND // 2)
        if max(edge) > 0.6 * max(colour) or desktop.close(edge, (0, 0, 0), 2):
            raise Failure(f"{name}: the band's end is {edge}, not {colour} darkened ({shot.path})")
        letters = 0
        for y in range(SCREEN_H - BAND, SCREEN_H):
            for x in range(SCREEN_W // 2 - 200, SCREEN_W // 2 + 200, 2):
                if min(shot.at(x, y)) >= 230:
                    letters += 1
        if letters < 50:
            raise Failure(f"{name}: {letters} light pixels in the caption band, no name written ({shot.path})")

    def loop(self):
        self.interval = 0.4
        self.run_with("--play", "--shuffle-pictures", "--loop", "--interval", str(self.interval), self.five)
        passes = 3
        wait_until(f"{passes} passes of the show", lambda: self.alive() and len(self.drawn()) >= 5 * passes + 1, 20)
        if not self.full_screen():
            raise Failure("the show left full screen after its last picture")
        paths = [p for _, p in self.drawn()][: 5 * passes]
        runs = [paths[i:i + 5] for i in range(0, len(paths), 5)]
        say(f"passes: {[[os.path.basename(p)[:-4] for p in run] for run in runs]}")
        for run in runs:
            if sorted(run) != sorted(os.path.join(self.five, n) for n in COLOURS):
                raise Failure(f"a pass did not show each picture once: {run}")
        repeats = [paths[i] for i in range(1, len(paths)) if paths[i] == paths[i - 1]]
        if repeats:
            raise Failure(f"a picture came twice in a row: {repeats}")
        if all(run == runs[0] for run in runs):
            raise Failure(f"every pass came in the same order: {runs[0]}")
        desktop.key("Escape")
        wait_until("Esc to end the looping show", lambda: not self.full_screen(), 5)
        before = len(self.drawn())
        time.sleep(3 * self.interval)  # the observation: nothing more is drawn
        if len(self.drawn()) != before:
            raise Failure("the show went on after Esc")
        say("the loop went past its last picture, reshuffled, and Esc ended it")
        self.program.stop()


if __name__ == "__main__":
    sys.exit(desktop.run_test("e2e_options", Options, [Options.interval_and_caption, Options.loop]))
