"""A show of 1 s slides with photos that take a decoder seconds (24 MP HEIC
and progressive 4:4:4 JPEG, as tests/e2e/e2e_slowphotos.py makes them) among
quick ones, on the real binary: how late its slides come, and how many slow
photos are black on their second. The baseline, in the same run: the same
show with quick pictures in the slow photos' places.

Run inside tests/tools/with-desktop:

    with-desktop /usr/bin/python3 slow_show.py path/to/foldershow WORK

Prints slow_decode_late_max_ms, slow_decode_black and
slow_decode_late_max_ms_quick_baseline.
"""

import os
import shutil
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "e2e", "lib"))
sys.path.insert(0, os.path.join(here, "..", "tests", "e2e"))

import desktop  # noqa: E402
import e2e_slowphotos as slow  # noqa: E402
from app import wait_until  # noqa: E402

BLACK = (0, 0, 0)


def run_show(test, folder, indexes, label):
    names = sorted(os.listdir(folder))
    test.play(folder, label)
    colours = test.colours_midway(indexes, label)
    drawn = wait_until("the show's end", lambda: test.alive() and any(n == names[-1] for _, n in test.drawn())
                       and test.drawn(), 60)
    test.finish()
    late = test.lateness(drawn, names)
    never = [i for i in range(len(names)) if i not in late]
    black = sum(1 for i in indexes if i in never or desktop.close(colours[i], BLACK, tolerance=20))
    # The first slide comes with the show, not on a tick: its paint's own cost
    # is the same in both shows and is left out.
    late_max = max(v for i, v in late.items() if i > 0) * 1000
    print(f"{label}: lateness ms " + ", ".join(f"{i}:{late[i] * 1000:.0f}" for i in sorted(late))
          + f"; never drawn {never}", flush=True)
    return late_max, black


def main():
    if len(sys.argv) != 3:
        print("usage: slow_show.py path/to/foldershow WORK", file=sys.stderr)
        return 2
    binary, work = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    test = slow.SlowPhotos(binary, None, work)
    try:
        test.make_slow_show()
        quick = os.path.join(work, "fixtures", "quick")
        shutil.copytree(test.slow_show, quick)
        for i in test.slow_expected:
            for name in os.listdir(quick):
                if name.startswith(f"{i:02d}."):
                    os.remove(os.path.join(quick, name))
            test.quick(quick, f"{i:02d}.png", i)
        base_late, _ = run_show(test, quick, test.slow_expected, "quick")
        late, black = run_show(test, test.slow_show, test.slow_expected, "slow")
    finally:
        test.stop()
    print(f"slow_decode_late_max_ms: {late:.1f}")
    print(f"slow_decode_black: {black}")
    print(f"slow_decode_late_max_ms_quick_baseline: {base_late:.1f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
