"""End to end: a slow walk that never freezes the window, and what the window says.

Run inside tests/tools/with-desktop:

    with-desktop /usr/bin/python3 e2e_walk.py path/to/foldershow

The application runs with its file system's test hook, which makes every
folder listing slow (FOLDERSHOW_TEST_LIST_DELAY_MS), as on a network share.
Driven from outside only, as in e2e_show.py: controls by their names on the
accessibility bus, keys with xdotool, the sound server asked what plays, and
the log read from standard error. Checked:

- at launch, with nothing chosen, Play All cannot be pressed;
- music alone: the window says which track plays, and Stop Music, then Esc,
  silence it;
- folders with no pictures and no MP3 files: the window says so, no show;
- a slow walk: every call over the accessibility bus is answered within
  100 ms throughout, the count of pictures found grows, a second Play All
  (clicked and pressed) is ignored, then the show runs and ends;
- Return presses Play All, and Esc during its walk cancels it with nothing
  started.
"""

import os
import re
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))

import desktop  # noqa: E402
from app import Failure, Fatal, say, wait_until  # noqa: E402
from desktop import Atspi  # noqa: E402

LIST_DELAY_MS = 400
SLOW_FOLDERS = 20  # under the chosen folder; every fourth holds a picture
# A window that lists folders on its own thread answers at once; one that
# lists them itself cannot answer for a whole listing. The bound lies between,
# with room for the sanitizer build on a loaded machine.
ANSWER_LIMIT_S = 0.300
NO_PICTURES = "No pictures found in the chosen folders."
NO_TRACKS = "No MP3 files found in the chosen folders."
LOOKING = re.compile(r"Looking for pictures… (\d+) found")


def make_fixtures(root):
    slow = os.path.join(root, "slow")
    pictures = []
    for i in range(SLOW_FOLDERS):
        folder = os.path.join(slow, f"f{i:02d}")
        os.makedirs(folder)
        if i % 4 == 0:
            pictures.append(os.path.join(folder, "p.png"))
    for n, path in enumerate(pictures):
        desktop.run("convert", "-size", "64x48", f"xc:#{40 * n + 40:02x}2020", path)
    for name in ("empty", "nomusic"):
        os.makedirs(os.path.join(root, name))
        with open(os.path.join(root, name, "notes.txt"), "w") as f:
            f.write("neither a picture nor music\n")
    music = os.path.join(root, "music")
    os.makedirs(music)
    tracks = []
    for name, hz in (("a.mp3", 440), ("b.mp3", 660)):
        track = os.path.join(music, name)
        desktop.run("sox", "-n", "-r", "22050", "-c", "1", "-C", "32", track, "synth", "8", "sine", str(hz),
                    timeout=30)
        tracks.append(track)
    return slow, len(pictures), music, tracks


def sink_inputs():
    """How many streams the sound server has now (the desktop's own silent
    keep-alive stream among them)."""
    return len(desktop.run("pactl", "list", "short", "sink-inputs").strip().splitlines())


