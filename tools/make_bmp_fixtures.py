#!/usr/bin/python3
"""Writes the BMP fixtures under tests/data/images/ (run by hand; the files are committed).

The 8 x 6 reference picture (red 30x, green 40y, blue 255 - 20x - 10y), losslessly:
  bmp_topdown24.bmp      24-bit rows stored top-down (negative height)
  bmp_v5_alpha.bmp       V5 header, 32-bit BI_BITFIELDS with an alpha mask (alpha varies)
  bmp_os2_24.bmp         OS/2 1.x core header, 24-bit
  bmp_os2_8.bmp          OS/2 1.x core header, 8-bit with a 48-entry palette of 3-byte entries
  bmp_rle8.bmp           RLE8: each row a literal run of 5 indices and 3 single-pixel runs
Palette and run-length cases whose colours the tests list:
  bmp_os2_4.bmp          OS/2 1.x, 4-bit, 4 x 2: indices 12-15 on the top row, 0-3 below; the
                         16 palette entries are (16i, 255 - 16i, 7i)
  bmp_rle4.bmp           RLE4, 6 x 3 with palette (16i, 255 - 16i, 7i): bottom row a run of 6
                         alternating 1 and 2; middle row a literal 3 4 5 then end of line; top
                         row a delta of 2 right then a run of 2 of 9 and end of bitmap
  bmp_rgb16.bmp          16-bit 5-5-5 BI_RGB, 4 x 1: channel values 0, 1, 16, 31
  bmp_os22_1.bmp         OS/2 2.x header (64 bytes: the 40-byte header and OS/2 fields, all 0),
  bmp_os22_4.bmp         4-byte palette entries (16i, 255 - 16i, 7i), 1, 4 and 8 bits, 8 x 2:
  bmp_os22_8.bmp         top row indices 0 1 0 1 ... (1-bit), 8-15 (4-bit), 200-207 (8-bit),
                         bottom row 1 0 1 0 ..., 0-7, 0-7
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "tests", "data", "images")
W, H = 8, 6


def ref(x, y):
    return (30 * x, 40 * y, 255 - 20 * x - 10 * y)


def bmp(header, palette, data):
    offset = 14 + len(header) + len(palette)
    return b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset) + header + palette + data


def info(w, h, bpp, compression, hsz=40, used=0):
    return struct.pack("<IiiHHIIiiII", hsz, w, h, 1, bpp, compression, 0, 2835, 2835, used, 0)


def core(w, h, bpp):
    return struct.pack("<IHHHH", 12, w, h, 1, bpp)


def pad(row):
    return row + bytes(-len(row) % 4)


def bgr(c):
    return bytes([c[2], c[1], c[0]])


def main():
    files = {}
    rows = [b"".join(bgr(ref(x, y)) for x in range(W)) for y in range(H)]
    files["bmp_topdown24.bmp"] = bmp(info(W, -H, 24, 0), b"", b"".join(pad(r) for r in rows))
    files["bmp_os2_24.bmp"] = bmp(core(W, H, 24), b"", b"".join(pad(r) for r in reversed(rows)))

    masks = struct.pack("<IIII", 0xFF0000, 0xFF00, 0xFF, 0xFF000000) + b"BGRs" + bytes(124 - 60)
    v5 = info(W, H, 32, 3, hsz=124) + masks
    data = b"".join(bgr(ref(x, y)) + bytes([(x * 40 + y) % 256]) for y in reversed(range(H)) for x in range(W))
    files["bmp_v5_alpha.bmp"] = bmp(v5, b"", data)

    palette = [ref(x, y) for y in range(H) for x in range(W)]
    os2_palette = b"".join(bgr(c) for c in palette)
    data = b"".join(pad(bytes(y * W + x for x in range(W))) for y in reversed(range(H)))
    files["bmp_os2_8.bmp"] = bmp(core(W, H, 8), os2_palette, data)

    win_palette = b"".join(bgr(c) + b"\0" for c in palette)
    rle = b""
    for y in reversed(range(H)):
        idx = [y * W + x for x in range(W)]
        rle += bytes([0, 5]) + bytes(idx[:5]) + b"\0"  # literal of 5, padded to 16 bits
        rle += b"".join(bytes([1, i]) for i in idx[5:])
        rle += bytes([0, 0])
    rle += bytes([0, 1])
    files["bmp_rle8.bmp"] = bmp(info(W, H, 8, 1, used=len(palette)), win_palette, rle)

    pal16 = [(16 * i, 255 - 16 * i, 7 * i) for i in range(16)]
    data = pad(bytes([0x01, 0x23])) + pad(bytes([0xCD, 0xEF]))  # bottom row first
    files["bmp_os2_4.bmp"] = bmp(core(4, 2, 4), b"".join(bgr(c) for c in pal16), data)

    rle4 = bytes([6, 0x12, 0, 0])  # bottom row: 1 2 1 2 1 2, end of line
    rle4 += bytes([0, 3, 0x34, 0x50, 0, 0])  # middle row: literal 3 4 5 (2 bytes), end of line
    rle4 += bytes([0, 2, 2, 0, 2, 0x99, 0, 1])  # top row: 2 right, run of 2 of 9, end of bitmap
    files["bmp_rle4.bmp"] = bmp(info(6, 3, 4, 2), b"".join(bgr(c) + b"\0" for c in pal16), rle4)

    data = pad(b"".join(struct.pack("<H", v << 10 | v << 5 | v) for v in (0, 1, 16, 31)))
    files["bmp_rgb16.bmp"] = bmp(info(4, 1, 16, 0), b"", data)

    def os22(bpp, colours):
        return info(8, 2, bpp, 0, hsz=64, used=colours) + bytes(24)

    def pack(indices, bpp):
        bits = "".join(format(i, f"0{bpp}b") for i in indices)
        return pad(int(bits, 2).to_bytes(len(bits) // 8, "big"))

    os22_rows = {1: ([0, 1] * 4, [1, 0] * 4), 4: (list(range(8, 16)), list(range(8))),
                 8: (list(range(200, 208)), list(range(8)))}
    for bpp, (top, bottom) in os22_rows.items():
        colours = min(256, 1 << bpp)
        pal = b"".join(bgr((16 * i % 256, (255 - 16 * i) % 256, 7 * i % 256)) + b"\0" for i in range(colours))
        files[f"bmp_os22_{bpp}.bmp"] = bmp(os22(bpp, colours), pal, pack(bottom, bpp) + pack(top, bpp))

    for name, data in files.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
