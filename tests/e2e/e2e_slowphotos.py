"""End to end: photos that take a decoder seconds, shown on their second.

Run inside tests/tools/with-desktop (a private X display with a window manager):

    with-desktop /usr/bin/python3 e2e_slowphotos.py path/to/foldershow path/to/hostile_spinners

Each show is started as a file manager starts it (`foldershow --play
--no-shuffle-pictures FOLDER`) and seen from outside: the log's "drawRect
path:" lines with their stamps, screenshots, and the files the application
opens to hand to its decoders (inotify on the folder).

- Slow photos: 1 s slides of quick pictures with, among them, a 24 MP HEIC
  holding one HEVC picture (heif-enc) and a 24 MP progressive 4:4:4 JPEG, each
  twice, all made now. Each slide is drawn within 50 ms of its second, and each
  slow photo is on screen as its picture, not black.
- Hostile pictures (tests/corpus/hostilepictures, those that hold a decoder
  until it is stopped), two by two among quick ones: every quick slide still
  on its second.
- A jump: four hostile pictures after the first slide hold the decoders; once
  the application has opened more than the next slide, End is pressed: the
  pictures planned and not begun are never opened, and the last slide comes
  at once.
"""

import ctypes
import os
import shutil
import struct
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))

import app  # noqa: E402
import desktop  # noqa: E402
from app import Failure, say, wait_until  # noqa: E402

DRAWN = "drawRect path:"
ON_TIME = 0.050  # how far from its second a slide may be drawn
QUICK = [(200, 40, 40), (40, 200, 40), (200, 200, 40), (200, 40, 200), (40, 200, 200), (220, 120, 30)]
HEIC_COLOUR = (0, 64, 128)  # the middle of its teal-to-navy gradient
JPEG_COLOUR = (255, 82, 0)  # the middle of its orange-to-red gradient
IN_OPEN = 0x20
IN_NONBLOCK = 0o4000


class Opens:
    """The files opened in a folder, each with when it was first seen opened."""

    def __init__(self, folder):
        libc = ctypes.CDLL(None, use_errno=True)
        self.fd = libc.inotify_init1(IN_NONBLOCK)
        if self.fd < 0 or libc.inotify_add_watch(self.fd, folder.encode(), IN_OPEN) < 0:
            raise Failure(f"cannot watch {folder} with inotify")
        self.seen = []  # (monotonic time, name)
        self.lock = threading.Lock()
        self.running = True
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        import select
        while self.running:
            ready, _, _ = select.select([self.fd], [], [], 0.02)
            if not ready:
                continue
            try:
                data = os.read(self.fd, 65536)
            except BlockingIOError:
                continue
            now = time.monotonic()
            at = 0
            while at + 16 <= len(data):
                _wd, mask, _cookie, length = struct.unpack_from("iIII", data, at)
                name = data[at + 16 : at + 16 + length].rstrip(b"\0").decode()
                at += 16 + length
                if name and mask & IN_OPEN:
                    with self.lock:
                        self.seen.append((now, name))

    def names(self, since=0.0):
        with self.lock:
            return [name for when, name in self.seen if when >= since]

    def stop(self):
        self.running = False
        self.thread.join(timeout=2)
        os.close(self.fd)


def convert(*args):
    app.run("convert", *args, timeout=120)


