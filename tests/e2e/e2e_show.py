"""End to end: a person chooses folders, plays a show with music, pauses it, and quits.

Run inside tests/tools/with-desktop (a private X display with a window manager,
the accessibility bus and a PulseAudio null sink):

    with-desktop /usr/bin/python3 e2e_show.py path/to/foldershow

The application is driven only from outside, as a person would: its controls
are found by their visible names on the accessibility bus, the show is seen
through screenshots and clicked with xdotool, the music is recorded from the
null sink, and its standard error is read for its log lines. Artefacts (the
log, screenshots, the recording) stay in a temporary folder whose path is
printed.
"""

import itertools
import os
import subprocess
import sys
import tempfile
import time
import traceback

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))

import desktop  # noqa: E402
from desktop import Atspi, Failure, wait_until  # noqa: E402

SCREEN_W, SCREEN_H = 1920, 1080

# name -> (folder, width, height, colour). All smaller than the screen: red and
# yellow meet the 2x cap, green is fitted to the height. Pure colours in PNG, so
# a screenshot finds them exactly.
IMAGES = {
    "red.png": ("pics1", 640, 480, (255, 0, 0)),
    "green.png": ("pics1/nested", 800, 600, (0, 255, 0)),
    "yellow.png": ("pics2", 400, 300, (255, 255, 0)),
}
BLACK = (0, 0, 0)
VIEW_NAME = "Slideshow"  # the view's accessible name, as a screen reader reads it


def say(text):
    print(f"[{time.strftime('%H:%M:%S')}] {text}", flush=True)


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


class Show:
    def __init__(self, binary, artefacts):
        self.binary = binary
        self.artefacts = artefacts
        self.fixtures = os.path.join(artefacts, "fixtures")
        os.makedirs(self.fixtures)
        self.pic_folders, self.music_folder, self.track = make_fixtures(self.fixtures)
        self.orders = walk_orders(self.pic_folders)
        self.order = None  # which of them: known once the first slide is drawn
        self.process = None
        self.log = None
        self.app = None
        self.shots = 0
        self.recorder = None

    # --- helpers ------------------------------------------------------------

    def shot(self, label):
        self.shots += 1
        return desktop.Screenshot(os.path.join(self.artefacts, f"{self.shots:02d}-{label}.png"))

    def control(self, roles, name, timeout=10, root=None):
        return wait_until(
            f"the control '{name}'",
            lambda: self.alive() and desktop.find(root or self.app, roles, name),
            timeout,
            interval=0.1,
        )

    def alive(self):
        status = self.process.poll()
        if status is not None:
            raise desktop.Fatal(f"foldershow exited with status {status}")
        return True

    def image_of(self, path):
        return IMAGES[os.path.basename(path)]

    # --- steps ----------------------------------------------------------------

    def start(self):
        env = dict(os.environ)
        env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        env["QT_QPA_PLATFORM"] = "xcb"
        self.stderr_path = os.path.join(self.artefacts, "stderr.txt")
        with open(self.stderr_path, "wb") as stderr:
            # Started in the fixtures folder: the file dialog opens on a short listing.
            self.process = subprocess.Popen(
                [self.binary], cwd=self.fixtures, env=env, stdout=subprocess.DEVNULL, stderr=stderr
            )
        self.log = desktop.Log(self.stderr_path, "foldershow", self.process.pid, self.alive)
        say(f"started {self.binary} (pid {self.process.pid})")
        self.app = wait_until("the application 'foldershow' on the accessibility bus",
                              lambda: self.alive() and desktop.find_application("foldershow"), 20, interval=0.2)
        self.main = self.control(Atspi.Role.FRAME, None, timeout=20)
        say(f"main window: '{self.main.get_name()}'")
        self.main_window = wait_until("the main window to be active", self.active_main_window, 10)
        view = self.view()
        if desktop.has_state(view, Atspi.StateType.SHOWING):
            raise Failure(f"the view '{VIEW_NAME}' is showing at launch, before any show")

    def view(self):
        """The slideshow view, found by its accessible name, shown or not."""
        view = desktop.find(self.app, None, VIEW_NAME, showing_only=False)
        if view is None:
            raise Failure(f"no accessible named '{VIEW_NAME}' (the slideshow view) in the application")
        return view

    def active_main_window(self):
        wid, x, y, w, h = desktop.active_window()
        mine = [v[0] for v in desktop.visible_windows_of(self.process.pid)]
        return wid if wid in mine and (w, h) != (SCREEN_W, SCREEN_H) else None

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
        ours = mapped(self.process.pid)
        found = sorted(p for p in ours if is_decoder(p))
        if found:
            raise Failure(f"the application maps picture decoders: {found}")
        # Children are listed by the thread that started them.
        helpers = []
        for task in os.listdir(f"/proc/{self.process.pid}/task"):
            with open(f"/proc/{self.process.pid}/task/{task}/children") as children:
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
        mine = [v[0] for v in desktop.visible_windows_of(self.process.pid)]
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
                   lambda: not any(v[1:] == (0, 0, SCREEN_W, SCREEN_H) for v in desktop.visible_windows_of(self.process.pid)),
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

    def quit(self):
        wid = wait_until("the main window to be active", self.active_main_window, 5)
        desktop.key("ctrl+q")
        try:
            status = self.process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            raise Failure(f"still running 5 s after Ctrl+Q on window {wid:#x}")
        if status != 0:
            raise Failure(f"exit status {status} after Ctrl+Q")
        say("Ctrl+Q quit with status 0")

    def stop(self):
        if self.recorder:
            self.recorder.stop()
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: e2e_show.py path/to/foldershow")
    binary = os.path.abspath(sys.argv[1])
    artefacts = tempfile.mkdtemp(prefix="e2e_show.")
    say(f"artefacts in {artefacts}")
    show = Show(binary, artefacts)
    started = time.monotonic()
    try:
        show.start()
        show.check_launch_state_and_unshuffle()
        show.choose("Choose Pictures…", "Choose Pictures", show.pic_folders, 1)
        show.choose("Choose Music…", "Choose Music", [show.music_folder], 2)
        show.play()
        show.check_decoder()
        show.pause_and_resume()
        show.wait_end()
        show.check_music()
        show.check_log()
        show.quit()
    except Exception as failure:
        if isinstance(failure, Failure):
            print(f"FAIL: {failure}", flush=True)
        else:
            print(f"FAIL: {failure!r}\n{traceback.format_exc()}", flush=True)
        try:
            print(f"screen at failure: {show.shot('failure').path}")
        except Exception as error:  # the display itself may be the trouble
            print(f"no screenshot: {error}")
        if show.app is not None:
            try:
                print("accessibility tree:\n" + desktop.describe_tree(show.app))
            except Exception as error:
                print(f"no accessibility tree: {error}")
        if show.log is not None:
            print(f"standard error ({show.stderr_path}), last lines:\n{show.log.tail()}")
        print(f"artefacts: {artefacts}")
        show.stop()
        return 1
    finally:
        show.stop()
    print(f"PASS in {time.monotonic() - started:.1f} s; artefacts: {artefacts}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
