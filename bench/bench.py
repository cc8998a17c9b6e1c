#!/usr/bin/python3
"""Whole-process benchmark of pemra against netpbm and ImageMagick doing the same conversions.

    bench.py PEMRA WORKDIR RESULTS_MD

PEMRA is the program to measure, WORKDIR a scratch folder (inputs are generated into it), and
RESULTS_MD the report to write. Wall times come from hyperfine when it is installed (median of
repeated runs), otherwise from repeated runs timed here; peak memory from /usr/bin/time -f %M.
Every time is also given as a ratio to /bin/true measured in the same run.

Every output pemra writes is compared byte for byte, by its SHA-256, with bench/outputs.sha256,
the outputs of an earlier program that were taken as right; a difference is reported in the
Output column and in the targets. A side-by-side section times pemra and a peer in turn, run
for run, and compares each pair of medians with its bound.

Environment: BENCH_BUDGET (seconds of timed runs per command, default 1.5); BENCH_NO_HYPERFINE=1
times the runs here even when hyperfine is installed; BENCH_RECORD=1 writes bench/outputs.sha256
from this run's outputs instead of comparing them (for a deliberate change of output).
"""

import copy
import datetime
import hashlib
import json
import os
import platform
import resource
import shlex
import shutil
import statistics
import struct
import subprocess
import sys
import time

import geninputs

BUDGET = float(os.environ.get("BENCH_BUDGET", "1.5"))
HYPERFINE = None if os.environ.get("BENCH_NO_HYPERFINE") else shutil.which("hyperfine")
GNU_TIME = "/usr/bin/time" if os.access("/usr/bin/time", os.X_OK) else None
CONVERT = "/usr/bin/convert"  # ImageMagick's own program, not whatever is first on PATH
NETPBM = shutil.which("winicontopam") is not None and shutil.which("xbmtopbm") is not None
MAGICK = os.access(CONVERT, os.X_OK)
ICOTOOL = shutil.which("icotool")
STRACE = shutil.which("strace")
DIGESTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "outputs.sha256")
RECORD = bool(os.environ.get("BENCH_RECORD"))
PNG2ICNS = shutil.which("png2icns") is not None


TABLE_GROUPS = ("small", "small-new", "mid", "large", "modern")
# Groups with a section of their own: neither in the conversions table nor a scaling series.
OWN_SECTIONS = ("names",)


class Cmd:
    """One program run: a label, the command, and whether it needs a shell (pipelines)."""

    def __init__(self, label, command, pipeline=False, check=None, note=""):
        self.label = label
        self.command = command
        self.pipeline = pipeline
        self.check = check  # for pemra: how to verify the file it wrote
        self.note = note
        self.fresh = False  # remove the output before every run (a new file, not a replacement)
        self.cpu = False  # also measure the processor time
        self.result = None
        self.digest_key = None  # for pemra: the name its output bytes are recorded under

    def output_name(self):
        return self.command.split()[-1]


class Case:
    def __init__(self, key, title, pemra, peers, group, pixels=0, step=""):
        self.key = key
        self.step = step  # a series step's name
        self.title = title
        self.pemra = pemra
        self.peers = peers
        self.group = group  # "small", "large", "mid" or a series name
        self.pixels = pixels
        self.floor = None  # /bin/true, measured just before the case

    def commands(self):
        return [self.pemra] + self.peers


def q(s):
    return shlex.quote(s)


