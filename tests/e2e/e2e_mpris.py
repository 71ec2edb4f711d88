"""End to end: the desktop's media controls steer the real binary over MPRIS 2
on a private session bus, as a desktop's media keys and player widget do.

Run inside tests/tools/with-desktop:

    with-desktop /usr/bin/python3 e2e_mpris.py path/to/foldershow

A show of eight slides with three tones of their own pitch (440, 660 and
880 Hz) as music, started from the command line, then:
- `playerctl -l` lists foldershow; its metadata names an untagged track by
  its file name, no folder, and a tagged one by its title, artist and album,
  each with its length; `gdbus introspect` gives both interfaces with MPRIS's
  types;
- play-pause pauses the music (silence in the recording) and the show (its
  pause line, no slide moves), and resumes both;
- next and previous change the track heard (its pitch in the recording);
- volume 0.3 lowers the recorded level to about 0.3 of what it was;
- every change is seen as PropertiesChanged on the bus (gdbus monitor);
- nothing on the bus, read or sent, holds a path;
- a second instance gets a name of its own, and Quit over the bus quits it;
- quitting the first fades its music out over half a second;
- without a session bus the program says so in one line and runs on.
"""

import array
import math
import os
import shutil
import signal
import subprocess
import sys
import time
import wave

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))

import app  # noqa: E402
import desktop  # noqa: E402
from app import Failure, say, wait_until  # noqa: E402

NAME = "org.mpris.MediaPlayer2.foldershow"
PATH = "/org/mpris/MediaPlayer2"
TONES = (("a.mp3", 440), ("b.mp3", 660), ("c.mp3", 880))
# The second tone carries ID3 tags; the others have none.
TAGS = {"title": "Second Tone", "artist": "The Test Band", "album": "Tones at Night"}


def playerctl(*args, player="foldershow"):
    return app.run("playerctl", f"--player={player}", *args).strip()


def players():
    out = subprocess.run(["playerctl", "-l"], capture_output=True, text=True, timeout=10)
    return out.stdout.split()


