"""End to end: the show on the second of two screens.

Run inside tests/tools/with-desktop with a second X screen, which Qt sees as
a second QScreen:

    WITH_DESKTOP_SECOND_SCREEN=1280x720 with-desktop /usr/bin/python3 e2e_screens.py path/to/foldershow

- `--screen 3` names a screen there is not: one line naming the two there
  are, status 2, no window.
- `--screen 2`: the picture fills the second screen (1280x720) while the
  first still shows the main window, not the show; Esc ends it.
"""

import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))

import desktop  # noqa: E402
from app import Failure, Program, say, wait_until  # noqa: E402
from desktop import SCREEN_H, SCREEN_W  # noqa: E402

GREEN = (0, 255, 0)
SECOND_W, SECOND_H = 1280, 720


def second_display():
    """The second X screen of this display, :N.1."""
    return re.sub(r"\.\d+$", "", os.environ["DISPLAY"]) + ".1"


class SecondShot(desktop.Screenshot):
    """A screenshot of the second screen."""

    def __init__(self, path):
        display = os.environ["DISPLAY"]
        os.environ["DISPLAY"] = second_display()
        try:
            super().__init__(path)
        finally:
            os.environ["DISPLAY"] = display


class Screens(desktop.WindowTest):
    def __init__(self, binary, artefacts):
        super().__init__(binary, artefacts)
        self.pictures = os.path.join(self.fixtures, "pics")
        os.makedirs(self.pictures)
        desktop.run("convert", "-size", "640x360", "xc:#00ff00", os.path.join(self.pictures, "green.png"))
        self.env = dict(os.environ, QT_QPA_PLATFORM="xcb")

    def no_such_screen(self):
        done = subprocess.run([self.binary, "--screen", "3", self.pictures], env=self.env, capture_output=True,
                              text=True, timeout=20)
        lines = done.stderr.strip().splitlines()
        if done.returncode != 2 or lines[-1:] != ["foldershow: --screen '3': no such screen (there are 1 screen, "
                                                  "2 screen)"]:
            raise Failure(f"--screen 3: status {done.returncode}, {done.stderr!r}")
        say("--screen 3 on two screens: one line naming both, status 2")

    def show_on_second(self):
        self.program = Program(self.binary, os.path.join(self.artefacts, "stderr.txt"),
                               args=["--play", "--interval", "20", "--screen", "2", self.pictures], cwd=self.fixtures,
                               env=self.env)
        self.log = self.program.log
        self.log.wait_for("drawRect path:" + os.path.join(self.pictures, "green.png"), 20)

        def filled():
            self.alive()
            self.shots += 1
            shot = SecondShot(os.path.join(self.artefacts, f"{self.shots:02d}-second.png"))
            if (shot.width, shot.height) != (SECOND_W, SECOND_H):
                raise Failure(f"the second screen is {shot.width}x{shot.height}")
            middle = shot.at(SECOND_W // 2, SECOND_H // 2)
            if not desktop.close(middle, GREEN):
                raise Failure(f"the second screen's middle is {middle}, not the picture ({shot.path})")
            return shot

        wait_until("the picture on the second screen", filled, 10)
        first = self.shot("first")
        if desktop.close(first.at(SCREEN_W // 2, SCREEN_H // 2), GREEN):
            raise Failure(f"the picture is on the first screen too ({first.path})")
        if self.full_screen():
            raise Failure("a full-screen window of the program on the first screen")
        say("--screen 2: the picture fills the second screen, the first keeps the window")
        self.program.stop()


if __name__ == "__main__":
    sys.exit(desktop.run_test("e2e_screens", Screens, [Screens.no_such_screen, Screens.show_on_second]))
