"""The calibration report in a real browser: headless Chromium opens report.html of a
synthetic calibration with every network lookup refused, takes a screenshot and dumps the
rendered page. Checks: the page renders (a PNG of the window's size, not blank, with the
channels' curve colours drawn in quantity), no console error or failed load, every plot
is an SVG element holding curves, the tables (summary, settings, each channel's sections)
and the plain-words lines are there, and a run whose figures cannot be trusted says so
before anything else. Each plot's own SVG file opens in the browser as an image too.

SONDREL_KEEP_SCREENSHOT=PATH keeps the full report's screenshot (PATH) and the unreliable
one's (PATH with "-unreliable" before the extension).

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

WIDTH, HEIGHT = 1280, 8600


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


def check_screenshot(png, unreliable=False):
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
    if unreliable:
        # The plots are faded; the box that says why stands near the top in its own colour.
        box = sum(1 for row in rows[:1200] for x in range(0, width * bpp, bpp)
                  if near_colour(row[x:x + 3], (0xff, 0xe3, 0xe0), 6))
        print("unreliable box: %d px in the top 1200 rows" % box)
        if box < 20000:
            sys.exit("the unreliable report's box is not drawn near the top (%d pixels)" % box)
        return
    for name, n in counts.items():
        if n < 400:
            sys.exit("hardly any %s drawn (%d pixels)" % (name, n))


def check_tables(dom):
    for name, pattern in (("summary", r'<table class="summary"'), ("settings", r'<table class="settings"'),
                          ("left sections", r'<table class="sections" id="left-sections"'),
                          ("right sections", r'<table class="sections" id="right-sections"')):
        table = re.search(pattern + r".*?</table>", dom, flags=re.S)
        if not table:
            sys.exit("the %s table is missing" % name)
        if len(re.findall(r"<tr\b", table.group(0))) < 3:
            sys.exit("the %s table has hardly any rows" % name)
    if "design.MaxBoostLF" not in dom:
        sys.exit("the settings table does not list the boost limits")
    verdict = re.search(r'<ul class="verdict">(.*?)</ul>', dom, flags=re.S)
    if not verdict or len(re.findall(r"<li\b", verdict.group(1))) != 2:
        sys.exit("the plain-words line of each channel is missing")
    if "corrected to within" not in verdict.group(1):
        sys.exit("the plain-words lines do not say how close the correction comes")


def check_unreliable_first(dom):
    body = dom[dom.find("<body"):]
    if not re.match(r'<body[^>]*class="unreliable"', body):
        sys.exit("the unreliable report's page does not look different")
    box = body.find("The figures on this page are unreliable")
    warnings = body.find("<h2>Warnings</h2>")
    first_plot = body.find("<svg")
    first_table = body.find("<table")
    if box < 0 or warnings < 0:
        sys.exit("the unreliable report does not say so and show its warnings")
    if not (box < warnings < first_plot and warnings < first_table):
        sys.exit("the unreliable report does not lead with why and with its warnings")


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


def check_figure_files(out, plots, work):
    """Each plot's own file: a standalone SVG document that the browser draws as an image."""
    names = sorted(n for n in os.listdir(out) if n.startswith("report-") and n.endswith(".svg"))
    if len(names) != plots:
        sys.exit("expected %d report-*.svg files beside the page, found %d" % (plots, len(names)))
    for name in names:
        path = os.path.join(out, name)
        with open(path, encoding="utf-8") as f:
            text = f.read()
        if not text.startswith("<?xml") or 'xmlns="http://www.w3.org/2000/svg"' not in text:
            sys.exit("%s is not a standalone SVG document" % name)
        bad = re.findall(r"&(?!amp;|lt;|gt;|quot;|apos;|#[0-9]+;)", text)
        if bad:
            sys.exit("%s holds references an XML reader does not know" % name)
    dump = run_browser(["--dump-dom"], os.path.join(out, names[0]), work)
    errors = console_errors(dump.stderr)
    if errors or "<path" not in dump.stdout:
        sys.exit("%s does not open as an image in the browser:\n%s" % (names[0], "\n".join(errors)))


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: report_renders.py PATH_TO/make_report")
    make_report = sys.argv[1]
    work = tempfile.mkdtemp(prefix="sondrel-browser-")
    try:
        for variant, plots in (("full", 11), ("design", 10), ("unreliable", 11)):
            out = os.path.join(work, variant)
            subprocess.run([make_report, out, variant], check=True, capture_output=True, timeout=120)
            page = os.path.join(out, "report.html")
            dump = run_browser(["--dump-dom"], page, work)
            errors = console_errors(dump.stderr)
            if errors:
                sys.exit("console errors in the %s report:\n%s" % (variant, "\n".join(errors)))
            check_dom(dump.stdout, plots, variant == "design")
            check_tables(dump.stdout)
            if variant == "unreliable":
                check_unreliable_first(dump.stdout)
            elif "The figures on this page are unreliable" in dump.stdout or re.search(r"<body[^>]*unreliable", dump.stdout):
                sys.exit("the %s report calls itself unreliable" % variant)
            if variant == "full":
                check_figure_files(out, plots, work)
            if variant in ("full", "unreliable"):
                png = os.path.join(work, "report-%s.png" % variant)
                shot = run_browser(["--screenshot=" + png, "--window-size=%d,%d" % (WIDTH, HEIGHT)], page, work)
                errors = console_errors(shot.stderr)
                if errors:
                    sys.exit("console errors while drawing the report:\n" + "\n".join(errors))
                if not os.path.exists(png):
                    sys.exit("chromium wrote no screenshot")
                check_screenshot(png, variant == "unreliable")
                keep = os.environ.get("SONDREL_KEEP_SCREENSHOT")
                if keep:
                    stem, ext = os.path.splitext(keep)
                    shutil.copy(png, keep if variant == "full" else stem + "-" + variant + ext)
        print("report renders in Chromium: all three variants checked")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
