#!/usr/bin/python3
"""Runs two pemra programs on every file below the given folders, in every output mode, and
reports each run whose output bytes, messages or exit status differ.

    compare_outputs.py OLD_PEMRA NEW_PEMRA FOLDER...

Modes: the default (OS/2 1.2), -2, -w, -x, -x -a, -8 -w and -8 -x -a (colours reduced for
Windows and XPM output too), -q and -d (not for files of 200 kB or more); XBM files also with -f/-b settings,
-r and a mask (-m, the file itself and one of another size). A file whose name contains no dot
and which holds a NUL byte after an XBM text (the fuzz seeds of the image-with-mask target) is
split there into an image and its mask. Exit status 0 when every run matched.
"""

import os
import shutil
import subprocess
import sys
import tempfile

MODES = [[], ["-2"], ["-w"], ["-x"], ["-x", "-a"], ["-d"], ["-8", "-w"], ["-8", "-x", "-a"], ["-q"]]
XBM_MODES = [["-f", "r", "-b", "3"], ["-f", "t", "-b", "12"], ["-r", "-w"], ["-f", "2", "-2"]]


def run(pemra, args, cwd):
    """Status, standard output and error, and every file the run left, by name."""
    for name in os.listdir(cwd):
        if name.startswith("out"):
            os.remove(os.path.join(cwd, name))
    p = subprocess.run([pemra] + args, cwd=cwd, capture_output=True, timeout=60)
    files = {}
    for name in sorted(os.listdir(cwd)):
        if name.startswith("out"):
            with open(os.path.join(cwd, name), "rb") as f:
                files[name] = f.read()
    return p.returncode, p.stdout, p.stderr, files


def cases(path, work):
    """(label, argument lists before the file names, input path) for one file."""
    with open(path, "rb") as f:
        data = f.read()
    xbm = data.startswith(b"#define")
    inputs = [path]
    mask = None
    if xbm and b"\0" in data:
        image, _, rest = data.partition(b"\0")
        inputs = [os.path.join(work, "image.xbm")]
        with open(inputs[0], "wb") as f:
            f.write(image)
        mask = os.path.join(work, "mask.xbm")
        with open(mask, "wb") as f:
            f.write(rest)
    # The dumps of the large benchmark inputs run to hundreds of megabytes: those take the
    # output modes only.
    modes = list(MODES) if len(data) < 200000 else [m for m in MODES if m != ["-d"]]
    if xbm:
        modes += XBM_MODES
        modes += [["-m", path], ["-w", "-m", path]]
        if mask:
            modes += [["-m", mask], ["-2", "-m", mask], ["-x", "-m", mask]]
    for m in modes:
        yield m, inputs[0]


def main():
    old, new = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    files = []
    for folder in sys.argv[3:]:
        for root, _, names in os.walk(folder):
            files += [os.path.abspath(os.path.join(root, n)) for n in sorted(names)]
    work = tempfile.mkdtemp(prefix="pemra-compare-")
    old_dir, new_dir = os.path.join(work, "old"), os.path.join(work, "new")
    os.mkdir(old_dir)
    os.mkdir(new_dir)
    runs = differ = 0
    try:
        for path in files:
            for mode, inp in cases(path, work):
                args = mode + ["--", inp, "out"]
                a = run(old, args, old_dir)
                b = run(new, args, new_dir)
                runs += 1
                if a != b:
                    differ += 1
                    what = [k for k, x, y in zip(("status", "stdout", "stderr", "files"), a, b)
                            if x != y]
                    print("DIFFERS (%s): %s" % (", ".join(what), " ".join(args)))
    finally:
        shutil.rmtree(work)
    print("%d files, %d runs, %d differ" % (len(files), runs, differ))
    return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main())
