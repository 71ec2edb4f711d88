"""The real binary's command line where no window is ever made: help,
version, every error with its line and status, and a start with no display.

    python3 e2e_commandline.py path/to/foldershow

Every case runs without a display (DISPLAY, WAYLAND_DISPLAY and
QT_QPA_PLATFORM removed): what ends before a window must not need one.
"""

import os
import re
import resource
import shutil
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))

import app  # noqa: E402

NOBODY = 65534


def say(text):
    print(text, flush=True)


def base_env(work):
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": work, "XDG_CONFIG_HOME": os.path.join(work, "config")}
    # The sanitizer build reads its options from here.
    for name in ("ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"):
        if name in os.environ:
            env[name] = os.environ[name]
    return env


def cores_on():
    # As a user's shell with `ulimit -c unlimited` would have it.
    resource.setrlimit(resource.RLIMIT_CORE, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))


def as_nobody():
    cores_on()
    os.setgroups([])
    os.setgid(NOBODY)
    os.setuid(NOBODY)


def everyone_can_walk_to(path):
    """Whether every folder above path lets other users through."""
    folder = os.path.dirname(os.path.abspath(path))
    while True:
        if not os.stat(folder).st_mode & 0o001:
            return False
        if folder == "/":
            return True
        folder = os.path.dirname(folder)


def for_nobody(binary, work):
    """The binary as nobody can run it: itself, or, for a build inside a
    folder only its owner may enter, a copy in the scratch folder. The cases
    run as nobody end before a window, so no decoder beside it is needed."""
    if everyone_can_walk_to(binary):
        return binary
    folder = os.path.join(work, "bin")
    os.makedirs(folder, exist_ok=True)
    os.chmod(folder, 0o755)
    copy = os.path.join(folder, os.path.basename(binary))
    shutil.copy(binary, copy)
    os.chmod(copy, 0o755)
    say(f"nobody cannot reach {binary}: its cases run a copy, {copy}")
    return copy


def run(binary, args, env, cwd, user=None):
    started = time.monotonic()
    done = subprocess.run([binary, *args], env=env, cwd=cwd, capture_output=True, timeout=60,
                          preexec_fn=as_nobody if user == "nobody" else cores_on)
    return done.returncode, done.stdout, done.stderr, time.monotonic() - started


def free_x_display():
    for number in range(90, 200):
        if not os.path.exists(f"/tmp/.X11-unix/X{number}") and not os.path.exists(f"/tmp/.X{number}-lock"):
            return f":{number}"
    raise RuntimeError("no free X display number")


HINT = b"Try 'foldershow --help' for more information.\n"


