"""The same show in feh, for comparison: how much memory it holds at its peak.

Run inside tests/tools/with-desktop (a private X display):

    with-desktop /usr/bin/python3 feh_show.py FOLDER

feh shows every picture of FOLDER full screen, one a second, once through
(feh -F -D 1 --on-last-slide quit), decoding each one whole in its own process. Its
resident memory is read every 2 ms until it exits, VmHWM with it, so that its
peak is not missed between two readings. Prints feh_rss_peak_mb and how long
the show took.
"""

import os
import subprocess
import sys
import time


def status_kb(pid, field):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(field):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def main():
    if len(sys.argv) != 2:
        print("usage: feh_show.py FOLDER", file=sys.stderr)
        return 2
    folder = sys.argv[1]
    pictures = len([n for n in os.listdir(folder) if not n.startswith(".")])
    started = time.monotonic()
    feh = subprocess.Popen(
        ["feh", "-F", "-D", "1", "--on-last-slide", "quit", "--no-menus", "--sort", "filename", folder],
        stdout=subprocess.DEVNULL,
    )
    peak_kb = 0
    sampled_peak_kb = 0
    try:
        # Bounded: a second a picture, and as long again for decoding.
        deadline = started + 2 * pictures + 60
        while feh.poll() is None:
            if time.monotonic() > deadline:
                print("feh_show: feh did not finish in time", file=sys.stderr)
                return 1
            peak_kb = max(peak_kb, status_kb(feh.pid, "VmHWM:"))
            sampled_peak_kb = max(sampled_peak_kb, status_kb(feh.pid, "VmRSS:"))
            time.sleep(0.002)
    finally:
        if feh.poll() is None:
            feh.kill()
        feh.wait()
    took = time.monotonic() - started
    if feh.returncode != 0:
        print(f"feh_show: feh exited with status {feh.returncode}", file=sys.stderr)
        return 1
    print(f"feh: {pictures} pictures in {took:.1f} s; resident at most {sampled_peak_kb / 1024:.1f} MB "
          f"sampled, VmHWM {peak_kb / 1024:.1f} MB")
    print(f"feh_rss_peak_mb: {peak_kb / 1024:.1f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
