"""The program under test, seen from outside its process.

Started with its standard error in a file, its log lines read and waited for,
quit as a person quits it, and stopped whatever happened; and the scratch
folder a test works in, which goes away with the test, as do the programs it
started, even when the test is killed outright. Every wait has a deadline.
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

_REAPER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "lib", "reap-after")
SESSIONS = "FOLDERSHOW_TEST_SESSIONS"  # the mark reap-after ends a session's processes by


class Failure(Exception):
    """A check failed; the message says what was expected and what was seen."""


class Fatal(Failure):
    """A failure that no further waiting can mend, such as the program's exit."""


# What a wait's predicate may raise and still be asked again; the desktop adds its own.
retried = [Failure, subprocess.CalledProcessError]


def say(text):
    print(f"[{time.strftime('%H:%M:%S')}] {text}", flush=True)


def wait_until(what, predicate, timeout, interval=0.05):
    """Polls predicate until it returns something truthy, which it returns."""
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = predicate()
            if value:
                return value
        except Fatal:
            raise
        except tuple(retried) as error:
            last_error = error
        if time.monotonic() >= deadline:
            seen = f" (last error: {last_error})" if last_error else ""
            raise Failure(f"timed out after {timeout:g} s waiting for {what}{seen}")
        time.sleep(interval)


def run(*args, timeout=10):
    return subprocess.run(args, check=True, capture_output=True, text=True, timeout=timeout).stdout


# --- the scratch folder -------------------------------------------------------------


def scratch(prefix):
    """A fresh folder under TMPDIR for what the test makes and keeps.

    A watcher outside this process's tree removes it once this process is
    gone, however it ended, and ends first every program started from here
    on (they carry the folder in their environment)."""
    folder = tempfile.mkdtemp(prefix=prefix + ".")
    env = {name: value for name, value in os.environ.items() if name != SESSIONS}
    subprocess.Popen([_REAPER, str(os.getpid()), folder], env=env, start_new_session=True,
                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.environ[SESSIONS] = os.environ.get(SESSIONS, "") + ":" + folder
    return folder


def keep(folder, name):
    """After a failure: moves folder to where CTest keeps a failed test's
    artefacts (FOLDERSHOW_TEST_ARTEFACTS), out of TMPDIR; its new path, or
    None when there is nowhere to keep it."""
    place = os.environ.get("FOLDERSHOW_TEST_ARTEFACTS")
    if not place:
        return None
    target = os.path.join(place, f"{name}-{time.strftime('%Y%m%d-%H%M%S')}-{os.getpid()}")
    try:
        os.makedirs(place, exist_ok=True)
        shutil.move(folder, target)
    except OSError as error:
        print(f"artefacts not kept: {error}", flush=True)
        return None
    return target


def stop_on_signals(stop):
    """Stopped from outside (TERM, HUP): stop() runs, then the test exits."""

    def stopped(signum, _frame):
        stop()
        sys.exit(128 + signum)

    signal.signal(signal.SIGTERM, stopped)
    signal.signal(signal.SIGHUP, stopped)


# --- the program's diagnostics ----------------------------------------------------------

LOG_LINE = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} (?P<name>[^\[\s]+)\[(?P<pid>\d+)\] (?P<message>.*)$")


class Log:
    """The log lines that a process has written to its standard error file."""

    def __init__(self, path, name, pid, alive=lambda: True):
        self.path = path
        self.name = name
        self.pid = pid
        self.alive = alive  # raises Fatal once the process is gone: no line will come

    def raw(self):
        with open(self.path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def messages(self):
        found = []
        for line in self.raw().splitlines():
            m = LOG_LINE.match(line)
            if m and m["name"] == self.name and int(m["pid"]) == self.pid:
                found.append(m["message"])
        return found

    def timed_messages(self):
        """[(seconds since the epoch, message)]: when each line was written, by its own stamp."""
        found = []
        for line in self.raw().splitlines():
            m = LOG_LINE.match(line)
            if m and m["name"] == self.name and int(m["pid"]) == self.pid:
                stamp = time.mktime(time.strptime(line[:19], "%Y-%m-%d %H:%M:%S")) + int(line[20:23]) / 1000
                found.append((stamp, m["message"]))
        return found

    def count(self, message):
        return self.messages().count(message)

    def wait_for(self, message, timeout, times=1):
        """Waits until message has been logged at least `times` times."""
        wait_until(f'log line "{message}" (x{times})', lambda: self.alive() and self.count(message) >= times, timeout)

    def tail(self, lines=40):
        return "\n".join(self.raw().splitlines()[-lines:])


def report_failure(failure, runs):
    """Prints failure and the end of the standard error of each of runs, (what
    the run was, the file it wrote) pairs, where the file is there; returns
    the exit status of a failed test."""
    print(f"FAIL: {failure}", flush=True)
    for what, path in runs:
        if os.path.exists(path):
            with open(path, "rb") as f:
                print(f"--- standard error {what}:\n" + f.read().decode("utf-8", "replace")[-4000:])
    return 1


def find_subsequence(messages, expected):
    """Index in messages of each expected entry, matched in order.

    An entry is either a string (equal) or a compiled pattern (full match).
    Returns (indexes, None) on success, or (indexes so far, first unmatched)."""
    indexes = []
    at = 0
    for want in expected:
        while at < len(messages):
            message = messages[at]
            at += 1
            if (want.fullmatch(message) if isinstance(want, re.Pattern) else message == want):
                indexes.append(at - 1)
                break
        else:
            return indexes, want
    return indexes, None


# --- the program --------------------------------------------------------------------------


def end(process):
    """Ends a started process, whatever state it is in: TERM, five seconds, then KILL."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


class Program:
    """One run of the binary, its standard error written to stderr_path."""

    def __init__(self, binary, stderr_path, args=(), cwd=None, env=None, label="foldershow"):
        self.label = label
        self.stderr_path = stderr_path
        with open(stderr_path, "wb") as stderr:
            self.process = subprocess.Popen([binary, *args], cwd=cwd, env=env, stdout=subprocess.DEVNULL,
                                            stderr=stderr)
        self.pid = self.process.pid
        self.log = Log(stderr_path, "foldershow", self.pid, self.alive)

    def alive(self):
        status = self.process.poll()
        if status is not None:
            raise Fatal(f"{self.label} exited with status {status}")
        return True

    def wait(self, timeout, after):
        """Its exit status 0 within timeout seconds of `after` (what was done to end it)."""
        try:
            status = self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failure(f"{self.label}: still running {timeout:g} s after {after}")
        if status != 0:
            raise Failure(f"{self.label}: exit status {status} after {after}")

    def stop(self):
        end(self.process)
