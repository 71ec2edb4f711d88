"""End to end: a person chooses folders, plays a show with music, pauses it, and quits.

Run inside tests/tools/with-desktop (a private X display with a window manager,
the accessibility bus and a PulseAudio null sink):

    with-desktop /usr/bin/python3 e2e_show.py path/to/foldershow

The application is driven only from outside, as a person would: its controls
are found by their visible names on the accessibility bus, the show is seen
through screenshots and clicked with xdotool, the music is recorded from the
null sink, and its standard error is read for its log lines. Artefacts (the
log, screenshots, the recording) are made in a scratch folder whose path is
printed; it is kept only when the test fails, where CTest keeps artefacts.
"""

import itertools
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))

import desktop  # noqa: E402
from app import Failure, say, wait_until  # noqa: E402
from desktop import SCREEN_H, SCREEN_W, VIEW_NAME, Atspi  # noqa: E402


# name -> (folder, width, height, colour). All smaller than the screen: red and
# yellow meet the 2x cap, green is fitted to the height. Pure colours in PNG, so
# a screenshot finds them exactly.
IMAGES = {
    "red.png": ("pics1", 640, 480, (255, 0, 0)),
    "green.png": ("pics1/nested", 800, 600, (0, 255, 0)),
    "yellow.png": ("pics2", 400, 300, (255, 255, 0)),
}
BLACK = (0, 0, 0)


def make_fixtures(root):
    for name, (folder, w, h, colour) in IMAGES.items():
        os.makedirs(os.path.join(root, folder), exist_ok=True)
        hex_colour = "#%02x%02x%02x" % colour
        desktop.run("convert", "-size", f"{w}x{h}", f"xc:{hex_colour}", os.path.join(root, folder, name))
    # Not a picture: the walk must leave it out.
    with open(os.path.join(root, "pics1", "notes.txt"), "w") as f:
        f.write("not a picture\n")
    os.makedirs(os.path.join(root, "music"))
    track = os.path.join(root, "music", "tone.mp3")
    desktop.run("sox", "-n", "-r", "22050", "-c", "1", "-C", "32", track, "synth", "6", "sine", "440", timeout=30)
    return [os.path.join(root, "pics1"), os.path.join(root, "pics2")], os.path.join(root, "music"), track


def walk_orders(folders):
    """Every order a walk without shuffle may yield: folders as chosen, each
    folder's entries in its listing's order (which the platform does not
    promise), a subfolder's files at the subfolder's place."""

    def sub(path):
        # Each entry's files, as a list of possible orders of this folder's part.
        parts = []
        for name in sorted(os.listdir(path)):
            full = os.path.join(path, name)
            if os.path.isdir(full):
                parts.append(sub(full))
            elif name in IMAGES:
                parts.append([[full]])
        orders = []
        for perm in itertools.permutations(parts):
            combos = [[]]
            for part in perm:
                combos = [c + o for c in combos for o in part]
            orders.extend(c for c in combos if c not in orders)
        return orders

    orders = [[]]
    for folder in folders:
        orders = [o + p for o in orders for p in sub(folder)]
    return orders