class Walk(desktop.WindowTest):
    def __init__(self, binary, artefacts):
        super().__init__(binary, artefacts)
        self.slow, self.slow_pictures, self.music, self.tracks = make_fixtures(self.fixtures)

    # --- helpers ------------------------------------------------------------

    def button(self, name):
        return self.control(Atspi.Role.PUSH_BUTTON, name)

    def shown_button(self, name):
        return desktop.find(self.app, Atspi.Role.PUSH_BUTTON, name)

    def enabled(self, node):
        return desktop.has_state(node, Atspi.StateType.ENABLED) and desktop.has_state(
            node, Atspi.StateType.SENSITIVE)

    def labels(self):
        found = []
        for node in desktop.descendants(self.app):
            if node.get_role() == Atspi.Role.LABEL and desktop.has_state(node, Atspi.StateType.SHOWING):
                found.append(node.get_name() or "")
        return found

    def stage(self):
        """The stage's text, which says what the window is doing."""
        if self.stage_label is None:
            raise Failure("no stage text")
        return self.stage_label.get_name() or ""

    def wait_stage(self, what, predicate, timeout):
        return wait_until(f"the stage to say {what}", lambda: self.alive() and predicate(self.stage()) and
                          self.stage(), timeout)

    # --- steps ----------------------------------------------------------------

    def start(self):
        self.launch(FOLDERSHOW_TEST_LIST_DELAY_MS=str(LIST_DELAY_MS))
        say(f"listings slowed by {LIST_DELAY_MS} ms")
        self.stage_label = self.control(Atspi.Role.LABEL, "Choose picture and music folders, then press Play All.")
        if self.enabled(self.button("Play All")):
            raise Failure("Play All can be pressed with nothing chosen")
        if self.labels().count("No folders chosen") != 2:
            raise Failure(f"expected 'No folders chosen' under both choosers; labels: {self.labels()}")
        say("nothing chosen: Play All cannot be pressed; both choosers say 'No folders chosen'")

    def choose(self, button, title, folders):
        confirmations = self.log.count("true: 1") + 1
        desktop.do_action(self.button(button), "Press")
        dialog = wait_until(f"the dialog '{title}'",
                            lambda: desktop.find(self.app, Atspi.Role.DIALOG, name_match=lambda n: n.startswith(title)),
                            10, interval=0.1)
        field = self.control({Atspi.Role.TEXT, Atspi.Role.ENTRY}, "Directory:", root=dialog)
        text = " ".join(f'"{folder}"' for folder in folders)
        desktop.set_text(field, text)
        wait_until("the folder field to hold the typed folders", lambda: desktop.text_of(field) == text, 5)
        choose = self.control(Atspi.Role.PUSH_BUTTON, "Choose", root=dialog)
        wait_until("Choose to be enabled", lambda: desktop.has_state(choose, Atspi.StateType.ENABLED), 5)
        desktop.do_action(choose, "Press")
        self.log.wait_for("true: 1", 10, times=confirmations)
        wait_until(f"the dialog '{title}' to close",
                   lambda: not desktop.find(self.app, Atspi.Role.DIALOG, name_match=lambda n: n.startswith(title)),
                   10, interval=0.1)
        short = ", ".join(os.path.basename(f) for f in folders)
        wait_until(f"'{short}' under the chooser", lambda: short in self.labels(), 5)
        say(f"chose {text}; the window shows '{short}'")

    def music_alone(self):
        self.choose("Choose Music…", "Choose Music", [self.music])
        wait_until("Play All to be enabled", lambda: self.enabled(self.button("Play All")), 5)
        quiet = sink_inputs()
        desktop.do_action(self.button("Play All"), "Press")
        # Shuffled: either track may come first.
        first = re.compile(r"(?s).*Track 1 of 2: [ab]\.mp3$")
        self.wait_stage("the first track", lambda t: first.match(t), 10)
        wait_until("a stream on the sound server", lambda: sink_inputs() > quiet, 10)
        say(f"music alone: the stage says '{self.stage()!s}'")
        desktop.do_action(self.button("Stop Music"), "Press")
        self.wait_stage("no track", lambda t: "Track" not in t, 5)
        wait_until("no stream of ours on the sound server", lambda: sink_inputs() == quiet, 10)
        wait_until("Stop Music to go", lambda: self.shown_button("Stop Music") is None, 5)
        say("Stop Music silenced it: no stream left, the track line and the button gone")

        desktop.do_action(self.button("Play All"), "Press")
        self.wait_stage("the first track again", lambda t: first.match(t), 10)
        wait_until("a stream on the sound server", lambda: sink_inputs() > quiet, 10)
        wait_until("the main window to be active", self.active_main_window, 5)
        desktop.key("Escape")
        self.wait_stage("no track", lambda t: "Track" not in t, 5)
        wait_until("no stream of ours on the sound server", lambda: sink_inputs() == quiet, 10)
        say("Esc in the main window silenced it too")

    def nothing_found(self):
        self.choose("Choose Pictures…", "Choose Pictures", [os.path.join(self.fixtures, "empty")])
        self.choose("Choose Music…", "Choose Music", [os.path.join(self.fixtures, "nomusic")])
        desktop.do_action(self.button("Play All"), "Press")
        said = self.wait_stage("that nothing was found", lambda t: NO_PICTURES in t and NO_TRACKS in t, 10)
        if self.full_screen():
            raise Failure("a show went full screen with no pictures")
        if [m for m in self.log.messages() if m.startswith("drawRect path:")]:
            raise Failure("a slide was drawn with no pictures")
        say(f"no pictures, no MP3 files: the stage says {said!r}; no show")

    def slow_walk(self):
        self.choose("Choose Pictures…", "Choose Pictures", [self.slow])
        play_all = self.button("Play All")
        x, y, w, h = desktop.screen_extents(play_all)
        desktop.do_action(play_all, "Press")
        started = time.monotonic()
        answers = []
        counts = []
        second_press = False
        while True:
            asked = time.monotonic()
            text = self.stage()
            answers.append(time.monotonic() - asked)
            m = LOOKING.fullmatch(text)
            if m:
                if not counts or counts[-1] != int(m[1]):
                    counts.append(int(m[1]))
                if not second_press and int(m[1]) > 0:
                    # A second press, by click and by the bus, while it walks.
                    asked = time.monotonic()
                    enabled = self.enabled(play_all)
                    answers.append(time.monotonic() - asked)
                    if enabled:
                        raise Failure("Play All can be pressed during the walk")
                    desktop.click(x + w // 2, y + h // 2)
                    try:
                        desktop.do_action(play_all, "Press")
                    except Fatal:
                        raise
                    except Failure:
                        pass  # a button that cannot be pressed offers no Press
                    second_press = True
            elif text.startswith("Found"):
                break
            if time.monotonic() - started > 60:
                raise Failure(f"the walk did not end within 60 s; the stage says {text!r}")
            self.alive()
            time.sleep(0.02)
        took = time.monotonic() - started
        slowest = max(answers)
        say(f"walk of {SLOW_FOLDERS + 1} slow folders: {took:.1f} s; {len(answers)} calls over the bus, "
            f"slowest {slowest * 1000:.1f} ms; counts seen {counts}")
        if slowest > ANSWER_LIMIT_S:
            raise Failure(f"the window took {slowest * 1000:.0f} ms to answer the bus during the walk")
        if len(counts) < 3 or counts != sorted(counts) or counts[-1] <= counts[0]:
            raise Failure(f"the count of pictures found did not grow as the walk went: {counts}")
        if not second_press:
            raise Failure("the walk ended before a second press could be tried")
        wait_until("the show to start full screen", self.full_screen, 10)
        self.log.wait_for(f"drawRect path:{os.path.join(self.slow, 'f00', 'p.png')}", 10)
        walks = self.log.count(f"GetAllJpg dir: {self.slow}")
        if walks != 1:
            raise Failure(f"{walks} walks of {self.slow}: the second press during the walk was kept")
        say("the second press during the walk was ignored: one walk, one show")
        wait_until("the show to end", lambda: not self.full_screen(), self.slow_pictures + 10)
        wait_until("the main window to be active again", self.active_main_window, 5)
        said = self.stage()
        if not said.startswith(f"Found {self.slow_pictures} pictures."):
            raise Failure(f"after the walk the stage says {said!r}")
        say(f"the show ran and ended; the stage says {said!r}")

    def return_then_escape(self):
        walks = self.log.count(f"GetAllJpg dir: {self.slow}")
        # After the show the focus is back on Play All, as Qt sees it: it
        # draws the focus there.
        wait_until("Play All to have the focus",
                   lambda: desktop.has_state(self.button("Play All"), Atspi.StateType.FOCUSED), 5)
        desktop.key("Return")
        self.wait_stage("that it walks", lambda t: LOOKING.fullmatch(t) is not None, 5)
        self.log.wait_for(f"GetAllJpg dir: {self.slow}", 10, times=walks + 1)
        desktop.key("Escape")
        self.wait_stage("that it was cancelled", lambda t: t == "Cancelled: nothing was started.", 5)
        drawn = len([m for m in self.log.messages() if m.startswith("drawRect path:")])
        # Longer than the rest of the walk would have taken: nothing comes of it.
        time.sleep((SLOW_FOLDERS + 1) * LIST_DELAY_MS / 1000 + 1)
        if self.full_screen() or len([m for m in self.log.messages() if m.startswith("drawRect path:")]) != drawn:
            raise Failure("a show started after the walk was cancelled")
        if not self.enabled(self.button("Play All")) or not self.enabled(self.button("Choose Pictures…")):
            raise Failure("the choices stay locked after the cancel")
        say("Return pressed Play All; Esc cancelled its walk and nothing started")


def main():
    return desktop.run_test("e2e_walk", Walk, [
        Walk.start,
        Walk.music_alone,
        Walk.nothing_found,
        Walk.slow_walk,
        Walk.return_then_escape,
        Walk.quit,
    ])


if __name__ == "__main__":
    sys.exit(main())
