"""The calibration report in a real browser: headless Chromium opens report.html of a
synthetic calibration with every network lookup refused, takes a screenshot and dumps the
rendered page. Checks: the page renders (a PNG of the window's size, not blank, with the
channels' curve colours drawn in quantity), no console error or failed load, and every plot
is an SVG element holding curves.

Run as: /usr/bin/python3 tests/browser/report_renders.py PATH_TO/make_report
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

WIDTH, HEIGHT = 1280, 4000


def chromium():
    for name in ("chromium", "chromium-browser"):
        path = shutil.which(name)
        if path:
            return path
    sys.exit("chromium is not installed: run scripts/setup")


def browser_args(profile):
    args = [chromium(), "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            "--hide-scrollbars", "--disable-dev-shm-usage", "--user-data-dir=" + profile,
            # Any attempt to reach a host fails, and so shows up as a failed load.
            "--host-resolver-rules=MAP * ~NOTFOUND",
            "--enable-logging=stderr", "--v=0"]
    if os.getuid() == 0:
        args.append("--no-sandbox")  # Chromium refuses to run as root with its sandbox
    return args


def run_browser(extra, page, work):
    profile = tempfile.mkdtemp(dir=work)
    cmd = browser_args(profile) + extra + ["file://" + page]
    r = subprocess.run(cmd, capture_output=True, text=True, timeout=180)
    if r.returncode != 0:
        sys.exit("chromium failed (%d): %s" % (r.returncode, r.stderr[-2000:]))
    return r


CONSOLE_TROUBLE = re.compile(r"ERROR:CONSOLE|Uncaught|Failed to load resource|net::ERR_|Refused to")


def console_errors(stderr):
    return [line for line in stderr.splitlines() if CONSOLE_TROUBLE.search(line)]


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def read_png(path):
    """Width, height, bytes per pixel and the unfiltered rows of an 8-bit RGB(A) PNG."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        sys.exit("%s is not a PNG" % path)
    pos, idat, width = 8, [], None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            if depth != 8 or colour not in (2, 6):
                sys.exit("unexpected PNG format: depth %d, colour type %d" % (depth, colour))
            bpp = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat.append(body)
        pos += 12 + length
    raw = zlib.decompress(b"".join(idat))
    stride = width * bpp
    rows, prev = [], bytearray(stride)
    for y in range(height):
        base = y * (stride + 1)
        ftype, line = raw[base], bytearray(raw[base + 1:base + 1 + stride])
        if ftype == 1:
            for i in range(bpp, stride):
                line[i] = (line[i] + line[i - bpp]) & 255
        elif ftype == 2:
            line = bytearray((x + p) & 255 for x, p in zip(line, prev))
        elif ftype == 3:
            for i in range(stride):
                left = line[i - bpp] if i >= bpp else 0
                line[i] = (line[i] + ((left + prev[i]) >> 1)) & 255
        elif ftype == 4:
            for i in range(stride):
                left = line[i - bpp] if i >= bpp else 0
                upleft = prev[i - bpp] if i >= bpp else 0
                line[i] = (line[i] + paeth(left, prev[i], upleft)) & 255
        elif ftype != 0:
            sys.exit("bad PNG filter %d" % ftype)
        rows.append(bytes(line))
        prev = line
    return width, height, bpp, rows


def near_colour(rgb, want, tol=40):
    return all(abs(a - b) <= tol for a, b in zip(rgb, want))


def check_screenshot(png):
    width, height, bpp, rows = read_png(png)
    if (width, height) != (WIDTH, HEIGHT):
        sys.exit("screenshot is %dx%d, expected %dx%d" % (width, height, WIDTH, HEIGHT))
    inked = 0
    lowest = 0
    colours = {"left curves (blue)": (0x1f, 0x5f, 0xa8), "right curves (red)": (0xc0, 0x39, 0x2b),
               "analysis window (orange)": (0xe0, 0x8a, 0x00)}
    counts = dict.fromkeys(colours, 0)
    for y, row in enumerate(rows):
        for x in range(0, width * bpp, bpp):
            rgb = row[x:x + 3]
            if rgb[0] < 235 or rgb[1] < 235 or rgb[2] < 235:
                inked += 1
                lowest = y
                for name, want in colours.items():
                    if near_colour(rgb, want):
                        counts[name] += 1
    share = inked / (width * height)
    print("screenshot %dx%d: %.1f%% of the pixels inked, lowest ink at row %d; %s" % (
        width, height, 100 * share, lowest, ", ".join("%s %d px" % kv for kv in counts.items())))
    if share < 0.03:
        sys.exit("the page looks blank (%.2f%% of the pixels inked)" % (100 * share))
    if lowest < HEIGHT * 0.75:
        sys.exit("nothing drawn below row %d: the plots did not render down the page" % lowest)
    for name, n in counts.items():
        if n < 400:
            sys.exit("hardly any %s drawn (%d pixels)" % (name, n))


def check_dom(dom, plots, none_note):
    svgs = re.findall(r"<svg\b.*?</svg>", dom, flags=re.S)
    print("rendered page: %d SVG plots, %d paths" % (len(svgs), dom.count("<path")))
    if len(svgs) != plots:
        sys.exit("expected %d SVG plots, found %d" % (plots, len(svgs)))
    for k, s in enumerate(svgs):
        if "<path" not in s:
            sys.exit("plot %d has no curve" % (k + 1))
        if "<text" not in s:
            sys.exit("plot %d has no axis labels" % (k + 1))
    if re.search(r"<script|<link|<img|<iframe|@import|\b(?:src|href)\s*=", dom, flags=re.I):
        sys.exit("the page refers to something outside itself")
    if re.search(r"\b(?:nan|inf)\b", " ".join(svgs), flags=re.I):
        sys.exit("a plot holds a non-finite coordinate")
    if none_note and "No per-pass error" not in dom:
        sys.exit("the design-only report does not say why the per-pass error is missing")


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: report_renders.py PATH_TO/make_report")
    make_report = sys.argv[1]
    work = tempfile.mkdtemp(prefix="sondrel-browser-")
    try:
        for variant, plots in (("full", 7), ("design", 6)):
            out = os.path.join(work, variant)
            subprocess.run([make_report, out, variant], check=True, capture_output=True, timeout=120)
            page = os.path.join(out, "report.html")
            dump = run_browser(["--dump-dom"], page, work)
            errors = console_errors(dump.stderr)
            if errors:
                sys.exit("console errors in the %s report:\n%s" % (variant, "\n".join(errors)))
            check_dom(dump.stdout, plots, variant == "design")
            if variant == "full":
                png = os.path.join(work, "report.png")
                shot = run_browser(["--screenshot=" + png, "--window-size=%d,%d" % (WIDTH, HEIGHT)], page, work)
                errors = console_errors(shot.stderr)
                if errors:
                    sys.exit("console errors while drawing the report:\n" + "\n".join(errors))
                if not os.path.exists(png):
                    sys.exit("chromium wrote no screenshot")
                check_screenshot(png)
                keep = os.environ.get("SONDREL_KEEP_SCREENSHOT")
                if keep:
                    shutil.copy(png, keep)
        print("report renders in Chromium: both variants checked")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
