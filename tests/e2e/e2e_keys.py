"""End to end: a person steers a running show with the keyboard.

Run inside tests/tools/with-desktop (a private X display with a window manager,
the accessibility bus and a PulseAudio null sink, and no screensaver service on
its session bus):

    with-desktop /usr/bin/python3 e2e_keys.py path/to/foldershow

The application is driven from outside only: controls through the
accessibility bus, keys with xdotool, the show seen through screenshots and
the pointer through XFixes, the music recorded from the null sink, the X
screen saver read through its extension, the log read from standard error.

- Show 1, paused with Space: Home, Right, End and Left move through all the
  slides at once, each with its path written; Left on the first stays; F11 and
  Ctrl+Right change nothing; Space resumes. Running: Right moves at once and
  the next slide comes a whole second later. End, Space, then Right on the
  last slide ends the show.
- Show 2: while it runs the X screen saver stays off past its timeout; Esc
  mid-show ends it with the main window back and the pointer shown while the
  music plays on; then the saver comes on again.
- Show 3: q ends it. Ctrl+Q quits.

The artefacts (log, screenshots, recording) are kept, and their folder named,
only when the test fails.
"""

import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))

import desktop  # noqa: E402
from app import Failure, say, wait_until  # noqa: E402
from desktop import SCREEN_H, SCREEN_W, VIEW_NAME, Atspi  # noqa: E402

