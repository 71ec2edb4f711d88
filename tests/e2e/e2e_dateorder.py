"""End to end: a show in the order its pictures were taken.

Run inside tests/tools/with-desktop:

    with-desktop /usr/bin/python3 e2e_dateorder.py path/to/foldershow

The pictures' dates are written into them by exiftool (EXIF
DateTimeOriginal) in the opposite order to their names; two pictures carry no
date and go by their files' modification times, one older and one newer than
every date. The real binary is started with --order date and --play; the
slides are watched in its log ("drawRect path:") and on the screen (each
picture a colour of its own, at the middle of the screen while it is up).
"""

import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))

import app  # noqa: E402
import desktop  # noqa: E402
from app import Failure, say, wait_until  # noqa: E402

# name, colour, date taken (None: the file's time, given as a local time)
PICTURES = [
    ("a.jpg", (220, 40, 40), "2021:06:01 12:00:00", None),
    ("b.jpg", (40, 200, 40), "2020:06:01 12:00:00", None),
    ("c.jpg", (40, 40, 220), "2019:06:01 12:00:00", None),
    ("d.png", (230, 230, 40), None, "2018-01-01 12:00:00"),
    ("e.jpg", (40, 220, 220), None, "2022-01-01 12:00:00"),
]
EXPECTED = ["d.png", "c.jpg", "b.jpg", "a.jpg", "e.jpg"]


class DateOrder(desktop.WindowTest):
    def __init__(self, binary, artefacts):
        super().__init__(binary, artefacts)
        self.pictures = os.path.join(self.fixtures, "pictures")
        os.makedirs(self.pictures)
        for name, colour, taken, modified in PICTURES:
            path = os.path.join(self.pictures, name)
            desktop.run("convert", "-size", "64x48", "xc:#%02x%02x%02x" % colour, path)
            if taken:
                desktop.run("exiftool", "-q", "-overwrite_original", f"-DateTimeOriginal={taken}", path)
            if modified:
                stamp = time.mktime(time.strptime(modified, "%Y-%m-%d %H:%M:%S"))
                os.utime(path, (stamp, stamp))
        # The names' order is the opposite, so that an order by name or by
        # the walk cannot pass for the order by date.
        for name, _, taken, _ in PICTURES:
            if taken:
                os.utime(os.path.join(self.pictures, name), (1.6e9, 1.6e9))

    def play_by_date(self):
        env = dict(os.environ, QT_QPA_PLATFORM="xcb")
        self.program = app.Program(self.binary, os.path.join(self.artefacts, "stderr.txt"),
                                   args=["--play", "--no-shuffle-pictures", "--order", "date", self.pictures],
                                   cwd=self.fixtures, env=env)
        self.log = self.program.log
        say(f"started {self.binary} (pid {self.program.pid}) with --order date")
        colours = {name: colour for name, colour, _, _ in PICTURES}
        for k, name in enumerate(EXPECTED):
            line = "drawRect path:" + os.path.join(self.pictures, name)
            slides = wait_until(f"slide {k + 1}", lambda: self.alive() and self.slides()[k:], 20)
            if slides[0] != line:
                raise Failure(f"slide {k + 1} is {slides[0]!r}, expected {line!r}; all so far: {self.slides()}")
            # Seen on the screen while it is up (a slide stays a second).
            wait_until(f"{name}'s colour in the middle of the screen",
                       lambda: desktop.close(self.shot(name).at(desktop.SCREEN_W // 2, desktop.SCREEN_H // 2),
                                             colours[name], tolerance=24), 0.9, interval=0.1)
        say("the slides came in the order taken: " + ", ".join(EXPECTED))

    def slides(self):
        return [m for m in self.log.messages() if m.startswith("drawRect path:")]


def main():
    return desktop.run_test("e2e_dateorder", DateOrder, [DateOrder.play_by_date])


if __name__ == "__main__":
    sys.exit(main())