def build_cases(pemra):
    p = q(pemra)
    cases = []

    def peers_xpm(src, out, from_ico):
        peers = []
        if NETPBM:
            first = "winicontopam %s" % src if from_ico else "xbmtopbm %s" % src
            tail = " | pamtopnm" if from_ico else ""
            peers.append(Cmd("netpbm", "%s 2>/dev/null%s | ppmtoxpm 2>/dev/null > %s"
                             % (first, tail, out), pipeline=True,
                             note="no transparent colour (ppmtoxpm takes no alpha from a pipe)"))
        if MAGICK:
            peers.append(Cmd("ImageMagick", "%s %s %s" % (CONVERT, src, out)))
        return peers

    def peers_ico(src, out, from_ico):
        peers = []
        if NETPBM:
            first = "winicontopam -allimages %s" % src if from_ico else "xbmtopbm %s" % src
            peers.append(Cmd("netpbm", "%s 2>/dev/null | pamtowinicon -pngthreshold=1024 "
                             "2>/dev/null > %s" % (first, out), pipeline=True))
        if MAGICK:
            peers.append(Cmd("ImageMagick", "%s %s -compress None %s" % (CONVERT, src, out)))
        return peers

    def peers_os2bmp(src, out):
        # No peer writes OS/2 icon files; the nearest conversion they offer is an OS/2 1.x
        # bitmap (12-byte header), which holds the same kind of data minus the masks.
        peers = []
        if NETPBM:
            peers.append(Cmd("netpbm", "xbmtopbm %s | ppmtobmp -os2 2>/dev/null > %s"
                             % (src, out), pipeline=True, note="writes an OS/2 1.x bitmap"))
        if MAGICK:
            peers.append(Cmd("ImageMagick", "%s %s BMP2:%s" % (CONVERT, src, out),
                             note="writes an OS/2 1.x bitmap"))
        return peers

    def pem(args, src, out, check):
        cmd = Cmd("pemra", "%s %s %s %s" % (p, args, src, out) if args else
                  "%s %s %s" % (p, src, out), check=check)
        cmd.digest_key = ("%s %s" % (args, src)).strip().replace(" ", "_")
        return cmd

    xpm = "-x -R rgb.txt"
    cases.append(Case("ico32-xpm", "32x32 4-bit icon to XPM",
                      pem(xpm, "icon32x4.ico", "o-ico32.xpm", ("xpm", 32, 32)),
                      peers_xpm("icon32x4.ico", "p-ico32.xpm", True), "small"))
    cases.append(Case("ico4-win", "4-image icon to Windows icon",
                      pem("-w", "icon4.ico", "o-ico4.ico", ("ico", 4)),
                      peers_ico("icon4.ico", "p-ico4.ico", True), "small"))
    cases.append(Case("ico4-os2", "4-image icon to OS/2 1.2",
                      pem("", "icon4.ico", "o-ico4.os2", ("os2", 4, 12)), [], "small"))
    cases.append(Case("xbm48-win", "48x48 XBM to Windows icon",
                      pem("-w", "bitmap48.xbm", "o-xbm48.ico", ("ico", 1)),
                      peers_ico("bitmap48.xbm", "p-xbm48.ico", False), "small"))
    # The same small conversions writing a new file each time. Replacing an existing file costs
    # more on file systems such as ext4, which start writing the data of a file that replaces
    # another (by rename or by truncation) at once.
    for case in [c for c in cases if c.group == "small"]:
        fresh = copy.copy(case)
        fresh.key += "-new"
        fresh.title += ", new file"
        fresh.group = "small-new"
        fresh.pemra = copy.copy(case.pemra)
        fresh.peers = [copy.copy(c) for c in case.peers]
        for c in fresh.commands():
            c.fresh = True
        cases.insert(cases.index(case) + 1, fresh)

    cases.append(Case("ico256-win", "10 x 256x256 8-bit icon to Windows icon",
                      pem("-w", "icon256x10.ico", "o-ico256.ico", ("ico", 10)),
                      peers_ico("icon256x10.ico", "p-ico256.ico", True), "mid"))
    cases.append(Case("ico256-os2v2", "10 x 256x256 8-bit icon to OS/2 2.0",
                      pem("-2", "icon256x10.ico", "o-ico256.os2", ("os2", 10, 20)), [], "mid"))
    cases.append(Case("xbm2048-xpm", "2048x2048 XBM to XPM",
                      pem(xpm, "bitmap2048.xbm", "o-bitmap2048.xpm", ("xpm", 2048, 2048)),
                      peers_xpm("bitmap2048.xbm", "p-xbm2048.xpm", False), "large"))
    cases.append(Case("xbm2048-os2", "2048x2048 XBM to OS/2 1.2",
                      pem("", "bitmap2048.xbm", "o-bitmap2048.os2", ("os2", 1, 12)),
                      peers_os2bmp("bitmap2048.xbm", "p-bitmap2048.bmp"), "large"))

    # Modern icons: 32-bit and PNG images, quantised where they have more than 256 colours.
    # ImageMagick writes no OS/2 icon file; the nearest it offers is an OS/2 1.x bitmap.
    magick = lambda args: [Cmd("ImageMagick", "%s %s" % (CONVERT, args))] if MAGICK else []
    cases.append(Case("modern-os2v2", "modern icon (PNG 256 + 32-bit 16/32/48) to OS/2 2.0",
                      pem("-2", "modern.ico", "o-modern.os2", ("os2", 4, 20)),
                      [Cmd("ImageMagick", "%s modern.ico BMP2:p-modern.bmp" % CONVERT,
                           note="writes an OS/2 1.x bitmap")] if MAGICK else [], "modern"))
    cases.append(Case("modern-win", "modern icon (PNG 256 + 32-bit 16/32/48) to Windows icon",
                      pem("-w", "modern.ico", "o-modern.ico", ("ico", 4)),
                      magick("modern.ico -compress None p-modern.ico"), "modern"))
    cases.append(Case("modern-xpm", "modern icon (PNG 256 + 32-bit 16/32/48) to XPM",
                      pem(xpm, "modern.ico", "o-modern.xpm", ("xpm", 16, 16)),
                      magick("modern.ico[0] p-modern.xpm"), "modern"))
    photo = Case("photo64-win", "64x64 32-bit icon of >256 colours to Windows icon",
                 pem("-w", "photo64.ico", "o-photo64.ico", ("ico", 1)),
                 magick("photo64.ico -compress None p-photo64.ico"), "modern")
    photo.pemra.cpu = True
    cases.append(photo)
    # A 256 x 256 true-colour icon to a PNG image and to an .icns file (its ic08 element).
    # png2icns reads only PNG: it is given the same picture as a PNG file.
    cases.append(Case("true256-png", "256x256 32-bit icon to PNG",
                      pem("-P", "true256.ico", "o-true256.png", ("png", 256, 256)),
                      magick("true256.ico p-true256.png"), "modern"))
    icns_peers = [Cmd("png2icns", "png2icns p-true256.icns true256.png",
                      note="from the same picture as a PNG file")] if PNG2ICNS else []
    cases.append(Case("true256-icns", "256x256 32-bit icon to .icns",
                      pem("-M", "true256.ico", "o-true256.icns", ("icns", 256, 256)),
                      icns_peers, "modern"))

    # Colour names: with -x -a every icon names its colours, so a file of many icons shows what
    # choosing a name costs. The run with the usual rgb.txt against the same run with an empty
    # database (every colour then becomes #RRGGBB) and with the largest one Pemra reads (1 MiB).
    names = "names%d.ico" % geninputs.NAMES_ICONS
    for key, db, what in (("empty", "empty-rgb.txt", "empty"),
                          ("rgb", "rgb.txt", "the usual rgb.txt"),
                          ("big", "big-rgb.txt", "1 MiB of random colours")):
        cmd = pem("-x -a -R " + db, names, "names/%s" % key,
                  ("xpm-all", geninputs.NAMES_ICONS, db))
        cmd.cpu = True
        cases.append(Case("names-" + key, what, cmd, [], "names"))

    for n in geninputs.XBM_SERIES:
        src = "bitmap%d.xbm" % n
        cases.append(Case("sx-%d" % n, "%dx%d XBM to OS/2 1.2" % (n, n),
                          pem("", src, "o-bitmap%d.os2" % n, ("os2", 1, 12)),
                          peers_os2bmp(src, "p-bitmap%d.bmp" % n)[:1], "XBM to OS/2 1.2", n * n,
                          "%dx%d" % (n, n)))
    for n in geninputs.XBM_SERIES:
        src = "bitmap%d.xbm" % n
        cases.append(Case("sxx-%d" % n, "%dx%d XBM to XPM" % (n, n),
                          pem(xpm, src, "o-bitmap%d.xpm" % n, ("xpm", n, n)), [],
                          "XBM to XPM", n * n, "%dx%d" % (n, n)))
    for n in geninputs.ICON_SERIES:
        src = "icons%d.ico" % n
        cases.append(Case("si-%d" % n, "icon with %d images (32x32, 4-bit) to Windows icon" % n,
                          pem("-w", src, "o-si%d.ico" % n, ("ico", n)),
                          peers_ico(src, "p-si%d.ico" % n, True), "icons to Windows icon",
                          n * 32 * 32, "%d image%s" % (n, "s" if n > 1 else "")))
    return cases