def record(path, seconds, meanwhile=lambda: None):
    """The null sink's samples over the next seconds, mono at 44.1 kHz, with
    meanwhile() done once the recorder runs."""
    recorder = subprocess.Popen(
        ["parecord", "--latency-msec=50", "--device=" + os.environ.get("NULLSINK_MONITOR", "nullsink.monitor"),
         "--format=s16le", "--rate=44100", "--channels=1", "--file-format=wav", path],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(0.3)
        meanwhile()
        time.sleep(seconds)
    finally:
        recorder.send_signal(signal.SIGINT)
        try:
            recorder.wait(timeout=5)
        except subprocess.TimeoutExpired:
            recorder.kill()
            recorder.wait()
    with wave.open(path, "rb") as wav:
        return array.array("h", wav.readframes(wav.getnframes())), wav.getframerate()


def heard(work, label, seconds=0.7):
    """What the null sink plays over the next seconds: {"rms", "hertz"} of its
    first channel, the pitch from the zero crossings."""
    samples, rate = record(os.path.join(work, f"{label}.wav"), seconds)
    # The recorder's first blocks may come before it hears anything.
    samples = samples[len(samples) // 5:]
    if not samples:
        return {"rms": 0.0, "hertz": 0.0}
    rms = math.sqrt(sum(v * v for v in samples) / len(samples)) / 32768
    crossings = [i for i in range(1, len(samples)) if (samples[i - 1] < 0) != (samples[i] < 0)]
    hertz = 0.0
    if len(crossings) > 2:
        hertz = (len(crossings) - 1) * rate / (2.0 * (crossings[-1] - crossings[0]))
    return {"rms": rms, "hertz": hertz}


def loud_at(stats, hertz):
    return stats.get("rms", 0) > 0.05 and abs(stats.get("hertz", 0) - hertz) < hertz * 0.05


def wait_heard(work, label, check, what, timeout=8):
    """Records a second at a time until check(stats) holds; the last stats."""
    found = {}

    def ok():
        found.update(heard(work, label))
        return check(found)

    try:
        wait_until(what, ok, timeout)
    except Failure as failure:
        raise Failure(f"{failure} (last heard: rms {found.get('rms')}, {found.get('hertz')} Hz)") from None
    return found


def main_run(binary, work, music, pics):
    env = dict(os.environ)
    env.pop("QT_QPA_PLATFORM", None)
    run = app.Program(binary, os.path.join(work, "first.stderr"),
                      ["--play", "--no-shuffle-pictures", "--no-shuffle-music", "--music", music, pics],
                      cwd=work, env=env, label="first run")
    monitor_path = os.path.join(work, "monitor.txt")
    monitor = None
    try:
        run.log.wait_for("set1stMusic path=" + os.path.join(music, "a.mp3"), 20)
        run.log.wait_for("drawRect path:" + os.path.join(pics, "p0.png"), 20)
        wait_until("foldershow in playerctl -l", lambda: run.alive() and "foldershow" in players(), 10)
        with open(monitor_path, "wb") as out:
            monitor = subprocess.Popen(["gdbus", "monitor", "--session", "--dest", NAME, "--object-path", PATH],
                                       stdout=out, stderr=subprocess.STDOUT)
        # The monitor listens once it has printed its first line.
        wait_until("gdbus monitor to listen", lambda: os.path.getsize(monitor_path) > 0, 10)

        first = "{{mpris:trackid}}|{{xesam:title}}|{{mpris:length}}"
        # The length comes with the track's tags, once the sound decoder has
        # read the file: a moment after the track is loaded.
        wait_until("the first track's length",
                   lambda: playerctl("metadata", "--format", first).rsplit("|", 1)[1] != "", 5)
        meta = playerctl("metadata", "--format", first)
        trackid, title, length = meta.replace("'", "").split("|")
        if title != "a.mp3" or not trackid.startswith("/io/github/foldershow/track/"):
            raise Failure(f"metadata {meta!r}: the file name, no folder, and an id of our own expected")
        if abs(int(length) - 20_000_000) > 300_000:
            raise Failure(f"mpris:length {length} µs for a 20 s track")
        say(f"metadata: {meta}")

        introspected = app.run("gdbus", "introspect", "--session", "--dest", NAME, "--object-path", PATH)
        for want in ("interface org.mpris.MediaPlayer2 {", "interface org.mpris.MediaPlayer2.Player {",
                     "readonly s PlaybackStatus", "readonly a{sv} Metadata", "readwrite d Volume",
                     "readonly x Position", "readwrite d Rate", "readonly b CanGoNext", "readonly b CanControl",
                     "readonly b CanQuit", "readonly s Identity", "readonly s DesktopEntry",
                     "readonly as SupportedUriSchemes", "readonly as SupportedMimeTypes", "readonly b HasTrackList",
                     "OpenUri(in  s arg_0)", "Seek(in  x arg_0)", "SetPosition(in  o arg_0,", "Seeked(x position)",
                     "PlayPause();", "Raise();", "Quit();"):
            if want not in introspected:
                raise Failure(f"gdbus introspect lacks {want!r}:\n{introspected}")
        say("introspection: both interfaces with their types")

        full = wait_heard(work, "playing", lambda s: loud_at(s, 440), "the first tone at 440 Hz")
        playerctl("play-pause")
        wait_until("status Paused", lambda: playerctl("status") == "Paused", 5)
        run.log.wait_for("timer invalidate", 5)
        slides_before = [m for m in run.log.messages() if m.startswith("drawRect path:")][-1]
        wait_heard(work, "paused", lambda s: s.get("rms", 1) < 0.005, "silence while paused")
        time.sleep(1.2)
        slides_after = [m for m in run.log.messages() if m.startswith("drawRect path:")][-1]
        if slides_after != slides_before:
            raise Failure(f"the show moved on while paused: {slides_before} then {slides_after}")
        playerctl("play-pause")
        wait_until("status Playing", lambda: playerctl("status") == "Playing", 5)
        run.log.wait_for("timer fire", 5)
        wait_heard(work, "resumed", lambda s: loud_at(s, 440), "the first tone again after the pause")
        say("play-pause: silence and a held show, then both going on")

        playerctl("next")
        run.log.wait_for("stop path=" + os.path.join(music, "b.mp3"), 5)
        wait_heard(work, "next", lambda s: loud_at(s, 660), "the second tone after next")
        tagged = "{{xesam:title}}|{{xesam:artist}}|{{xesam:album}}|{{mpris:length}}"
        want = f"{TAGS['title']}|{TAGS['artist']}|{TAGS['album']}"
        # The tags come from the sound decoder once it has read the file.
        wait_until("the tagged track's metadata",
                   lambda: playerctl("metadata", "--format", tagged).rsplit("|", 1)[0] == want, 5)
        length = playerctl("metadata", "--format", tagged).rsplit("|", 1)[1]
        if abs(int(length) - 20_000_000) > 300_000:
            raise Failure(f"mpris:length {length} µs for the tagged 20 s track")
        say(f"metadata of the tagged track: {want}|{length}")
        playerctl("previous")
        run.log.wait_for("stop path=" + os.path.join(music, "a.mp3"), 5)
        wait_heard(work, "previous", lambda s: loud_at(s, 440), "the first tone after previous")
        say("next and previous: the tone heard changed")

        playerctl("volume", "0.3")
        level = full["rms"]
        quieter = wait_heard(work, "volume", lambda s: abs(s.get("rms", 0) / level - 0.3) < 0.05,
                             f"the level at 0.3 of {level:.3f}")
        say(f"volume 0.3: rms {quieter['rms']:.3f} against {level:.3f}")
        # Up during the show steps the same volume, and what was set is kept.
        desktop.run("xdotool", "key", "Up")
        wait_until("volume 0.35 after Up", lambda: abs(float(playerctl("volume")) - 0.35) < 0.001, 5)
        conf = os.path.join(os.environ["XDG_CONFIG_HOME"], "foldershow", "foldershow.conf")
        with open(conf, encoding="utf-8") as f:
            if "volume=35" not in f.read():
                raise Failure(f"the volume set is not kept in {conf}")
        say("Up in the show: volume 0.35 on the bus, kept in the settings")

        everything = app.run("gdbus", "call", "--session", "--dest", NAME, "--object-path", PATH, "--method",
                             "org.freedesktop.DBus.Properties.GetAll", "org.mpris.MediaPlayer2.Player")
        everything += app.run("gdbus", "call", "--session", "--dest", NAME, "--object-path", PATH, "--method",
                              "org.freedesktop.DBus.Properties.GetAll", "org.mpris.MediaPlayer2")
        unsupported = subprocess.run(["gdbus", "call", "--session", "--dest", NAME, "--object-path", PATH, "--method",
                                      "org.mpris.MediaPlayer2.Player.OpenUri", "file:///etc/passwd"],
                                     capture_output=True, text=True, timeout=10)
        if "NotSupported" not in unsupported.stderr:
            raise Failure(f"OpenUri answered {unsupported.stdout!r} {unsupported.stderr!r}")
        monitor.terminate()
        monitor.wait(timeout=5)
        with open(monitor_path, "rb") as f:
            seen = f.read().decode("utf-8", "replace")
        for want in ("'PlaybackStatus': <'Paused'>", "'PlaybackStatus': <'Playing'>", "'Volume': <0.",
                     f"'xesam:title': <'{TAGS['title']}'>", f"'xesam:artist': <['{TAGS['artist']}']>",
                     "'xesam:title': <'a.mp3'>"):
            if want not in seen or "PropertiesChanged" not in seen:
                raise Failure(f"no PropertiesChanged with {want!r} seen:\n{seen[-3000:]}")
        for text in (everything, seen):
            if work in text or "/music" in text or "/pics" in text:
                raise Failure(f"a path on the bus:\n{text[-3000:]}")
        say("PropertiesChanged for each change; no path on the bus")
        return run
    except BaseException:
        run.stop()
        raise
    finally:
        if monitor and monitor.poll() is None:
            monitor.kill()
            monitor.wait()


def second_instance(binary, work):
    second = app.Program(binary, os.path.join(work, "second.stderr"), [], cwd=work, label="second run")
    try:
        own = f"foldershow.instance{second.pid}"
        wait_until(f"{own} in playerctl -l", lambda: second.alive() and own in players(), 15)
        app.run("gdbus", "call", "--session", "--dest", f"{NAME}.instance{second.pid}", "--object-path", PATH,
                "--method", "org.mpris.MediaPlayer2.Quit")
        second.wait(10, "Quit over the bus")
        say(f"second instance: {own}, and Quit over the bus quit it")
    finally:
        second.stop()


def quit_fades(work, first):
    """Quitting while a track plays: its sound falls to nothing over about
    half a second in the recording, rather than stopping at once."""

    def quit():
        first.process.terminate()

    samples, rate = record(os.path.join(work, "quit.wav"), 1.5, quit)
    first.wait(10, "TERM")
    window = rate // 50
    levels = [math.sqrt(sum(v * v for v in samples[i:i + window]) / window)
              for i in range(0, len(samples) - window, window)]
    # The recorder's first blocks may come in lower than the sound they
    # record, for a varying 60-150 ms: the level before quitting is the
    # steady one of the first 0.3 s, and the fade is the last fall from it.
    level = sorted(levels[:15])[10] if len(levels) > 15 else 0
    if level < 300:
        raise Failure(f"nothing sounded before quitting (level {level:.0f})")
    ends = next((i for i, v in enumerate(levels) if i >= 15 and v < 0.05 * level), None)
    full = [i for i in range(ends or 0) if levels[i] >= 0.9 * level]
    if ends is None or not full:
        raise Failure(f"the sound did not end after quitting: levels {levels}")
    begins = full[-1] + 1
    # A straight ramp falls from 0.9 to 0.05 of its level in 0.85 of its
    # length: the whole fade, as heard, is half a second.
    seconds = (ends - begins) / 50 / 0.85
    if not 0.35 <= seconds <= 0.65:
        raise Failure(f"the sound fell away over {seconds:.2f} s at quit, not a fade of about 0.5 s: "
                      f"levels {[round(v) for v in levels]}")
    say(f"quit: the sound faded out over {seconds:.2f} s")


def without_bus(binary, work):
    env = dict(os.environ)
    env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + os.path.join(work, "no-bus")
    env.pop("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", None)
    stderr = os.path.join(work, "nobus.stderr")
    run = app.Program(binary, stderr, [], cwd=work, env=env, label="run without a bus")
    try:
        wait_until("the line about the bus", lambda: run.alive() and "bus" in run.log.raw(), 15)
        time.sleep(1)
        run.process.terminate()
        run.wait(10, "TERM")
        # Only what is said of the bus: a picture library may say its own.
        lines = [line for line in run.log.raw().splitlines()
                 if not app.LOG_LINE.match(line) and "bus" in line.lower()]
        if lines != ["foldershow: no session bus: the desktop's media controls are not offered"]:
            raise Failure(f"without a bus, standard error said: {lines}")
        say("without a bus: one line, and the program ran on")
    finally:
        run.stop()


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: e2e_mpris.py path/to/foldershow")
    binary = os.path.abspath(sys.argv[1])
    work = app.scratch("e2e_mpris")
    started = time.monotonic()
    first = None
    try:
        music, pics = os.path.join(work, "music"), os.path.join(work, "pics")
        os.makedirs(music)
        os.makedirs(pics)
        for name, hertz in TONES:
            desktop.run("sox", "-n", "-r", "22050", "-c", "1", "-C", "32", os.path.join(music, name), "synth", "20",
                        "sine", str(hertz), timeout=30)
        desktop.run("mid3v2", "--song", TAGS["title"], "--artist", TAGS["artist"], "--album", TAGS["album"],
                    os.path.join(music, "b.mp3"), timeout=30)
        for i in range(30):
            desktop.run("convert", "-size", "64x48", f"xc:rgb({20 * i},90,160)", os.path.join(pics, f"p{i}.png"))
        first = main_run(binary, work, music, pics)
        second_instance(binary, work)
        quit_fades(work, first)
        first = None
        without_bus(binary, work)
    except Failure as failure:
        print(f"FAIL: {failure}", flush=True)
        for label in ("first", "second", "nobus"):
            path = os.path.join(work, f"{label}.stderr")
            if os.path.exists(path):
                with open(path, "rb") as f:
                    print(f"--- standard error of the {label} run:\n" + f.read().decode("utf-8", "replace")[-3000:])
        return 1
    finally:
        if first:
            first.stop()
        shutil.rmtree(work, ignore_errors=True)
    print(f"PASS in {time.monotonic() - started:.1f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