class SlowPhotos(desktop.WindowTest):
    def __init__(self, binary, spinners, artefacts):
        super().__init__(binary, artefacts)
        self.spinners = spinners
        self.opens = None

    # --- fixtures -------------------------------------------------------------

    def quick(self, folder, name, index):
        colour = QUICK[index % len(QUICK)]
        convert("-size", "800x600", "xc:#%02x%02x%02x" % colour, os.path.join(folder, name))

    def make_fixtures(self):
        self.make_slow_show()
        self.make_hostile_shows()

    def make_slow_show(self):
        """The show of slow photos among quick ones; also the benchmark's."""
        slow = os.path.join(self.fixtures, "slow")
        os.makedirs(slow)
        source = os.path.join(self.fixtures, "heic-source.jpg")
        # Noise enough that neither decodes quickly; the HEIC's encoder on
        # its quickest setting, so that making it costs seconds, not minutes.
        convert("-size", "6000x4000", "gradient:teal-navy", "-attenuate", "0.2", "+noise", "Gaussian",
                "-quality", "92", source)
        # The first slow photo four slides in, each after at least one quick
        # slide: a picture is asked for five slides ahead at most, so each
        # gets four seconds or more, and two decoders keep up.
        heic = os.path.join(slow, "04.heic")
        app.run("heif-enc", "-q", "70", "-p", "preset=ultrafast", "-o", heic, source, timeout=120)
        os.remove(source)
        jpeg = os.path.join(slow, "06.jpg")
        convert("-size", "6000x4000", "gradient:orange-red", "-attenuate", "0.2", "+noise", "Gaussian",
                "-quality", "90", "-interlace", "Plane", "-sampling-factor", "1x1", jpeg)
        shutil.copy(heic, os.path.join(slow, "09.heic"))
        shutil.copy(jpeg, os.path.join(slow, "11.jpg"))
        for i in (0, 1, 2, 3, 5, 7, 8, 10, 12):
            self.quick(slow, f"{i:02d}.png", i)
        self.slow_show = slow
        self.slow_expected = {4: HEIC_COLOUR, 6: JPEG_COLOUR, 9: HEIC_COLOUR, 11: JPEG_COLOUR}

    def make_hostile_shows(self):
        made = os.path.join(self.fixtures, "spinners")
        listing = app.run(self.spinners, made, timeout=60)
        spin = {line.split("\t")[1]: line.split("\t")[0] for line in listing.splitlines() if "\t" in line}
        say(f"hostile pictures: {spin}")
        # The one that holds the real decoder longest: seconds of work,
        # past the deadline of a slide due within a second or two.
        holder = "progressive 4096 x 4096, 20000 empty scans"
        if holder not in spin:
            raise Failure(f"the corpus no longer has the hostile picture this test names: {spin}")
        chosen = [os.path.join(made, spin[holder])] * 4

        hostile = os.path.join(self.fixtures, "hostile")
        os.makedirs(hostile)
        # Two at a time: one decoder held until its deadline would hold up
        # the quick slide after them.
        layout = ["q", 0, 1, "q", "q", 2, 3, "q", "q"]
        for i, what in enumerate(layout):
            if what == "q":
                self.quick(hostile, f"{i:02d}.png", i)
            else:
                shutil.copy(chosen[what], os.path.join(hostile, f"{i:02d}" + os.path.splitext(chosen[what])[1]))
        self.hostile_show = hostile
        self.hostile_quick = [i for i, what in enumerate(layout) if what == "q" and i > 0]

        jump = os.path.join(self.fixtures, "jump")
        os.makedirs(jump)
        self.quick(jump, "00.png", 0)
        for i, picture in enumerate(chosen, start=1):
            shutil.copy(picture, os.path.join(jump, f"{i:02d}" + os.path.splitext(picture)[1]))
        for i in range(5, 16):
            self.quick(jump, f"{i:02d}.png", i)
        self.jump_show = jump

    # --- a show ---------------------------------------------------------------

    def play(self, folder, label):
        env = dict(os.environ, QT_QPA_PLATFORM="xcb")
        self.program = app.Program(self.binary, os.path.join(self.artefacts, f"{label}.stderr"),
                                   ["--play", "--no-shuffle-pictures", folder], cwd=self.fixtures, env=env,
                                   label=label)
        self.log = self.program.log
        say(f"{label}: started (pid {self.program.pid})")

    def drawn(self):
        """[(stamp, slide name)]: the first drawing of each slide, in order."""
        out = []
        for stamp, message in self.log.timed_messages():
            if message.startswith(DRAWN):
                name = os.path.basename(message[len(DRAWN):])
                if not out or out[-1][1] != name:
                    out.append((stamp, name))
        return out

    def wait_drawn(self, count, timeout):
        return wait_until(f"{count} slides drawn", lambda: self.alive() and len(self.drawn()) >= count and
                          self.drawn(), timeout)

    def colours_midway(self, indexes, label):
        """{index: the colour in the middle of the screen halfway through that slide's second}."""
        first = self.wait_drawn(1, 30)
        start_wall = first[0][0]
        offset = time.time() - time.monotonic()
        colours = {}
        for index in sorted(indexes):
            moment = start_wall + index + 0.5 - offset
            time.sleep(max(0.0, moment - time.monotonic()))
            shot = self.shot(f"{label}-{index:02d}")
            cx, cy = desktop.SCREEN_W // 2, desktop.SCREEN_H // 2
            patch = [shot.at(cx + dx, cy + dy) for dx in range(-8, 9, 4) for dy in range(-8, 9, 4)]
            colours[index] = tuple(sum(p[c] for p in patch) // len(patch) for c in range(3))
        return colours

    def lateness(self, drawn, names):
        """Each slide's lateness against its second. The seconds are counted
        from the earliest any slide came against its own (no slide comes
        before its tick), so the first paint's own cost does not count."""
        offsets = {names.index(name): stamp - names.index(name) for stamp, name in drawn}
        start = min(offsets.values())
        return {index: offset - start for index, offset in offsets.items()}

    def finish(self):
        self.program.stop()
        self.program = None

    # --- the shows ------------------------------------------------------------

    def slow_photos(self):
        names = sorted(os.listdir(self.slow_show))
        self.play(self.slow_show, "slow")
        colours = self.colours_midway(self.slow_expected, "slow")
        drawn = self.wait_drawn(len(names), 30)
        self.finish()
        late = self.lateness(drawn, names)
        missing = [i for i in range(len(names)) if i not in late]
        if missing:
            raise Failure(f"slides never drawn: {missing}")
        say("slow photos, lateness ms: " + ", ".join(f"{i}:{late[i] * 1000:.0f}" for i in sorted(late)))
        # The first slide comes with the show, not on a tick.
        off = {i: round(v * 1000) for i, v in late.items() if i > 0 and v > ON_TIME}
        if off:
            raise Failure(f"slides off their second by more than {ON_TIME * 1000:.0f} ms: {off}")
        wrong = {i: (colours[i], want) for i, want in self.slow_expected.items()
                 if not desktop.close(colours[i], want, tolerance=45)}
        if wrong:
            raise Failure(f"slow photos not shown as their pictures (seen, wanted): {wrong}")

    def hostile_pictures(self):
        names = sorted(os.listdir(self.hostile_show))
        self.play(self.hostile_show, "hostile")
        # A hostile slide still being decoded through its second is never
        # drawn: it stays black, and the show goes on.
        drawn = wait_until("the last slide drawn", lambda: self.alive() and
                           any(n == names[-1] for _, n in self.drawn()) and self.drawn(), 40)
        self.finish()
        late = self.lateness(drawn, names)
        say("hostile show, lateness ms: " + ", ".join(f"{i}:{late[i] * 1000:.0f}" for i in sorted(late)))
        missing = [i for i in self.hostile_quick if i not in late]
        if missing:
            raise Failure(f"quick slides among hostile ones never drawn: {missing}")
        off = {i: round(late[i] * 1000) for i in self.hostile_quick if late[i] > ON_TIME}
        if off:
            raise Failure(f"quick slides among hostile ones off their second by more than "
                          f"{ON_TIME * 1000:.0f} ms: {off}")

    def jump_ahead(self):
        names = sorted(os.listdir(self.jump_show))
        self.opens = Opens(self.jump_show)
        self.play(self.jump_show, "jump")
        self.wait_drawn(1, 30)
        # Looking ahead: more than the slide on screen and the next one opened.
        wait_until("pictures past the next one opened for the decoders",
                   lambda: self.alive() and len(set(self.opens.names()) - {names[0], names[1]}) >= 1, 1.5,
                   interval=0.01)
        before = set(self.opens.names())
        pressed = time.monotonic()
        desktop.key("End")
        last = names[-1]
        wait_until("the last slide drawn", lambda: self.alive() and any(n == last for _, n in self.drawn()), 5)
        took = time.monotonic() - pressed
        time.sleep(0.5)  # what would still be opened for the plan dropped
        after = set(self.opens.names(since=pressed)) - before - {last}
        self.opens.stop()
        self.opens = None
        self.finish()
        say(f"jump: opened before End {sorted(before)}, after it {sorted(after)}; last slide after {took:.2f} s")
        if after:
            raise Failure(f"pictures no longer coming were still opened after End: {sorted(after)}")
        if took > 1.5:
            raise Failure(f"the last slide came {took:.2f} s after End: the dropped work held it up")

    def stop(self):
        if self.opens:
            self.opens.stop()
            self.opens = None
        super().stop()


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: e2e_slowphotos.py path/to/foldershow path/to/hostile_spinners")
    spinners = os.path.abspath(sys.argv.pop())

    def make(binary, folder):
        test = SlowPhotos(binary, spinners, folder)
        test.make_fixtures()
        return test

    return desktop.run_test("e2e_slowphotos", make, [
        SlowPhotos.slow_photos,
        SlowPhotos.hostile_pictures,
        SlowPhotos.jump_ahead,
    ])


if __name__ == "__main__":
    sys.exit(main())