def cases(work):
    """(name, args, extra env, user, status, stdout pattern, stderr pattern): patterns match whole texts."""
    pics = os.path.join(work, "pics").encode()
    odd = os.path.join(work, "pics").encode() + b"/\xff\xfe odd"
    locked = os.path.join(work, "locked").encode()
    notes = os.path.join(work, "notes.txt").encode()
    runtime = os.path.join(work, "runtime")
    no_display = (rb"foldershow: no display to show on: neither DISPLAY nor WAYLAND_DISPLAY is set; "
                  rb"start foldershow from a desktop session, or set DISPLAY or WAYLAND_DISPLAY\n")
    x_display = free_x_display()
    return [
        ("help", ["--help"], {}, None, 0, rb"Usage: foldershow \[options\] \[FOLDER\.\.\.\]\n(.|\n)*--music <FOLDER>(.|\n)*", b""),
        ("version", ["--version"], {}, None, 0, rb"foldershow \d+\.\d+\n", b""),
        ("unknown option", [pics, "--slow"], {}, None, 2, b"", re.escape(b"foldershow: unknown option 'slow'\n" + HINT)),
        ("music without its folder", ["--music"], {}, None, 2, b"",
         re.escape(b"foldershow: missing value after '--music'\n" + HINT)),
        ("missing folder", [pics, pics + b"/nope"], {}, None, 2, b"",
         re.escape(b"foldershow: " + pics + b"/nope: no such folder\n")),
        ("missing folder, name not UTF-8", ["--music", odd + b"x"], {}, None, 2, b"",
         re.escape(b"foldershow: " + odd + b"x: no such folder\n")),
        ("not a folder", [notes], {}, None, 2, b"", re.escape(b"foldershow: " + notes + b": not a folder\n")),
        ("unreadable folder", [pics, locked], {}, "nobody", 2, b"",
         re.escape(b"foldershow: " + locked + b": cannot be read (Permission denied)\n")),
        # The same folder is fine for its owner; what stops it then is the display.
        ("readable folder, no display", [locked], {}, None, 1, b"", no_display),
        ("no display", [], {}, None, 1, b"", no_display),
        ("no display, as another user", [pics, odd], {}, "nobody", 1, b"", no_display),
        ("X display that does not answer", [pics], {"DISPLAY": x_display}, None, 1, b"",
         re.escape(f"foldershow: cannot connect to the display (DISPLAY={x_display}); start foldershow from a "
                   "running desktop session, or set DISPLAY or WAYLAND_DISPLAY to a display that is running\n"
                   .encode())),
        ("Wayland display that does not answer", [pics], {"WAYLAND_DISPLAY": "wayland-none", "XDG_RUNTIME_DIR": runtime},
         None, 1, b"",
         rb"foldershow: cannot connect to the display \(WAYLAND_DISPLAY=wayland-none\); "
         rb"start foldershow from a running desktop session, or set DISPLAY or WAYLAND_DISPLAY to a display that is running\n"),
        ("platform asked for by hand that cannot start", [pics], {"QT_QPA_PLATFORM": "xcb", "DISPLAY": x_display}, None, 1,
         b"", rb"foldershow: cannot connect to the display \(QT_QPA_PLATFORM=xcb, DISPLAY=:\d+\); .*\n"),
    ]


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: e2e_commandline.py path/to/foldershow")
    binary = os.path.abspath(sys.argv[1])
    work = app.scratch("e2e_commandline")
    failures = []
    try:
        os.chmod(work, 0o755)  # another user may walk to the fixtures
        os.makedirs(os.path.join(work, "pics"))
        os.mkdir(os.path.join(work, "pics").encode() + b"/\xff\xfe odd")
        os.mkdir(os.path.join(work, "locked"), 0o700)
        os.mkdir(os.path.join(work, "runtime"), 0o700)
        open(os.path.join(work, "notes.txt"), "w").close()
        nobody_binary = for_nobody(binary, work)
        # The current folder of each run, where a core would land; open to all.
        cwd = os.path.join(work, "cwd")
        os.mkdir(cwd)
        os.chmod(cwd, 0o777)
        for name, args, extra, user, status, out, err in cases(work):
            env = base_env(work)
            env.update(extra)
            code, stdout, stderr, took = run(nobody_binary if user == "nobody" else binary, args, env, cwd, user)
            problems = []
            if code != status:
                problems.append(f"status {code}, expected {status}")
            if not re.fullmatch(out, stdout):
                problems.append(f"stdout {stdout!r} does not match {out!r}")
            if not re.fullmatch(err, stderr):
                problems.append(f"stderr {stderr!r} does not match {err!r}")
            cores = [f for f in os.listdir(cwd) if f.startswith("core")]
            if cores:
                problems.append(f"left a core dump: {cores}")
                for core in cores:
                    os.remove(os.path.join(cwd, core))
            # Generous: the sanitizer build on a loaded machine. Measured figures are printed.
            if took > 10:
                problems.append(f"took {took:.2f} s")
            verdict = "FAIL" if problems else "ok"
            say(f"{verdict:4} {name}: status {code} in {took * 1000:.0f} ms" + ("; " + "; ".join(problems) if problems else ""))
            if problems:
                failures.append(name)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        say(f"FAIL: {len(failures)} case(s): {', '.join(failures)}")
        return 1
    say("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