class Show(desktop.WindowTest):
    def __init__(self, binary, artefacts):
        super().__init__(binary, artefacts)
        self.pic_folders, self.music_folder, self.track = make_fixtures(self.fixtures)
        self.orders = walk_orders(self.pic_folders)
        self.order = None  # which of them: known once the first slide is drawn

    # --- helpers ------------------------------------------------------------

    def image_of(self, path):
        return IMAGES[os.path.basename(path)]

    # --- steps ----------------------------------------------------------------

    def start(self):
        self.launch()
        say(f"main window: '{self.main.get_name()}'")
        view = self.view()
        if desktop.has_state(view, Atspi.StateType.SHOWING):
            raise Failure(f"the view '{VIEW_NAME}' is showing at launch, before any show")

    def check_launch_state_and_unshuffle(self):
        # Launch sets both boxes in code; only a person's change runs their actions.
        early = [m for m in self.log.messages() if m.startswith("onCheckShuffle")]
        if early:
            raise Failure(f"shuffle lines before any change by the user: {early}")
        for name, line in (("Shuffle pictures", "onCheckShuffleImg:NSOffstate"),
                           ("Shuffle music", "onCheckShuffleMusic:NSOffstate")):
            box = self.control(Atspi.Role.CHECK_BOX, name)
            if not desktop.has_state(box, Atspi.StateType.CHECKED):
                raise Failure(f"'{name}' is not checked at launch")
            desktop.do_action(box, "Toggle")
            wait_until(f"'{name}' to be unchecked",
                       lambda: not desktop.has_state(box, Atspi.StateType.CHECKED), 5)
            try:
                self.log.wait_for(line, 5)
            except desktop.Fatal:
                raise
            except Failure:
                raise Failure(f"'{name}' turned off through its accessible Toggle action, but no \"{line}\" "
                              "line came: the box's action did not run, so the switch and the shown state differ")
        say("both shuffle boxes were on; now off")

    def choose(self, button, title, folders, confirmations):
        desktop.do_action(self.control(Atspi.Role.PUSH_BUTTON, button), "Press")
        dialog = wait_until(
            f"the dialog '{title}'",
            lambda: desktop.find(self.app, Atspi.Role.DIALOG, name_match=lambda n: n.startswith(title)),
            10,
            interval=0.1,
        )
        dialog_name = dialog.get_name()
        field = self.control({Atspi.Role.TEXT, Atspi.Role.ENTRY}, "Directory:", root=dialog)
        text = " ".join(f'"{folder}"' for folder in folders)
        desktop.set_text(field, text)
        wait_until("the folder field to hold the typed folders", lambda: desktop.text_of(field) == text, 5)
        self.shot("dialog")
        choose = self.control(Atspi.Role.PUSH_BUTTON, "Choose", root=dialog)
        wait_until("Choose to be enabled", lambda: desktop.has_state(choose, Atspi.StateType.ENABLED), 5)
        desktop.do_action(choose, "Press")
        self.log.wait_for("true: 1", 10, times=confirmations)
        wait_until(f"the dialog '{title}' to close",
                   lambda: not desktop.find(self.app, Atspi.Role.DIALOG, name_match=lambda n: n.startswith(title)),
                   10, interval=0.1)
        say(f"chose {text} in '{dialog_name}'")

    def play(self):
        self.recorder = desktop.Recorder(os.path.join(self.artefacts, "music.wav"),
                                         os.environ.get("NULLSINK_MONITOR", "nullsink.monitor"))
        # The pointer waits over the middle of the screen, where the show will be.
        desktop.run("xdotool", "mousemove", str(SCREEN_W // 2), str(SCREEN_H // 2))
        desktop.do_action(self.control(Atspi.Role.PUSH_BUTTON, "Play All"), "Press")
        drawn = wait_until("the first slide's drawRect line",
                           lambda: self.alive() and [m for m in self.log.messages() if m.startswith("drawRect path:")], 10)
        first = drawn[0][len("drawRect path:"):]
        self.order = next((o for o in self.orders if o[0] == first), None)
        if self.order is None:
            raise Failure(f"the first slide is {first}; a walk of the chosen folders starts with one of "
                          f"{sorted(set(o[0] for o in self.orders))}")
        # At once: the slide is on screen for one second only.
        self.check_slide(self.wait_slide_on_screen(first, "first"), first)
        wait_until("the pointer to be hidden while the show runs", lambda: not desktop.pointer_visible(), 1)
        say(f"the first slide {os.path.basename(first)} is centred on black; the pointer is hidden")

    def check_decoder(self):
        """The application maps no picture decoder; its decoder process does, confined."""
        def mapped(pid):
            with open(f"/proc/{pid}/maps") as maps:
                return {line.split()[-1] for line in maps if "/" in line}
        decoders = ("libjpeg", "libtiff", "libwebp", "libgif", "libheif", "libavif", "libjxl", "libraw")
        def is_decoder(path):
            if "/imageformats/" in path:
                return "libqsvg.so" not in path
            return any(name in path for name in decoders)
        ours = mapped(self.program.pid)
        found = sorted(p for p in ours if is_decoder(p))
        if found:
            raise Failure(f"the application maps picture decoders: {found}")
        # Children are listed by the thread that started them.
        helpers = []
        for task in os.listdir(f"/proc/{self.program.pid}/task"):
            with open(f"/proc/{self.program.pid}/task/{task}/children") as children:
                helpers += [int(c) for c in children.read().split()
                            if os.path.basename(os.readlink(f"/proc/{c}/exe")) == "foldershow-decoder"]
        if len(helpers) != 1:
            raise Failure(f"expected one decoder process, found {helpers}")
        with open(f"/proc/{helpers[0]}/status") as status:
            fields = dict(line.rstrip("\n").split(":\t", 1) for line in status if ":\t" in line)
        if fields.get("Seccomp") != "2" or fields.get("NoNewPrivs") != "1":
            raise Failure(f"the decoder is not confined: Seccomp {fields.get('Seccomp')}, "
                          f"NoNewPrivs {fields.get('NoNewPrivs')}")
        if not any("libqjpeg.so" in p for p in mapped(helpers[0])):
            raise Failure("the decoder process has not loaded the JPEG reader")
        say(f"no decoder in the application; its decoder (pid {helpers[0]}) reads the pictures, "
            "under seccomp with no new privileges")

    def check_full_screen(self):
        self.show_window = wait_until("a full-screen window of the application", self.full_screen_window, 5)
        whole_screen = (0, 0, SCREEN_W, SCREEN_H)
        wait_until(f"the view '{VIEW_NAME}' to show on the whole screen",
                   lambda: desktop.has_state(self.view(), Atspi.StateType.SHOWING)
                   and desktop.screen_extents(self.view()) == whole_screen, 5)
        say(f"the show fills the screen: window {self.show_window:#x} and view '{VIEW_NAME}' at 0,0 {SCREEN_W}x{SCREEN_H}")

    def full_screen_window(self):
        wid, x, y, w, h = desktop.active_window()
        mine = [v[0] for v in desktop.visible_windows_of(self.program.pid)]
        if wid in mine and (x, y, w, h) == (0, 0, SCREEN_W, SCREEN_H):
            return wid
        return None

    def check_slide(self, shot, path, paused=False):
        """The image's colour in a box of the computed size centred on black."""
        _, w, h, colour = self.image_of(path)
        dx, dy, dw, dh = desktop.slide_rect(SCREEN_W, SCREEN_H, w, h)
        left, top = dx, SCREEN_H - dy - dh  # the show's y axis points up
        slack = 2  # a pixel or two for the odd pixel of free space and smoothing at the edges
        problems = []
        # The text while paused sits in the top-left corner; leave that corner out.
        text_corner = (0, 0, SCREEN_W, 120) if paused else (0, 0, 0, 0)
        for y in list(range(0, SCREEN_H, 37)) + [SCREEN_H - 1, top + dh // 2]:
            for x in range(0, SCREEN_W, 3):
                if text_corner[0] <= x < text_corner[2] and text_corner[1] <= y < text_corner[3]:
                    continue
                inside = left + slack <= x < left + dw - slack and top + slack <= y < top + dh - slack
                outside = not (left - slack <= x < left + dw + slack and top - slack <= y < top + dh + slack)
                seen = shot.at(x, y)
                if inside and not desktop.close(seen, colour):
                    problems.append(f"({x},{y}) is {seen}, inside the image")
                elif outside and not desktop.close(seen, BLACK):
                    problems.append(f"({x},{y}) is {seen}, outside the image")
        corners = [(SCREEN_W - 1, SCREEN_H - 1), (0, SCREEN_H - 1)] + ([] if paused else [(0, 0), (SCREEN_W - 1, 0)])
        for x, y in corners:
            if not desktop.close(shot.at(x, y), BLACK):
                problems.append(f"corner ({x},{y}) is {shot.at(x, y)}")
        if problems:
            raise Failure(
                f"{shot.path}: expected {os.path.basename(path)} {colour} at {left},{top} {dw}x{dh} on black; "
                f"{len(problems)} pixels differ, e.g. " + "; ".join(problems[:6])
            )

    def blue_text_pixels(self, shot):
        """Blue pixels on the band where the paused slide writes its path."""
        count = 0
        for y in range(0, 60):
            for x in range(0, 400):
                r, g, b = shot.at(x, y)
                if b >= 128 and r < 80 and g < 80:
                    count += 1
        return count

    def wait_slide_on_screen(self, path, label, timeout=3):
        colour = self.image_of(path)[3]
        middle = (SCREEN_W // 2, SCREEN_H // 2)

        def showing():
            shot = self.shot(label)
            if not desktop.close(shot.at(*middle), colour):
                raise Failure(f"the middle of the screen is {shot.at(*middle)}, not {colour} ({shot.path})")
            return shot

        return wait_until(f"{os.path.basename(path)} on screen", showing, timeout)

    def pause_and_resume(self):
        # Pause on the second slide, as soon as it has been drawn.
        second = self.order[1]
        self.log.wait_for(f"drawRect path:{second}", 5)
        desktop.click(SCREEN_W // 2, SCREEN_H // 2)
        self.log.wait_for("timer invalidate", 3)
        titles = wait_until("an 'image pause title' line",
                            lambda: [m for m in self.log.messages() if m.startswith("image pause title ")], 3)
        paused = titles[0][len("image pause title "):]
        if paused != second:
            raise Failure(f"the click on {second} paused on {paused}")
        self.wait_slide_on_screen(paused, "paused")
        # The pause leaves time to look at the show from outside at leisure.
        self.check_full_screen()
        wait_until("the pointer to show while paused", desktop.pointer_visible, 3)
        wait_until("the path text (blue on black) at the top left",
                   lambda: self.blue_text_pixels(self.shot("paused-text")) > 20, 3)
        # A person waits more than a slide's interval: the slide must not move on.
        drawn_before = [m for m in self.log.messages() if m.startswith("drawRect path:")]
        time.sleep(1.5)  # the observation itself: nothing may happen during it
        drawn_after = [m for m in self.log.messages() if m.startswith("drawRect path:")]
        moved_on = [m for m in drawn_after[len(drawn_before):] if m != f"drawRect path:{paused}"]
        if moved_on:
            raise Failure(f"the paused show went on: {moved_on}")
        shot = self.shot("paused-later")
        self.check_slide(shot, paused, paused=True)
        if self.blue_text_pixels(shot) <= 20:
            raise Failure(f"{shot.path}: no blue path text at the top left while paused")
        say(f"a click paused on {os.path.basename(paused)}: pointer shown, path written top left; "
            "the same slide 1.5 s later")

        desktop.click(SCREEN_W // 2, SCREEN_H // 2)
        self.log.wait_for("timer fire", 3)
        wait_until("the pointer to be hidden again", lambda: not desktop.pointer_visible(), 1)
        say("a second click resumed; the pointer is hidden again")

    def wait_end(self):
        last = self.order[-1]
        self.log.wait_for(f"drawRect path:{last}", 5)
        self.check_slide(self.wait_slide_on_screen(last, "last"), last)
        say(f"the last slide {os.path.basename(last)} is centred on black")
        wait_until("the full-screen window to go",
                   lambda: not any(v[1:] == (0, 0, SCREEN_W, SCREEN_H) for v in desktop.visible_windows_of(self.program.pid)),
                   5)
        wait_until("the main window to be active again", self.active_main_window, 5)
        if not desktop.has_state(self.main, Atspi.StateType.SHOWING):
            raise Failure("the main window is not showing after the show")
        wait_until(f"the view '{VIEW_NAME}' to be hidden",
                   lambda: not desktop.has_state(self.view(), Atspi.StateType.SHOWING), 5)
        wait_until("the pointer to show again over the main window", desktop.pointer_visible, 3)
        self.shot("after")
        say("the show ended: full screen left, the main window is back, the pointer shows")

    def check_music(self):
        errors = self.recorder.stop()
        stats = self.recorder.stats()
        rms = stats.get("RMS     amplitude", stats.get("RMS amplitude"))
        length = stats.get("Length (seconds)")
        if rms is None:
            raise Failure(f"sox found no statistics in {self.recorder.path}; parecord said: {errors.strip()}")
        if rms < 0.05:
            raise Failure(f"the null sink was silent: RMS amplitude {rms} over {length} s ({self.recorder.path})")
        say(f"music heard: RMS amplitude {rms:.3f} over {length:.1f} s")

    def check_log(self):
        pics1, pics2 = self.pic_folders
        first, second, last = self.order[0], self.order[1], self.order[-1]
        expected = [
            "onCheckShuffleImg:NSOffstate",
            "onCheckShuffleMusic:NSOffstate",
            "true: 1",
            "true: 1",
            f"GetAllJpg dir: {self.music_folder}",
            f"set1stMusic path={self.track}",
            f"GetAllJpg dir: {pics1}",
            f"GetAllJpg dir: {pics2}",
            f"drawRect path:{first}",
            f"drawRect path:{second}",
            "Mouse is pressed",
            "timer invalidate",
            f"image pause title {second}",
            "Mouse is pressed",
            "timer fire",
            f"drawRect path:{last}",
        ]
        messages = self.log.messages()
        found, missing = desktop.find_subsequence(messages, expected)
        if missing is not None:
            raise Failure(f'log line "{missing}" missing after the lines matched so far ({len(found)} of '
                          f"{len(expected)}); the log:\n  " + "\n  ".join(messages))
        if "becomeFirstResponder" not in messages:
            raise Failure("no 'becomeFirstResponder': the show never became the keyboard target")
        drawn = []  # each slide once, though a pause and a resume redraw it
        for m in messages:
            path = m[len("drawRect path:"):]
            if m.startswith("drawRect path:") and (not drawn or drawn[-1] != path):
                drawn.append(path)
        if drawn not in self.orders:
            raise Failure(f"slides drawn {drawn}, expected a walk order, one of {self.orders}")
        if any(m.startswith("stop path=") for m in messages):
            raise Failure("a second track started though the music folder holds one")
        say(f"{len(expected)} log lines in order; slides in walk order {[os.path.basename(p) for p in drawn]}")


def main():
    return desktop.run_test("e2e_show", Show, [
        Show.start,
        Show.check_launch_state_and_unshuffle,
        lambda show: show.choose("Choose Pictures…", "Choose Pictures", show.pic_folders, 1),
        lambda show: show.choose("Choose Music…", "Choose Music", [show.music_folder], 2),
        Show.play,
        Show.check_decoder,
        Show.pause_and_resume,
        Show.wait_end,
        Show.check_music,
        Show.check_log,
        Show.quit,
    ])


if __name__ == "__main__":
    sys.exit(main())
