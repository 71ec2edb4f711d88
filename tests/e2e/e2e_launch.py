"""End to end: foldershow started as a file manager or a shell starts it,
then started again with nothing, offering what the first run chose.

Run inside tests/tools/with-desktop:

    with-desktop /usr/bin/python3 e2e_launch.py path/to/foldershow

1. `foldershow --play --no-shuffle-pictures --music MUSIC PICS GONE` (as
   "Open With" on folders does, with the options a shell user adds): the show
   starts by itself, full screen, its slides in walk order in the log, the
   music with it; Ctrl+Q quits.
2. GONE is removed; `foldershow` with no arguments: a line names GONE, both
   switches are on, and Play All plays the first run's other folders.
   GStreamer is not started while the window waits, only when the music
   is about to play (it opens its GST_DEBUG_FILE when it starts), nor even
   loaded: the process maps no GStreamer library until then.
"""

import os
import shutil
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))

import app  # noqa: E402
import desktop  # noqa: E402
from app import Failure, say, wait_until  # noqa: E402
from desktop import Atspi  # noqa: E402

SCREEN_W, SCREEN_H = 1920, 1080


class Run(app.Program):
    def __init__(self, binary, work, label, args, extra_env=None):
        env = dict(os.environ, **(extra_env or {}))
        env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        # As a desktop starts it: the platform is Qt's (and our) own choice.
        env.pop("QT_QPA_PLATFORM", None)
        super().__init__(binary, os.path.join(work, f"{label}.stderr"), args, cwd=work, env=env, label=label)
        say(f"{label}: started {' '.join([os.path.basename(binary), *args])} (pid {self.pid})")

    def maps_gstreamer(self):
        with open(f"/proc/{self.pid}/maps") as maps:
            return "/libgstreamer-1.0.so" in maps.read()

    def windows(self):
        return desktop.visible_windows_of(self.pid)

    def quit(self):
        def main_window_active():
            wid, _, _, w, h = desktop.active_window()
            return wid in [v[0] for v in self.windows()] and (w, h) != (SCREEN_W, SCREEN_H)

        desktop.quit_with_ctrl_q(self, main_window_active, timeout=10)


def slides(log):
    drawn = []
    for m in log.messages():
        if m.startswith("drawRect path:") and (not drawn or drawn[-1] != m[14:]):
            drawn.append(m[14:])
    return drawn


def first_run(binary, work, pics, gone, music):
    run = Run(binary, work, "first run", ["--play", "--no-shuffle-pictures", "--music", music, pics, gone])
    try:
        expected = [os.path.join(pics, "a.png"), os.path.join(pics, "b.png"), os.path.join(gone, "c.png")]
        # The show starts with no one pressing anything.
        run.log.wait_for(f"drawRect path:{expected[0]}", 20)
        full = wait_until("a full-screen window of the show",
                          lambda: run.alive() and [w for w in run.windows() if w[3:] == (SCREEN_W, SCREEN_H)], 5)
        say(f"first run: full-screen window {full[0][0]:#x} while the first slide shows")
        run.log.wait_for(f"drawRect path:{expected[-1]}", 15)
        if slides(run.log) != expected:
            raise Failure(f"first run: slides {slides(run.log)}, expected {expected} (walk order, no shuffle)")
        tracks = [m for m in run.log.messages() if m.startswith("set1stMusic path=")]
        if tracks != [f"set1stMusic path={os.path.join(music, 'tone.mp3')}"]:
            raise Failure(f"first run: music lines {tracks}")
        if any(m.startswith("onCheckShuffle") for m in run.log.messages()):
            raise Failure("first run: a switch's action ran for a switch set from the command line")
        say(f"first run: {len(expected)} slides in walk order, the music started")
        # Back at the main window once the show has ended.
        wait_until("first run: the show to leave full screen",
                   lambda: run.alive() and not [w for w in run.windows() if w[3:] == (SCREEN_W, SCREEN_H)], 10)
        run.quit()
    finally:
        run.stop()


def second_run(binary, work, pics, gone, music):
    gst_started = os.path.join(work, "gstreamer-debug.txt")
    run = Run(binary, work, "second run", [], {"GST_DEBUG_FILE": gst_started})
    try:
        run.log.wait_for(f"Remembered folder is gone: {gone}", 20)
        app = wait_until("the application on the accessibility bus",
                         lambda: run.alive() and desktop.find_application("foldershow"), 20, interval=0.2)
        for name in ("Shuffle pictures", "Shuffle music"):
            box = wait_until(f"'{name}'", lambda: run.alive() and desktop.find(app, Atspi.Role.CHECK_BOX, name), 10)
            if not desktop.has_state(box, Atspi.StateType.CHECKED):
                raise Failure(f"second run: '{name}' is off at launch; the first run's option must not carry over")
        if os.path.exists(gst_started):
            raise Failure("second run: GStreamer was started while the window waited with nothing playing")
        if run.maps_gstreamer():
            raise Failure("second run: GStreamer was loaded while the window waited with nothing playing")
        play = wait_until("'Play All'", lambda: run.alive() and desktop.find(app, Atspi.Role.PUSH_BUTTON, "Play All"), 10)
        desktop.do_action(play, "Press")
        run.log.wait_for(f"GetAllJpg dir: {pics}", 10)
        run.log.wait_for(f"set1stMusic path={os.path.join(music, 'tone.mp3')}", 10)
        wait_until("second run: GStreamer started for the music", lambda: os.path.exists(gst_started), 10)
        if not run.maps_gstreamer():
            raise Failure("second run: the music plays, yet no GStreamer library is mapped: the check is blind")
        walked = [m for m in run.log.messages() if m.startswith("GetAllJpg dir: ")]
        if walked != [f"GetAllJpg dir: {music}", f"GetAllJpg dir: {pics}"]:
            raise Failure(f"second run: walked {walked}, expected the first run's music, then its pictures left")
        say("second run: the gone folder was named; Play All played the first run's folders")
        run.log.wait_for("drawRect path:" + os.path.join(pics, "b.png"), 15)
        wait_until("second run: the show to end",
                   lambda: run.alive() and not [w for w in run.windows() if w[3:] == (SCREEN_W, SCREEN_H)], 10)
        run.quit()
    finally:
        run.stop()


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: e2e_launch.py path/to/foldershow")
    binary = os.path.abspath(sys.argv[1])
    work = app.scratch("e2e_launch")
    started = time.monotonic()
    runs = []
    try:
        pics, gone, music = (os.path.join(work, name) for name in ("pics", "gone, for now", "music"))
        for folder, name, colour in ((pics, "a.png", "red"), (pics, "b.png", "lime"), (gone, "c.png", "blue")):
            os.makedirs(folder, exist_ok=True)
            desktop.run("convert", "-size", "320x240", f"xc:{colour}", os.path.join(folder, name))
        os.makedirs(music)
        desktop.run("sox", "-n", "-r", "22050", "-c", "1", "-C", "32", os.path.join(music, "tone.mp3"), "synth", "8",
                    "sine", "440", timeout=30)
        runs.append("first")
        first_run(binary, work, pics, gone, music)
        conf = os.path.join(os.environ["XDG_CONFIG_HOME"], "foldershow", "foldershow.conf")
        if not os.path.isfile(conf):
            raise Failure(f"no settings file at {conf}")
        shutil.rmtree(gone)
        runs.append("second")
        second_run(binary, work, pics, gone, music)
    except Failure as failure:
        return app.report_failure(
            failure, [(f"of the {label} run", os.path.join(work, f"{label} run.stderr")) for label in runs])
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"PASS in {time.monotonic() - started:.1f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
