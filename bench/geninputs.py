#!/usr/bin/python3
"""Writes the benchmark's input files into a folder.

Every input is generated here, deterministically, so a run needs nothing but this script:
Windows icons (uncompressed device-independent bitmaps with an AND mask; modern ones with
32-bit images and an RGBA PNG image), X11 bitmaps, and a colour database when the machine has
no X11 rgb.txt.

    geninputs.py OUTDIR        writes every input and prints one line per file
"""

import math
import os
import struct
import sys
import zlib

# The 16 colours of the classic PC palette, as (red, green, blue).
PC16 = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]


def palette_for(bpp):
    if bpp == 1:
        return [(0, 0, 0), (255, 255, 255)]
    if bpp == 4:
        return PC16
    # 8 bits: a 6 x 6 x 6 colour cube, then a grey ramp.
    cube = [(r * 51, g * 51, b * 51) for r in range(6) for g in range(6) for b in range(6)]
    greys = [(v, v, v) for v in range(8, 248, 6)]
    return (cube + greys + [(0, 0, 0)] * 256)[:256]


def padded(nbytes):
    return (nbytes + 3) & ~3


def ico_image(width, height, bpp, seed):
    """One image: info header, colour table, XOR bitmap, AND bitmap (rows bottom-up)."""
    colours = 1 << bpp
    pal = palette_for(bpp)
    xor_row = padded((width * bpp + 7) // 8)
    and_row = padded((width + 7) // 8)
    cx, cy, r2 = width / 2.0, height / 2.0, (min(width, height) * 0.45) ** 2
    xor = bytearray()
    andm = bytearray()
    for y in range(height - 1, -1, -1):  # the file stores the bottom row first
        row = bytearray(xor_row)
        mrow = bytearray(and_row)
        for x in range(width):
            v = ((x * 3 + y * 5 + seed * 7) ^ (x * y >> 3)) % colours
            if bpp == 8:
                row[x] = v
            elif bpp == 4:
                row[x >> 1] |= v << (4 if x % 2 == 0 else 0)
            else:
                row[x >> 3] |= (v & 1) << (7 - (x & 7))
            if (x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2 > r2:  # outside the disc: transparent
                mrow[x >> 3] |= 1 << (7 - (x & 7))
        xor += row
        andm += mrow
    header = struct.pack("<IiiHHIIiiII", 40, width, 2 * height, 1, bpp, 0,
                         len(xor) + len(andm), 0, 0, colours, 0)
    table = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in pal[:colours])
    return header + table + bytes(xor) + bytes(andm)


def ico_file(specs):
    """specs: list of (width, height, bpp). Header, directory, then the images in order."""
    images = [ico_image(w, h, bpp, i) for i, (w, h, bpp) in enumerate(specs)]
    out = bytearray(struct.pack("<HHH", 0, 1, len(specs)))
    offset = 6 + 16 * len(specs)
    for (w, h, bpp), img in zip(specs, images):
        colours = 1 << bpp
        out += struct.pack("<BBBBHHII", w & 255, h & 255, colours & 255, 0, 1, bpp,
                           len(img), offset)
        offset += len(img)
    for img in images:
        out += img
    return bytes(out)


def rgba_picture(width, height, seed):
    """A shaded disc on a transparent ground with a soft edge: what a modern icon looks like,
    with far more than 256 colours. Rows top-down, (r, g, b, a) per pixel."""
    rows = []
    cx, cy, radius = width / 2.0, height / 2.0, min(width, height) * 0.46
    for y in range(height):
        row = []
        for x in range(width):
            d = math.hypot(x + 0.5 - cx, y + 0.5 - cy) / radius
            a = max(0, min(255, int((1.0 - d) * 4 * 255)))
            r = int(128 + 120 * math.sin(x * 0.11 + seed))
            g = int(128 + 120 * math.cos(y * 0.07 + x * 0.03))
            b = int(128 + 100 * math.sin((x + y) * 0.05 + seed * 2))
            row.append((r, g, b, a))
        rows.append(row)
    return rows


def ico_image32(width, height, seed):
    """A 32-bit image with alpha (BI_RGB, blue green red alpha), AND mask from the alpha."""
    rows = rgba_picture(width, height, seed)
    and_row = padded((width + 7) // 8)
    xor = bytearray()
    andm = bytearray()
    for row in reversed(rows):
        mrow = bytearray(and_row)
        for x, (r, g, b, a) in enumerate(row):
            xor += bytes((b, g, r, a))
            if a < 128:
                mrow[x >> 3] |= 1 << (7 - (x & 7))
        andm += mrow
    header = struct.pack("<IiiHHIIiiII", 40, width, 2 * height, 1, 32, 0,
                         len(xor) + len(andm), 0, 0, 0, 0)
    return header + bytes(xor) + bytes(andm)


def png_rgba(width, height, seed):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    raw = bytearray()
    for row in rgba_picture(width, height, seed):
        raw.append(0)
        for px in row:
            raw += bytes(px)
    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def modern_ico(sizes, png_size=0):
    """32-bit images of the given sizes, then an RGBA PNG image, as current tools write."""
    images = [(s, 32, ico_image32(s, s, i)) for i, s in enumerate(sizes)]
    if png_size:
        images.append((png_size, 32, png_rgba(png_size, png_size, 9)))
    out = bytearray(struct.pack("<HHH", 0, 1, len(images)))
    offset = 6 + 16 * len(images)
    for size, bpp, img in images:
        out += struct.pack("<BBBBHHII", size & 255, size & 255, 0, 0, 1, bpp, len(img), offset)
        offset += len(img)
    for _, _, img in images:
        out += img
    return bytes(out)


HEX = ["0x%02x" % v for v in range(256)]


def xbm_file(name, width, height):
    """An X11 bitmap with twelve values per line (the lines stay far below 254 characters)."""
    row_bytes = (width + 7) // 8
    parts = ["#define %s_width %d\n#define %s_height %d\n" % (name, width, name, height),
             "static unsigned char %s_bits[] = {\n" % name]
    values = []
    for y in range(height):
        ring = (y >> 4) & 3
        base = (y * 13) & 255
        values.extend(HEX[((xb * 7 + base) ^ (ring * 0x55) ^ (xb >> 2)) & 255]
                      for xb in range(row_bytes))
    lines = [", ".join(values[i:i + 12]) for i in range(0, len(values), 12)]
    parts.append("   " + ",\n   ".join(lines) + "};\n")
    return "".join(parts).encode("ascii")


def rgb_txt():
    """A stand-in colour database with as many lines as the X11 one, for machines without it."""
    lines = ["! generated colour database\n"]
    names = ["black", "white", "red", "green", "blue", "yellow", "cyan", "magenta"]
    for i, (r, g, b) in enumerate(PC16):
        lines.append("%3d %3d %3d\t\tpc%d\n" % (r, g, b, i))
    n = 0
    while len(lines) < 754:
        r, g, b = (n * 37) % 256, (n * 91) % 256, (n * 53) % 256
        lines.append("%3d %3d %3d\t\t%s%d\n" % (r, g, b, names[n % len(names)], n))
        n += 1
    return "".join(lines).encode("ascii")


def big_rgb_txt(limit=1 << 20):
    """A colour database just under the 1 MiB that Pemra reads: pseudo-random colours, so
    that most colours an icon asks for have no exact match and need the walk through it."""
    lines, size, seed = [], 0, 1
    while True:
        seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
        line = "%d %d %d\tcolour%d\n" % (seed >> 23 & 255, seed >> 15 & 255, seed >> 7 & 255,
                                          len(lines))
        if size + len(line) > limit:
            break
        lines.append(line)
        size += len(line)
    return "".join(lines).encode("ascii")


def names_ico(count=5000):
    """One 16x16 8-bit image (256 colours) behind `count` directory entries: with -x -a each
    entry is written as an XPM file of its own, naming the same 256 colours again."""
    img = ico_image(16, 16, 8, 0)
    out = bytearray(struct.pack("<HHH", 0, 1, count))
    offset = 6 + 16 * count
    for _ in range(count):
        out += struct.pack("<BBBBHHII", 16, 16, 0, 0, 1, 8, len(img), offset)
    return bytes(out + img)


NAMES_ICONS = 5000
NUMBERED_FILES = [1, 1000]  # -x -a: the system calls of each numbered file
XBM_SERIES = [256, 512, 1024, 2048, 4096]
ICON_SERIES = [1, 3, 10, 33, 99]


def inputs():
    """Name -> bytes of every input."""
    files = {
        "icon32x4.ico": ico_file([(32, 32, 4)]),
        "icon4.ico": ico_file([(48, 48, 8), (32, 32, 8), (32, 32, 4), (16, 16, 4)]),
        "bitmap48.xbm": xbm_file("bitmap48", 48, 48),
        "icon256x10.ico": ico_file([(256, 256, 8)] * 10),
        # What a current tool writes: an RGBA PNG at 256 x 256 and 32-bit images at 16, 32, 48.
        "modern.ico": lambda: modern_ico([16, 32, 48], 256),
        # Seven images from 16 to 256 pixels a side, the largest a PNG: a full modern icon.
        "modern7.ico": lambda: modern_ico([16, 24, 32, 48, 64, 128], 256),
        # One 64 x 64 image of more than 256 colours: the quantiser's cost.
        "photo64.ico": lambda: modern_ico([64]),
        # One 256 x 256 32-bit image with alpha, to PNG and .icns output; the same picture as a
        # PNG file for png2icns, which reads only PNG.
        "true256.ico": lambda: modern_ico([256]),
        "true256.png": lambda: png_rgba(256, 256, 0),
    }
    for n in XBM_SERIES:
        files["bitmap%d.xbm" % n] = lambda n=n: xbm_file("bitmap%d" % n, n, n)
    for n in ICON_SERIES:
        files["icons%d.ico" % n] = lambda n=n: ico_file([(32, 32, 4)] * n)
    files["names%d.ico" % NAMES_ICONS] = lambda: names_ico(NAMES_ICONS)
    for n in NUMBERED_FILES:
        files["names%d.ico" % n] = lambda n=n: names_ico(n)
    files["rgb.txt"] = rgb_txt()
    files["empty-rgb.txt"] = b""
    files["big-rgb.txt"] = big_rgb_txt
    return files


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: geninputs.py OUTDIR")
    outdir = sys.argv[1]
    os.makedirs(outdir, exist_ok=True)
    for name, data in inputs().items():
        if callable(data):
            data = data()
        path = os.path.join(outdir, name)
        with open(path, "wb") as f:
            f.write(data)
        print("%-16s %9d bytes" % (name, len(data)))


if __name__ == "__main__":
    main()