MIDDLE = (SCREEN_W // 2, SCREEN_H // 2)
# Five pictures of pure colours, one folder: the walk's order does not matter
# here, the test learns it from the keys themselves.
IMAGES = {
    "red.png": (255, 0, 0),
    "green.png": (0, 255, 0),
    "yellow.png": (255, 255, 0),
    "magenta.png": (255, 0, 255),
    "cyan.png": (0, 255, 255),
}
BLACK = (0, 0, 0)
TRACK_SECONDS = 60  # longer than the whole test: one track plays throughout
SAVER_TIMEOUT = 2  # seconds without input before the X screen saver comes on
DRAWN = "drawRect path:"
TITLE = "image pause title "
# The toolkit tells the view it takes the keys when the full-screen window
# gets the focus, which on a loaded machine can come after the first key:
# those lines are the window manager's timing, not the key's.
FOCUS_LINES = ("acceptsFirstResponder", "becomeFirstResponder")


class Keys(desktop.WindowTest):
    def __init__(self, binary, artefacts):
        super().__init__(binary, artefacts)
        self.pictures = os.path.join(self.fixtures, "pics")
        self.music = os.path.join(self.fixtures, "music")
        os.makedirs(self.pictures)
        os.makedirs(self.music)
        for name, colour in IMAGES.items():
            desktop.run("convert", "-size", "400x300", "xc:#%02x%02x%02x" % colour, os.path.join(self.pictures, name))
        self.track = os.path.join(self.music, "tone.mp3")
        desktop.run("sox", "-n", "-r", "22050", "-c", "1", "-C", "32", self.track, "synth", str(TRACK_SECONDS),
                    "sine", "440", timeout=60)
        self.order = {}  # slide index -> path, as the keys reveal it

    # --- helpers ------------------------------------------------------------

    def messages(self):
        return self.log.messages()

    def press(self, keys, expected=(), settle=0.0):
        """Presses keys; returns "Key Down" and the lines after it once as many
        as `expected` has have come, each equal to its entry (None: any line).
        With `settle`, that many seconds more are watched, and no further line
        may come in them."""
        before = len(self.messages())
        desktop.key(keys)

        def since_key():
            new = [m for m in self.messages()[before:] if m not in FOCUS_LINES]
            return new[new.index("Key Down"):] if "Key Down" in new else []

        wait_until(f"the lines of the key {keys}", lambda: self.alive() and len(since_key()) >= 1 + len(expected), 5)
        if settle:
            time.sleep(settle)  # the observation itself: nothing more may come
            got = since_key()
        else:
            got = since_key()[: 1 + len(expected)]
        if len(got) != 1 + len(expected) or any(w is not None and w != g for w, g in zip(expected, got[1:])):
            raise Failure(f"key {keys}: expected \"Key Down\" then {list(expected)}, got {got}")
        return got

    def wait_colour(self, colour, label, timeout=3, text=None):
        """Waits for the colour in the middle of the screen; text: whether the
        paused path is to be written at the top left (None: not looked at)."""

        def showing():
            shot = self.shot(label)
            if not desktop.close(shot.at(*MIDDLE), colour):
                raise Failure(f"the middle of the screen is {shot.at(*MIDDLE)}, not {colour} ({shot.path})")
            if not desktop.close(shot.at(SCREEN_W - 1, SCREEN_H - 1), BLACK):
                raise Failure(f"the corner is {shot.at(SCREEN_W - 1, SCREEN_H - 1)}, not black ({shot.path})")
            if text is not None and (self.blue_text_pixels(shot) > 20) != text:
                raise Failure(f"the path text is {'missing' if text else 'there'} ({shot.path})")
            return shot

        return wait_until(f"{colour} on screen", showing, timeout)

    @staticmethod
    def blue_text_pixels(shot):
        count = 0
        for y in range(0, 60):
            for x in range(0, 400):
                r, g, b = shot.at(x, y)
                if b >= 128 and r < 80 and g < 80:
                    count += 1
        return count

    def colour_of(self, path):
        return IMAGES[os.path.basename(path)]

    def expect_paused_on(self, path, label):
        self.wait_colour(self.colour_of(path), label, text=True)
        if not desktop.pointer_visible():
            raise Failure("the pointer is hidden while the show is paused")
        if not self.full_screen():
            raise Failure("the paused show is no longer full screen")

    def expect_show_over(self, what, since=None):
        """The show is over; since: the log's length when the key came, after
        which no slide may have been drawn (a show that went on to its end by
        itself would have drawn its remaining slides)."""
        wait_until("the full-screen window to go", lambda: not self.full_screen(), 5)
        if since is not None:
            later = [m for m in self.messages()[since:] if m.startswith(DRAWN)]
            if later:
                raise Failure(f"the show went on after {what}: {later}")
        wait_until("the main window to be active again", self.active_main_window, 5)
        wait_until(f"the view '{VIEW_NAME}' to be hidden",
                   lambda: not desktop.has_state(self.view(), Atspi.StateType.SHOWING), 5)
        wait_until("the pointer to show again", desktop.pointer_visible, 3)
        self.shot(f"after-{what}")
        say(f"{what} ended the show: full screen left, the main window is back, the pointer shows")

    # --- steps ----------------------------------------------------------------

    def start(self):
        self.launch()

    def choose(self, button, title, folder, confirmations):
        desktop.do_action(self.control(Atspi.Role.PUSH_BUTTON, button), "Press")
        is_dialog = lambda n: n.startswith(title)  # noqa: E731
        dialog = wait_until(f"the dialog '{title}'",
                            lambda: desktop.find(self.app, Atspi.Role.DIALOG, name_match=is_dialog), 10, interval=0.1)
        field = self.control({Atspi.Role.TEXT, Atspi.Role.ENTRY}, "Directory:", root=dialog)
        desktop.set_text(field, f'"{folder}"')
        wait_until("the folder field to hold the folder", lambda: desktop.text_of(field) == f'"{folder}"', 5)
        choose = self.control(Atspi.Role.PUSH_BUTTON, "Choose", root=dialog)
        wait_until("Choose to be enabled", lambda: desktop.has_state(choose, Atspi.StateType.ENABLED), 5)
        desktop.do_action(choose, "Press")
        self.log.wait_for("true: 1", 10, times=confirmations)
        wait_until(f"the dialog '{title}' to close",
                   lambda: not desktop.find(self.app, Atspi.Role.DIALOG, name_match=is_dialog), 10, interval=0.1)

    def play(self):
        """Presses Play All; returns the first slide's path once it is drawn."""
        before = len(self.messages())
        desktop.run("xdotool", "mousemove", str(MIDDLE[0]), str(MIDDLE[1]))
        desktop.do_action(self.control(Atspi.Role.PUSH_BUTTON, "Play All"), "Press")
        drawn = wait_until("the first slide's drawRect line",
                           lambda: self.alive() and [m for m in self.messages()[before:] if m.startswith(DRAWN)], 10)
        wait_until("the show to fill the screen", self.full_screen, 5)
        return drawn[0][len(DRAWN):]

    def navigate_paused(self):
        first = self.play()
        self.order[0] = first
        # Space pauses on whichever slide is up by the time it arrives.
        before = len(self.messages())
        desktop.key("space")
        self.log.wait_for("timer invalidate", 5)
        titles = wait_until("the pause title", lambda: [m for m in self.messages()[before:] if m.startswith(TITLE)], 5)
        lines = [m for m in self.messages()[before:] if m not in FOCUS_LINES]
        paused = titles[0][len(TITLE):]
        if lines[:4] != ["Key Down", "timer invalidate", DRAWN + paused, TITLE + paused]:
            raise Failure(f"Space wrote {lines}, not the lines of a click after \"Key Down\"")
        if "Mouse is pressed" in self.messages():
            raise Failure("\"Mouse is pressed\" though nothing was clicked")
        self.expect_paused_on(paused, "paused")
        say(f"Space paused on {os.path.basename(paused)}: path written, pointer shown")

        if paused != first:
            self.press("Home", [DRAWN + first, TITLE + first])
        else:
            self.press("Home", settle=0.3)
        self.expect_paused_on(first, "home")

        seen = [first]

        def step(key, index, label):
            got = self.press(key, [None, None])
            path = got[1][len(DRAWN):] if got[1].startswith(DRAWN) else None
            if path is None or got[2] != TITLE + path:
                raise Failure(f"{key}: expected a slide drawn with its path written, got {got}")
            if path in seen:
                raise Failure(f"{key} went to {path}, already seen at index {seen.index(path)}")
            seen.append(path)
            self.order[index] = path
            self.expect_paused_on(path, label)
            say(f"{key} while paused: slide {index} {os.path.basename(path)} at once, still paused")
            return path

        step("Right", 1, "right")
        # A person waits more than an interval: a paused show stays where the keys left it.
        drawn_before = self.log.count(DRAWN + self.order[1])
        time.sleep(1.5)  # the observation itself: nothing may happen during it
        if [m for m in self.messages() if m.startswith(DRAWN)][-1] != DRAWN + self.order[1] or \
                self.log.count(DRAWN + self.order[1]) != drawn_before:
            raise Failure("the paused show moved on after Right")
        step("Next", 2, "page-down")  # Page Down
        step("End", 4, "end")
        step("Left", 3, "left")
        if sorted(os.path.basename(p) for p in seen) != sorted(IMAGES):
            raise Failure(f"the keys visited {seen}, not each picture once")
        got = self.press("Prior", [None, None])  # Page Up
        if got[1] != DRAWN + self.order[2]:
            raise Failure(f"Page Up from slide 3 drew {got[1:]}, not slide 2 {self.order[2]}")
        self.press("Home", [DRAWN + first, TITLE + first])
        self.press("Left", settle=0.5)
        self.expect_paused_on(first, "left-on-first")
        say("Left on the first slide stays on it")
        for keys in ("F11", "ctrl+Right", "alt+Left", "Up"):
            self.press(keys, settle=0.3)
        self.expect_paused_on(first, "other-keys")
        say("F11, Ctrl+Right, Alt+Left and Up change nothing")

    def navigate_running(self):
        got = self.press("space", ["timer fire", DRAWN + self.order[0]])
        resumed = self.log.timed_messages()[-1][0]
        wait_until("the pointer to be hidden again", lambda: not desktop.pointer_visible(), 2)
        self.wait_colour(self.colour_of(self.order[0]), "resumed", timeout=0.9, text=False)
        say(f"Space resumed: {got[1:]}; the pointer is hidden")

        # Right half way through a slide's second: without a fresh interval the
        # next tick would come half a second after it.
        self.log.wait_for(DRAWN + self.order[1], 3, times=self.log.count(DRAWN + self.order[1]) + 1)
        time.sleep(0.5)  # the offset itself, not a wait for anything
        got = self.press("Right", [DRAWN + self.order[2]])
        moved = [t for t, m in self.log.timed_messages() if m == DRAWN + self.order[2]][-1]
        self.wait_colour(self.colour_of(self.order[2]), "running-right", timeout=0.9, text=False)
        self.log.wait_for(DRAWN + self.order[3], 3, times=self.log.count(DRAWN + self.order[3]) + 1)
        ticked = [t for t, m in self.log.timed_messages() if m == DRAWN + self.order[3]][-1]
        if ticked - moved < 0.9:
            raise Failure(f"the slide after Right came {ticked - moved:.3f} s after it, not a whole second")
        say(f"Right while running: slide 2 at once, slide 3 {ticked - moved:.2f} s later "
            f"(the tick after the resume came {moved - resumed:.2f} s after it)")

        self.press("End", [DRAWN + self.order[4]])
        self.press("space", ["timer invalidate", DRAWN + self.order[4], TITLE + self.order[4]])
        self.expect_paused_on(self.order[4], "paused-last")
        # Paused, the show cannot end by its timer: the key ends it.
        since = len(self.messages())
        self.press("Right", settle=0.3)
        self.expect_show_over("Right on the last slide", since)

    def escape_with_music(self):
        desktop.run("xset", "s", str(SAVER_TIMEOUT), "0")
        desktop.run("xset", "s", "reset")
        first = self.play()
        say(f"show 2 began with {os.path.basename(first)}")
        # Well past the saver's timeout without input, the show still running.
        wait_until("a stretch without input", lambda: desktop.screen_saver()[1] >= (SAVER_TIMEOUT + 1) * 1000, 10)
        on, idle = desktop.screen_saver()
        if on:
            raise Failure(f"the X screen saver came on during the show, {idle} ms after the last input")
        if not self.full_screen():
            raise Failure("the show ended before Esc")
        say(f"the X screen saver stays off {idle} ms after the last input, its timeout {SAVER_TIMEOUT} s")
        since = len(self.messages())
        self.press("Escape")
        self.expect_show_over("Esc", since)
        self.recorder = desktop.Recorder(os.path.join(self.artefacts, "after-esc.wav"),
                                         os.environ.get("NULLSINK_MONITOR", "nullsink.monitor"))
        time.sleep(1.5)  # the observation itself: the music goes on meanwhile
        errors = self.recorder.stop()
        stats = self.recorder.stats()
        rms = stats.get("RMS     amplitude", stats.get("RMS amplitude"))
        if rms is None or rms < 0.05:
            raise Failure(f"no music after Esc: RMS amplitude {rms} ({self.recorder.path}; parecord: {errors.strip()})")
        say(f"music heard after Esc: RMS amplitude {rms:.3f}")
        wait_until("the X screen saver to come on again after the show",
                   lambda: desktop.screen_saver()[0], SAVER_TIMEOUT + 10)
        say("after the show the X screen saver comes on again")
        desktop.run("xset", "s", "off")
        desktop.run("xset", "s", "reset")

    def quit_with_q(self):
        self.play()
        since = len(self.messages())
        self.press("q")
        self.expect_show_over("q", since)

    def check_log(self):
        messages = self.messages()
        if any(m.startswith("stop path=") for m in messages):
            raise Failure("a second track started: the music was stopped and started again")
        if messages.count(f"set1stMusic path={self.track}") != 3:
            raise Failure("not one start of the music per show")


def main():
    return desktop.run_test("e2e_keys", Keys, [
        Keys.start,
        lambda test: test.choose("Choose Pictures…", "Choose Pictures", test.pictures, 1),
        lambda test: test.choose("Choose Music…", "Choose Music", test.music, 2),
        Keys.navigate_paused,
        Keys.navigate_running,
        Keys.escape_with_music,
        Keys.quit_with_q,
        Keys.check_log,
        Keys.quit,
    ])


if __name__ == "__main__":
    sys.exit(main())