# ---------------------------------------------------------------------------------------------
# Running and timing

def argv_of(cmd):
    return ["/bin/sh", "-c", cmd.command] if cmd.pipeline else shlex.split(cmd.command)


def run_once(cmd, work):
    start = time.perf_counter()
    r = subprocess.run(argv_of(cmd), cwd=work, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return r, time.perf_counter() - start


def spread(times):
    """Interquartile range: unlike the standard deviation it ignores the odd run that another
    process on the machine slowed down."""
    if len(times) < 4:
        return 0.0
    q = statistics.quantiles(times, n=4)
    return q[2] - q[0]


def timed_runs(cmd, work, runs, warmup):
    """Median and interquartile range of the wall time in seconds, and the number of runs."""
    if HYPERFINE:
        out = os.path.join(work, "hyperfine.json")
        args = [HYPERFINE, "--style", "none", "--export-json", out, "--runs", str(runs),
                "--warmup", str(warmup)]
        if not cmd.pipeline:
            args.append("-N")  # no shell: the program is started directly
        if cmd.fresh:
            args += ["--prepare", "rm -f %s" % cmd.output_name()]
        # Pipelines run under sh, whose own start-up hyperfine measures and subtracts.
        args.append(cmd.command)
        subprocess.run(args, cwd=work, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        with open(out) as f:
            res = json.load(f)["results"][0]
        return res["median"], spread(res["times"]), len(res["times"])
    # Without hyperfine: repeated runs timed here. The start-up of a shell alone is measured in
    # the same way and taken off the pipelines, as hyperfine does.
    argv = argv_of(cmd)
    for _ in range(warmup):
        subprocess.run(argv, cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    times = []
    for _ in range(runs):
        if cmd.fresh and os.path.exists(os.path.join(work, cmd.output_name())):
            os.remove(os.path.join(work, cmd.output_name()))
        start = time.perf_counter()
        subprocess.run(argv, cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times.append(time.perf_counter() - start)
    med = statistics.median(times)
    if cmd.pipeline:
        med -= shell_floor(work)
    return med, spread(times), len(times)


_shell_floor = None


def shell_floor(work):
    global _shell_floor
    if _shell_floor is None:
        times = []
        for _ in range(50):
            start = time.perf_counter()
            subprocess.run(["/bin/sh", "-c", ""], cwd=work)
            times.append(time.perf_counter() - start)
        _shell_floor = statistics.median(times)
    return _shell_floor


def peak_rss_kib(cmd, work):
    """Peak resident memory in KiB (for a pipeline: its largest process), median of 3 runs."""
    if not GNU_TIME:
        return None
    out = os.path.join(work, "rss.txt")
    vals = []
    for _ in range(3):
        subprocess.run([GNU_TIME, "-f", "%M", "-o", out] + argv_of(cmd), cwd=work,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(out) as f:
            vals.append(int(f.read().split()[-1]))
    return statistics.median(vals)


def cpu_seconds(cmd, work, runs=3):
    """Median processor time (user + system) of a few runs: steadier than the wall time when a
    run is mostly file-system work that other load on the machine delays."""
    vals = []
    for _ in range(runs):
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        subprocess.run(argv_of(cmd), cwd=work, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        vals.append(after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime)
    return statistics.median(vals)


_measured = {}


def measure(cmd, work):
    """Times one command; a command already measured in this run (a series step that is also a
    case of its own) keeps its first result."""
    key = (cmd.command, cmd.fresh)
    if key in _measured:
        cmd.result = _measured[key]
        return
    _measure(cmd, work)
    _measured[key] = cmd.result


def _measure(cmd, work):
    r, elapsed = run_once(cmd, work)
    if r.returncode != 0:
        text = (r.stdout + r.stderr).decode("utf-8", "replace").strip().splitlines()
        why = next((t for t in text if t and not t.startswith("Pemra ")), "no message")
        cmd.result = {"failed": "exit %d: %s" % (r.returncode, why[:80])}
        return
    runs = max(10, min(200, int(BUDGET / max(elapsed, 1e-4))))
    warmup = 3 if elapsed < 0.05 else 1
    med, sd, n = timed_runs(cmd, work, runs, warmup)
    cmd.result = {"median": med, "iqr": sd, "runs": n, "rss": peak_rss_kib(cmd, work)}
    if cmd.cpu:
        cmd.result["cpu"] = cpu_seconds(cmd, work)
    if cmd.check:
        cmd.result["check"] = check_output(cmd.command.split()[-1], cmd.check, work)
        cmd.result["digest"] = output_digest(cmd.command.split()[-1], cmd.check, work)


# ---------------------------------------------------------------------------------------------
# Output bytes: the SHA-256 of what pemra wrote (for -x -a of all its numbered files in order),
# against the recorded one. XPM text depends on the colour database, whose digest is recorded
# with the outputs: with another rgb.txt those outputs are not compared.

def file_digest(path, h=None):
    h = h or hashlib.sha256()
    with open(path, "rb") as f:
        h.update(f.read())
    return h


def output_digest(name, expected, work):
    if expected[0] == "xpm-all":
        h = hashlib.sha256()
        for n in range(1, expected[1] + 1):
            path = os.path.join(work, "%s%d.xpm" % (name, n))
            if not os.path.exists(path):
                return None
            file_digest(path, h)
        return h.hexdigest()
    path = os.path.join(work, name)
    return file_digest(path).hexdigest() if os.path.exists(path) else None


def read_digests():
    digests = {}
    if os.path.exists(DIGESTS):
        with open(DIGESTS) as f:
            for line in f:
                if line.strip() and not line.startswith("#"):
                    digest, key = line.split()
                    digests[key] = digest
    return digests


def compare_digests(cases, work):
    """Marks each pemra result: "bytes unchanged", "**bytes changed**" or why not compared."""
    recorded = read_digests()
    db = file_digest(os.path.join(work, "rgb.txt")).hexdigest()
    same_db = recorded.get("rgb.txt") == db
    outcome = {}
    for c in all_pemra_commands(cases):
        r = c.result or {}
        key = c.digest_key
        if "digest" not in r:
            continue
        if RECORD:
            outcome[key] = r["digest"]
            r["bytes"] = "recorded"
        elif key not in recorded:
            r["bytes"] = "not recorded"
        elif " -R rgb.txt " in c.command and not same_db:
            r["bytes"] = "not compared (another rgb.txt)"
        else:
            r["bytes"] = "bytes unchanged" if recorded[key] == r["digest"] else "**bytes changed**"
    if RECORD:
        with open(DIGESTS, "w") as f:
            f.write("# SHA-256 of the outputs of each benchmark case (bench/bench.py); rgb.txt is the\n"
                    "# colour database the XPM cases were written with.\n")
            f.write("%s rgb.txt\n" % db)
            for key in sorted(outcome):
                f.write("%s %s\n" % (outcome[key], key))


def all_pemra_commands(cases):
    for c in [case.pemra for case in cases] + [b.pemra for b in BOUNDS]:
        if c.digest_key:
            yield c


# ---------------------------------------------------------------------------------------------
# Side by side: pemra and one other command run in turn, run for run, so that both see the same
# load on the machine; each keeps the median of its runs. A bound is met when pemra's median is
# at most `bound` times the other's (and, where one is set, its peak memory within the limit).

class Bound:
    def __init__(self, title, pemra, other, bound, memory=None, memory_text="", where=""):
        self.title = title
        self.where = where  # where the time goes, for a bound not met
        self.pemra = pemra
        self.other = other  # Cmd
        self.bound = bound
        self.memory = memory  # peak KiB allowed, or None
        self.memory_text = memory_text
        self.ratio = None


BOUNDS = []


def build_bounds(pemra, work):
    p = q(pemra)
    out = []

    def pem(args, src, out_name, check):
        cmd = Cmd("pemra", "%s %s %s %s" % (p, args, src, out_name) if args else
                  "%s %s %s" % (p, src, out_name), check=check)
        cmd.digest_key = ("%s %s" % (args, src)).strip().replace(" ", "_")
        return cmd

    for n in (2048, 4096):
        src = "bitmap%d.xbm" % n
        size = os.path.getsize(os.path.join(work, src)) if os.path.exists(
            os.path.join(work, src)) else 0
        # The input's bytes plus 3 MiB at 2048 x 2048, in proportion to the pixels above it.
        extra = 3 * 1024 * (n * n) // (2048 * 2048)
        if NETPBM:
            out.append(Bound("%dx%d XBM to OS/2 1.2" % (n, n),
                             pem("", src, "b-bitmap%d.os2" % n, ("os2", 1, 12)),
                             Cmd("xbmtopbm", "xbmtopbm %s > b-xbm%d.pbm" % (src, n),
                                 pipeline=True), 0.4, size // 1024 + extra,
                             "input %.1f MiB + %d MiB" % (size / 1048576.0, extra // 1024),
                             "scanning the text of the values, and the file system taking the "
                             "output's pages"))
    modern = "modern7.ico"
    if MAGICK:
        out.append(Bound("modern icon (7 images, 16 to 256) to OS/2 1.2",
                         pem("", modern, "b-modern.os2", ("os2", 7, 12)),
                         Cmd("ImageMagick", "%s %s b-magick.ico" % (CONVERT, modern)), 0.25,
                         where="the colour reducer: median cut and three k-means passes for "
                               "each of six images"))
    if ICOTOOL:
        extract = Cmd("icotool -x", "icotool -x -o b-extract %s" % modern)
        out.append(Bound("modern icon (7 images, 16 to 256) to OS/2 1.2",
                         pem("", modern, "b-modern.os2", ("os2", 7, 12)), extract, 1.0,
                         where="the colour reducer: median cut and three k-means passes for "
                               "each of six images"))
        out.append(Bound("modern icon (7 images, 16 to 256) to Windows icon",
                         pem("-w", modern, "b-modern.ico", ("ico", 7)), copy.copy(extract), 0.5,
                         where="decoding the 256 x 256 PNG image, whose stream the output then "
                               "copies"))
        out.append(Bound("modern icon (7 images, 16 to 256) to XPM",
                         pem("-x -R rgb.txt", modern, "b-modern.xpm", ("xpm", 16, 16)),
                         copy.copy(extract), 0.5,
                         where="decoding the 256 x 256 PNG image"))
    true = Cmd("/bin/true", "/bin/true")
    out.append(Bound("48x48 XBM to Windows icon", pem("-w", "bitmap48.xbm", "b-xbm48.ico",
                                                      ("ico", 1)), true, 1.25,
                     where="the file system creating the output file and renaming it over "
                           "the previous one"))
    out.append(Bound("48x48 XBM to OS/2 1.2", pem("", "bitmap48.xbm", "b-xbm48.os2",
                                                  ("os2", 1, 12)), copy.copy(true), 1.25,
                     where="the file system creating the output file and renaming it over "
                           "the previous one"))
    out.append(Bound("48x48 XBM to XPM, the system's rgb.txt",
                     pem("-x -R rgb.txt", "bitmap48.xbm", "b-xbm48.xpm", ("xpm", 48, 48)),
                     copy.copy(true), 1.5,
                     where="the file system creating the output file and renaming it over "
                           "the previous one"))
    return out


def spawn_time(argv, work, devnull):
    """Wall time of one run, started without a shell and with its output thrown away."""
    start = time.perf_counter()
    pid = os.posix_spawn(argv[0] if os.path.isabs(argv[0]) else shutil.which(argv[0]) or argv[0],
                         argv, os.environ, file_actions=[
                             (os.POSIX_SPAWN_DUP2, devnull, 1), (os.POSIX_SPAWN_DUP2, devnull, 2)])
    os.waitpid(pid, 0)
    return time.perf_counter() - start


def measure_pair(b, work):
    """Runs pemra and the other command in turn and keeps each one's median."""
    if b.other.command.startswith("icotool"):
        os.makedirs(os.path.join(work, "b-extract"), exist_ok=True)
    for c in (b.pemra, b.other):
        r, _ = run_once(c, work)
        if r.returncode != 0:
            c.result = {"failed": "exit %d" % r.returncode}
            return
    cwd = os.getcwd()
    os.chdir(work)
    devnull = os.open(os.devnull, os.O_WRONLY)
    try:
        argv = {c: argv_of(c) for c in (b.pemra, b.other)}
        first = spawn_time(argv[b.pemra], work, devnull) + spawn_time(argv[b.other], work, devnull)
        pairs = max(20, min(400, int(2 * BUDGET / max(first, 1e-4))))
        times = {b.pemra: [], b.other: []}
        for i in range(pairs + 5):
            for c in ((b.pemra, b.other) if i % 2 == 0 else (b.other, b.pemra)):
                t = spawn_time(argv[c], work, devnull)
                if i >= 5:  # the first pairs warm the caches
                    times[c].append(t)
    finally:
        os.close(devnull)
        os.chdir(cwd)
    for c in (b.pemra, b.other):
        c.result = {"median": statistics.median(times[c]), "iqr": spread(times[c]),
                    "runs": len(times[c]), "rss": peak_rss_kib(c, work)}
    # Pipelines (a redirection) run under sh: its start-up is taken off.
    if b.other.pipeline:
        b.other.result["median"] -= shell_floor(work)
    if b.pemra.check:
        b.pemra.result["check"] = check_output(b.pemra.command.split()[-1], b.pemra.check, work)
        b.pemra.result["digest"] = output_digest(b.pemra.command.split()[-1], b.pemra.check,
                                                 work)
    b.ratio = b.pemra.result["median"] / b.other.result["median"]


def numbered_calls(pemra, work):
    """System calls per numbered file of -x -a: a run of 1000 icons less a run of one, counted
    by strace, over 999."""
    if not STRACE:
        return None
    counts = []
    for n in geninputs.NUMBERED_FILES:
        folder = os.path.join(work, "numbered%d" % n)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        log = os.path.join(work, "strace.txt")
        subprocess.run([STRACE, "-f", "-c", "-o", log, pemra, "-x", "-a", "-R", "rgb.txt",
                        "names%d.ico" % n, "numbered%d/n" % n], cwd=work,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(log) as f:
            total = [line.split() for line in f if line.strip().endswith("total")]
        counts.append(int(total[-1][3]) if total else 0)  # % time, seconds, usecs/call, calls
    a, b = geninputs.NUMBERED_FILES
    return (counts[1] - counts[0]) / float(b - a), counts


def bounds_report(pemra, calls):
    if not BOUNDS:
        return []
    lines = ["## Side by side", "",
             "Pemra and the other command run in turn, run for run (started directly, output "
             "thrown away; a redirection runs under `sh`, whose start-up is taken off), each "
             "keeping the median of its runs. Bound: the largest ratio allowed.", "",
             "| Case | Other | Pemra ms | Other ms | Ratio | Bound | Pemra peak MiB | Memory bound "
             "| Met | Output |", "|---|---|---:|---:|---:|---:|---:|---|---|---|"]
    missed = []
    for b in BOUNDS:
        pr, orr = b.pemra.result or {}, b.other.result or {}
        if "median" not in pr or "median" not in orr:
            lines.append("| %s | %s | %s | | | %.2f | | | not measured | |" % (
                b.title, b.other.label, pr.get("failed") or orr.get("failed") or "not run",
                b.bound))
            continue
        mem_ok = b.memory is None or (pr["rss"] is not None and pr["rss"] <= b.memory)
        if not (b.ratio <= b.bound and mem_ok) and b.where and (b.title, b.where) not in missed:
            missed.append((b.title, b.where))
        lines.append("| %s | %s | %s | %s | %.2f | %.2f | %s | %s | %s | %s |" % (
            b.title, b.other.label, ms(pr["median"]), ms(orr["median"]), b.ratio, b.bound,
            mib(pr["rss"]), b.memory_text, mark(b.ratio <= b.bound and mem_ok),
            ", ".join(x for x in (pr.get("check"), pr.get("bytes")) if x)))
    lines.append("")
    if missed:
        lines += ["Where the time goes in the cases not yet within their bounds:", ""]
        lines += ["- %s: %s." % m for m in missed]
        lines.append("")
    if calls is not None:
        per, counts = calls
        lines += ["`-x -a`, one image behind %d directory entries: %d system calls, against %d "
                  "for a single entry: %.1f per numbered file (bound 12: %s)." % (
                      geninputs.NUMBERED_FILES[1], counts[1], counts[0], per, mark(per <= 12)),
                  ""]
    lines += ["Commands:", "", "```"]
    done = set()
    for b in BOUNDS:
        for c in (b.pemra, b.other):
            if c.command not in done:
                done.add(c.command)
                lines.append(c.command.replace(pemra, "pemra"))
    lines += ["```", ""]
    return lines


# ---------------------------------------------------------------------------------------------
# Output checks: pemra's files are decoded by an independent reader (netpbm) or, for OS/2
# files, which no peer reads, by walking their chain of bitmap arrays here.

def check_output(name, expected, work):
    if expected[0] == "xpm-all":
        # Numbered files name1.xpm ... nameN.xpm; the first and the last must read.
        for n in (1, expected[1]):
            r = check_output("%s%d.xpm" % (name, n), ("xpm", 16, 16, expected[2]), work)
            if r != "ok":
                return r if r == "not checked" else "file %d: %s" % (n, r)
        return "ok"
    path = os.path.join(work, name)
    if not os.path.exists(path) or os.path.getsize(path) == 0:
        return "no output"
    kind = expected[0]
    if kind == "os2":
        return check_os2(path, expected[1], expected[2])
    if kind == "icns":
        if shutil.which("icns2png") is None:
            return "not checked"
        r = subprocess.run(["icns2png", "-l", name], cwd=work, stdout=subprocess.PIPE)
        want = "%dx%d 32-bit" % (expected[1], expected[2])
        return "ok" if r.returncode == 0 and want in r.stdout.decode() else "icns2png: unreadable"
    if not NETPBM:
        return "not checked"
    if kind == "ico":
        r = subprocess.run("winicontopam -allimages %s 2>/dev/null | pamfile -allimages"
                           % q(name), shell=True, cwd=work, stdout=subprocess.PIPE)
        images = r.stdout.decode().count("Image ")
        if r.returncode != 0 or images != expected[1]:
            return "netpbm read %d of %d images" % (images, expected[1])
        return "ok"
    if kind == "png":
        r = subprocess.run("pngtopam %s 2>/dev/null | pamfile" % q(name), shell=True, cwd=work,
                           stdout=subprocess.PIPE)
        want = "%d by %d" % (expected[1], expected[2])
        return "ok" if r.returncode == 0 and want in r.stdout.decode() else "netpbm: unreadable"
    if kind == "xpm":
        # xpmtoppm names its colours from RGBDEF: the database pemra was given, if not its own.
        rgbdef = "RGBDEF=%s " % q(expected[3]) if len(expected) > 3 else ""
        r = subprocess.run("%sxpmtoppm %s 2>/dev/null | pamfile" % (rgbdef, q(name)), shell=True,
                           cwd=work, stdout=subprocess.PIPE)
        want = "%d by %d" % (expected[1], expected[2])
        return "ok" if r.returncode == 0 and want in r.stdout.decode() else "netpbm: unreadable"
    return "not checked"


def check_os2(path, count, version):
    with open(path, "rb") as f:
        data = f.read()
    off, n = 0, 0
    array_size, bitmap_size = (40, 26) if version == 12 else (92, 78)
    while True:
        if off + 14 > len(data) or data[off:off + 2] != b"BA":
            return "broken chain at %d" % off
        size, nxt = struct.unpack_from("<II", data, off + 2)
        if size != array_size or data[off + 14:off + 16] != b"CI":
            return "bad array header at %d" % off
        if struct.unpack_from("<I", data, off + 16)[0] != bitmap_size:
            return "bad bitmap header at %d" % off
        n += 1
        if nxt == 0:
            break
        if nxt <= off or nxt >= len(data):
            return "bad next offset at %d" % off
        off = nxt
    return "ok" if n == count else "%d of %d icons" % (n, count)


# ---------------------------------------------------------------------------------------------
# Report

def sh(cmd):
    try:
        return subprocess.run(cmd, shell=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              timeout=20).stdout.decode("utf-8", "replace").strip()
    except Exception:
        return ""


def load_average():
    try:
        with open("/proc/loadavg") as f:
            return " ".join(f.read().split()[:3])
    except OSError:
        return "unknown"


def machine(pemra, load_before):
    cpu = sh("grep -m1 'model name' /proc/cpuinfo | cut -d: -f2").strip() or platform.processor()
    mem = sh("awk '/MemTotal/ {printf \"%.1f GiB\", $2/1048576}' /proc/meminfo")
    osname = sh(". /etc/os-release 2>/dev/null && echo \"$PRETTY_NAME\"") or platform.system()
    src = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    rev = sh("git -C %s describe --always --dirty 2>/dev/null" % q(src))
    return [
        ("Date", datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")),
        ("CPU", "%s, %d logical CPUs" % (cpu, os.cpu_count() or 0)),
        ("Memory", mem),
        ("Load average", "%s at the start, %s at the end (1, 5, 15 min)" % (
            load_before, load_average())),
        ("System", "%s, Linux %s" % (osname, platform.release())),
        ("Compiler", sh("c++ --version | head -1")),
        ("pemra", "%s (source %s), %d bytes" % (pemra, rev or "unknown",
                                                 os.path.getsize(pemra))),
        ("Timing", sh("hyperfine --version") + " (median)" if HYPERFINE
         else "repeated runs timed by bench.py (median)"),
        ("Peers", "; ".join(x for x in [
            sh("dpkg-query -W -f='netpbm ${Version}' netpbm 2>/dev/null"),
            sh("%s -version | head -1 | cut -d' ' -f2-3" % CONVERT) if MAGICK else ""] if x)),
    ]


def ms(s):
    return "%.2f" % (s * 1000) if s < 0.1 else "%.1f" % (s * 1000)


def mib(kib):
    return "-" if kib is None else "%.1f" % (kib / 1024.0)


def peers_best(case):
    done = [c for c in case.peers if c.result and "median" in c.result]
    return min(done, key=lambda c: c.result["median"]) if done else None


def floor_of(case):
    return case.floor.result["median"]


def write_report(path, pemra, cases, elapsed, load_before, work, calls):
    floors = [floor_of(c) for c in cases]
    lines = ["# Benchmark results", "",
             "Written by `bench/run.sh`: median wall time of the whole process (start-up, "
             "reading, converting, writing), peak resident memory (for a pipeline, its largest "
             "process) and ratios to `/bin/true`, measured again just before each case so "
             "that both see the same load on the machine. Pipelines run under "
             "`sh`, whose own start-up is measured and taken off.", "",
             "## Machine", ""]
    lines += ["| | |", "|---|---|"] + ["| %s | %s |" % kv for kv in machine(pemra, load_before)]
    lines += ["", "## Conversions", "",
              "`/bin/true`: %s ms median over the cases (%s to %s), %s MiB peak." % (
                  ms(statistics.median(floors)), ms(min(floors)), ms(max(floors)),
                  mib(cases[0].floor.result["rss"])), "",
              "| Case | Program | Median ms | x true | Peak MiB | x fastest peer | Output |",
              "|---|---|---:|---:|---:|---:|---|"]
    notes = []
    for case in cases:
        if case.group not in TABLE_GROUPS:
            continue
        best = peers_best(case)
        for c in case.commands():
            r = c.result or {"failed": "not run"}
            name = c.label
            if c.note:
                if c.note not in notes:
                    notes.append(c.note)
                name += " [%d]" % (notes.index(c.note) + 1)
            if "failed" in r:
                lines.append("| %s | %s | %s | | | | |" % (case.title, name, r["failed"]))
                continue
            vs = ""
            if c is case.pemra and best:
                vs = "%.2f" % (r["median"] / best.result["median"])
            lines.append("| %s | %s | %s | %.1f | %s | %s | %s |" % (
                case.title, name, ms(r["median"]), r["median"] / floor_of(case), mib(r["rss"]), vs,
                ", ".join(x for x in (r.get("check"), r.get("bytes")) if x)))
    lines.append("")
    for i, n in enumerate(notes):
        lines.append("[%d] %s.  " % (i + 1, n))
    lines.append("Cases without peer rows: neither peer writes OS/2 icon files.  ")
    lines.append("\"New file\" cases remove the output before each run; the others replace the "
                 "file of the previous run, which file systems such as ext4 make dearer: they "
                 "start writing the data of a file that replaces another at once.")
    lines += ["", "Commands (run in the folder of the generated inputs):", "", "```"]
    for case in cases:
        if case.group in TABLE_GROUPS and case.group != "small-new":
            for c in case.commands():
                lines.append(c.command.replace(pemra, "pemra"))
    lines += ["```", ""]

    lines += bounds_report(pemra, calls)
    lines += names_report(cases, pemra)

    series_lines, series_ok = series_report(cases, work)
    lines += ["## Scaling series", "",
              "Each step against the previous one: the time ratio should not exceed the pixel "
              "ratio plus noise (allowed: pixel ratio x (1 + max(10 %, the sum of the two "
              "steps' interquartile ranges relative to their medians)). Cost per pixel is the "
              "median less the `/bin/true` floor, divided by the pixels. A step over its allowance "
              "is timed a second time together with the step before it, and each keeps its "
              "faster median (marked 2nd).", ""] + series_lines

    lines += ["## Targets", ""] + targets(cases, series_ok, calls)
    lines += ["", "Total benchmark time: %.0f s." % elapsed, ""]
    with open(path, "w") as f:
        f.write("\n".join(lines))


def names_report(cases, pemra):
    steps = [c for c in cases if c.group == "names"]
    if not steps:
        return []
    base = steps[0].pemra.result or {}
    lines = ["## Colour names", "",
             "`-x -a` writes every icon of a file as an XPM file of its own, and each names its "
             "colours from the database: here one 16x16 8-bit image (256 colours) behind %d "
             "directory entries, so %d files. With an empty database every colour becomes "
             "#RRGGBB without a lookup, which leaves the cost of everything else. Most of the "
             "wall time is the file system's (5,000 files created and renamed); the processor "
             "time (user + system, median of 3 runs) shows the naming itself more steadily." % (
                 geninputs.NAMES_ICONS, geninputs.NAMES_ICONS), "",
             "| Database | Median ms | x empty database | CPU s | x empty database | Peak MiB | "
             "Output |", "|---|---:|---:|---:|---:|---:|---|"]
    for c in steps:
        r = c.pemra.result or {"failed": "not run"}
        if "failed" in r:
            lines.append("| %s | %s | | | | | |" % (c.title, r["failed"]))
            continue
        vs = "%.2f" % (r["median"] / base["median"]) if "median" in base else ""
        cpu_vs = "%.2f" % (r["cpu"] / base["cpu"]) if base.get("cpu") else ""
        lines.append("| %s | %s | %s | %.2f | %s | %s | %s |" % (
            c.title, ms(r["median"]), vs, r["cpu"], cpu_vs, mib(r["rss"]),
            ", ".join(x for x in (r.get("check"), r.get("bytes")) if x)))
    lines += ["", "```"] + [c.pemra.command.replace(pemra, "pemra") for c in steps] + ["```", ""]
    return lines


def step_limit(prev, step):
    """The largest time ratio a series step may show against the one before it."""
    r, pr = step.pemra.result, prev.pemra.result
    noise = max(0.10, r["iqr"] / r["median"] + pr["iqr"] / pr["median"])
    return step.pixels / prev.pixels * (1 + noise)


def remeasure_steep_steps(cases, work):
    """A step that grows faster than its pixels is timed once more, with the step before it,
    and each keeps its faster median: one burst of load on the machine should not decide."""
    for g in {c.group for c in cases if c.group not in TABLE_GROUPS + OWN_SECTIONS}:
        steps = [c for c in cases if c.group == g]
        for prev, step in zip(steps, steps[1:]):
            a, b = prev.pemra.result or {}, step.pemra.result or {}
            if "median" not in a or "median" not in b:
                continue
            if b["median"] / a["median"] <= step_limit(prev, step):
                continue
            for c in (prev.pemra, step.pemra):
                old = c.result
                _measure(c, work)
                if old["median"] < c.result["median"]:
                    c.result = old
                c.result["remeasured"] = True
            print("%-52s re-measured: %.2fx the time for %.2fx the pixels" % (
                step.title, step.pemra.result["median"] / prev.pemra.result["median"],
                step.pixels / prev.pixels), flush=True)


def series_report(cases, work):
    groups = []
    for c in cases:
        if c.group not in TABLE_GROUPS + OWN_SECTIONS and c.group not in groups:
            groups.append(c.group)
    lines, verdicts = [], {}
    for g in groups:
        steps = [c for c in cases if c.group == g]
        lines += ["### %s" % g, "",
                  "| Input | Pixels | Input MiB | pemra ms | Time ratio | Pixel ratio | Allowed | "
                  "ns/pixel | Peak MiB | Peak less input MiB | Peer ms |",
                  "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"]
        ok, prev = True, None
        for c in steps:
            r = c.pemra.result or {"failed": "not run"}
            peer = peers_best(c)
            peer_ms = "%s (%s)" % (ms(peer.result["median"]), peer.label) if peer else ""
            src = os.path.join(work, c.pemra.command.split()[-2])
            size = os.path.getsize(src) if os.path.exists(src) else 0
            if "failed" in r:
                lines.append("| %s | %d | %s | %s | | | | | | | %s |" % (
                    c.step, c.pixels, mib(size / 1024.0), r["failed"], peer_ms))
                ok, prev = None, None
                continue
            ratio = pratio = allowed = ""
            if prev is not None:
                pr = prev.pemra.result
                tr = r["median"] / pr["median"]
                px = c.pixels / prev.pixels
                lim = step_limit(prev, c)
                ratio, pratio, allowed = "%.2f" % tr, "%.2f" % px, "%.2f" % lim
                if tr > lim:
                    ok = False if ok is not None else None
                    ratio = "**%s**" % ratio
            per = max(0.0, r["median"] - floor_of(c)) / c.pixels * 1e9
            lines.append("| %s | %d | %s | %s | %s | %s | %s | %.1f | %s | %s | %s |" % (
                c.step, c.pixels, mib(size / 1024.0),
                ms(r["median"]) + (" (2nd)" if r.get("remeasured") else ""),
                ratio, pratio, allowed, per, mib(r["rss"]),
                mib(r["rss"] - size / 1024.0) if r["rss"] is not None else "-", peer_ms))
            prev = c
        verdicts[g] = ok
        lines.append("")
    return lines, verdicts


def mark(ok):
    return "not measured" if ok is None else ("met" if ok else "**missed**")


def targets(cases, series_ok, calls):
    out = []
    for b in BOUNDS:
        pr = b.pemra.result or {}
        if b.ratio is None:
            out.append("- Side by side, %s against %s: not measured." % (b.title, b.other.label))
            continue
        mem_ok = b.memory is None or (pr["rss"] is not None and pr["rss"] <= b.memory)
        out.append("- Side by side, %s at most %.2fx %s%s: %.2fx%s: %s." % (
            b.title, b.bound, b.other.label,
            " and peak memory at most the %s" % b.memory_text if b.memory else "", b.ratio,
            ", %s MiB" % mib(pr["rss"]) if b.memory else "", mark(b.ratio <= b.bound and mem_ok)))
    if calls is not None:
        out.append("- `-x -a`: at most 12 system calls per numbered file: %.1f: %s." % (
            calls[0], mark(calls[0] <= 12)))
    compared = [c.result.get("bytes") for c in all_pemra_commands(cases)
                if c.result and c.result.get("bytes")]
    changed = sum(1 for x in compared if x == "**bytes changed**")
    same = sum(1 for x in compared if x == "bytes unchanged")
    if RECORD:
        out.append("- Output bytes: recorded in bench/outputs.sha256 by this run.")
    else:
        out.append("- Every output byte unchanged (SHA-256 against bench/outputs.sha256): %d of %d "
                   "outputs compared, %d changed: %s." % (
                       same + changed, len(compared), changed,
                       mark(changed == 0) if same + changed else "not measured"))
    small = [c for c in cases if c.group in ("small", "small-new")]
    for c in small:
        r = c.pemra.result or {}
        if "median" not in r:
            out.append("- Small conversion, %s: not measured (%s)." % (
                c.title, r.get("failed", "not run")))
            continue
        t = floor_of(c)
        ok = r["median"] <= 2 * t and (r["rss"] is None or r["rss"] < 5 * 1024)
        out.append("- Small conversion within 2x of `/bin/true` and under 5 MiB, %s: %.2fx, "
                   "%s MiB: %s." % (c.title, r["median"] / t, mib(r["rss"]), mark(ok)))
    for c in [c for c in cases if c.group == "large"]:
        r = c.pemra.result or {}
        best = peers_best(c)
        if "median" not in r or not best:
            out.append("- %s at most half the fastest peer's time: not measured (%s)." % (
                c.title, r.get("failed", "no peer")))
            continue
        f = r["median"] / best.result["median"]
        out.append("- %s at most half the fastest peer's time: %.2fx of %s: %s." % (
            c.title, f, best.label, mark(f <= 0.5)))
    for c in [c for c in cases if c.group == "modern"]:
        r = c.pemra.result or {}
        best = peers_best(c)
        if "median" not in r:
            out.append("- %s: not measured (%s)." % (c.title, r.get("failed", "not run")))
            continue
        if c.key == "photo64-win":
            cpu = r.get("cpu")
            out.append("- %s quantised in under 5 ms of process time: %s ms: %s." % (
                c.title, ms(cpu) if cpu is not None else "?",
                mark(cpu < 0.005) if cpu is not None else "not measured"))
            continue
        f = r["median"] / best.result["median"] if best else None
        if c.key == "true256-icns":
            # No target: png2icns starts from a PNG file and stores it as it is.
            out.append("- %s: %s of png2icns's time, %s MiB." % (
                c.title, "%.2fx" % f if f is not None else "no peer", mib(r["rss"])))
            continue
        out.append("- %s at most half ImageMagick's time and under 16 MiB: %s, %s MiB: %s." % (
            c.title, "%.2fx" % f if f is not None else "no peer", mib(r["rss"]),
            mark(f is not None and f <= 0.5 and r["rss"] is not None and r["rss"] < 16 * 1024)))
    names = {c.key: c.pemra.result or {} for c in cases if c.group == "names"}
    empty, rgb = names.get("names-empty", {}), names.get("names-rgb", {})
    if "median" in empty and "median" in rgb:
        f = rgb["median"] / empty["median"]
        out.append("- XPM colour names (-x -a, %d icons of 256 colours) with rgb.txt at most 1.5x "
                   "the run with an empty database: %.2fx: %s." % (
                       geninputs.NAMES_ICONS, f, mark(f <= 1.5)))
    else:
        out.append("- XPM colour names with rgb.txt at most 1.5x the run with an empty database: "
                   "not measured.")
    for g, ok in series_ok.items():
        out.append("- Time linear in pixels, series %s: %s." % (g, mark(ok)))
    return out


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: bench.py PEMRA WORKDIR RESULTS_MD")
    pemra, work, results = (os.path.abspath(a) for a in sys.argv[1:])
    started = time.time()
    load_before = load_average()
    os.makedirs(os.path.join(work, "names"), exist_ok=True)
    print("Generating inputs in %s" % work, flush=True)
    for name, data in geninputs.inputs().items():
        if name == "rgb.txt":
            system_db = next((p for p in ("/etc/X11/rgb.txt", "/usr/share/X11/rgb.txt")
                              if os.path.exists(p)), None)
            if system_db:
                shutil.copyfile(system_db, os.path.join(work, name))
                continue
        path = os.path.join(work, name)
        data = data() if callable(data) else data
        if not os.path.exists(path) or os.path.getsize(path) != len(data):
            with open(path, "wb") as f:
                f.write(data)
    if not HYPERFINE:
        print("hyperfine not found: timing repeated runs here instead", flush=True)
    for tool, ok in (("netpbm", NETPBM), ("ImageMagick (%s)" % CONVERT, MAGICK)):
        if not ok:
            print("%s not found: its rows are left out" % tool, flush=True)

    cases = build_cases(pemra)
    for case in cases:
        case.floor = Cmd("/bin/true", "/bin/true")
        _measure(case.floor, work)
        for c in case.commands():
            measure(c, work)
            r = c.result
            state = r["failed"] if "failed" in r else "%s ms, %s MiB %s" % (
                ms(r["median"]), mib(r["rss"]), r.get("check", ""))
            print("%-52s %-12s %s" % (case.title, c.label, state), flush=True)
    remeasure_steep_steps(cases, work)
    BOUNDS[:] = build_bounds(pemra, work)
    for b in BOUNDS:
        measure_pair(b, work)
        pr, orr = b.pemra.result or {}, b.other.result or {}
        state = "%.2fx (bound %.2f)" % (b.ratio, b.bound) if b.ratio is not None else (
            pr.get("failed") or orr.get("failed") or "not measured")
        print("%-52s %-12s %s" % (b.title, "vs " + b.other.label, state), flush=True)
    calls = numbered_calls(pemra, work)
    compare_digests(cases, work)
    write_report(results, pemra, cases, time.time() - started, load_before, work, calls)
    print("Wrote %s" % results)


if __name__ == "__main__":
    main()
