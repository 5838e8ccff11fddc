#!/usr/bin/python3
"""Writes files under 100 KB that declare as many pixels as each format allows in that size: the
worst cases of decoding memory per byte of file. With --at-limit, pictures of the largest size
the decoding memory bound (src/image/image.h, kDecodeFreePixels) admits whatever the file's size
instead, 8192 x 8192, each in as few bytes as its format allows (under 400 KB): the most memory
a small file can make each decoder take.

    bench/tiny_images.py OUT_DIR [--at-limit]
    for f in OUT_DIR/*; do /usr/bin/time -f "%M KB $f" ./vesk classify --offline "$f" >/dev/null; done

Every picture is flat (one colour), coded as tightly as its format allows.
"""
import os
import struct
import sys
import zlib

out_dir = sys.argv[1]
at_limit = "--at-limit" in sys.argv[2:]
os.makedirs(out_dir, exist_ok=True)


def blocks(w, h):
    return ((w + 7) // 8) * ((h + 7) // 8)


def segment(marker, data):
    return bytes([0xFF, marker]) + struct.pack(">H", len(data) + 2) + data


def grey_jpeg(sof, w, h, scans, huffman=True):
    """A grey JPEG of w x h; with one-code Huffman tables each block costs one bit per code."""
    out = b"\xff\xd8" + segment(0xDB, b"\x00" + b"\x01" * 64)
    out += segment(sof, bytes([8]) + struct.pack(">HH", h, w) + bytes([1, 1, 0x11, 0]))
    if huffman:
        for table in (0x00, 0x10):
            out += segment(0xC4, bytes([table, 1]) + bytes(15) + b"\x00")
    for header, size in scans:
        out += segment(0xDA, header) + bytes(size)
    return out + b"\xff\xd9"


DC_SCAN = bytes([1, 1, 0, 0, 0, 0])
AC_SCAN = bytes([1, 1, 0, 1, 63, 0])
SEQUENTIAL_SCAN = bytes([1, 1, 0, 0, 63, 0])


def flat_gif(w, h):
    """One frame of index 0, its LZW table never cleared: once full, each 12-bit code stands for
    4,091 pixels."""
    clear, end = 4, 5
    data, acc, nbits = bytearray(), 0, 0

    def emit(code, size):
        nonlocal acc, nbits
        acc |= code << nbits
        nbits += size
        while nbits >= 8:
            data.append(acc & 0xFF)
            acc >>= 8
            nbits -= 8

    size, next_code, longest, code_of, left = 3, end + 1, 1, {1: 0}, w * h
    emit(clear, size)
    while left:
        run = min(longest, left)
        emit(code_of[run], size)
        left -= run
        if next_code < 4096:
            longest += 1
            code_of[longest] = next_code
            next_code += 1
            if next_code > (1 << size) and size < 12:
                size += 1
    emit(end, size)
    if nbits:
        data.append(acc & 0xFF)
    blocks_out = b"".join(bytes([len(data[i:i + 255])]) + data[i:i + 255] for i in range(0, len(data), 255))
    out = b"GIF89a" + struct.pack("<HH", w, h) + bytes([0x81, 0, 0]) + bytes(12)
    return out + b"\x2c" + struct.pack("<HHHH", 0, 0, w, h) + b"\x00\x02" + blocks_out + b"\x00\x3b"


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def flat_png(w, h, depth, colour, row_bytes):
    raw = (b"\x00" + bytes(row_bytes)) * h
    return (b"\x89PNG\r\n\x1a\n"
            + png_chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, depth, colour, 0, 0, 0))
            + png_chunk(b"IDAT", zlib.compress(raw, 9)) + png_chunk(b"IEND", b""))


def flat_webp(w, h):
    """Lossless, five prefix codes of one symbol each: no pixel costs a bit."""
    acc, n = 0, 0

    def put(v, k):
        nonlocal acc, n
        acc |= v << n
        n += k

    put(w - 1, 14), put(h - 1, 14), put(0, 1), put(0, 3)
    put(0, 1), put(0, 1), put(0, 1)  # no transform, colour cache or meta prefix codes
    for _ in range(5):
        put(1, 1), put(0, 1), put(0, 1), put(0, 1)
    body = b"\x2f" + acc.to_bytes((n + 7) // 8 + 4, "little")
    body += b"\x00" * (len(body) % 2)
    data = b"WEBP" + b"VP8L" + struct.pack("<I", len(body)) + body
    return b"RIFF" + struct.pack("<I", len(data)) + data


def rle8_bmp(w, h, data_bytes):
    """Run-length data of end-of-line codes only (the reader allows a megapixel plus 128 pixels
    per byte of data)."""
    data = b"\x00\x00" * (data_bytes // 2 - 1) + b"\x00\x01"
    palette = b"\x00\x00\x00\x00\xff\xff\xff\x00"
    offset = 14 + 40 + len(palette)
    header = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 8, 1, len(data), 0, 0, 2, 0)
    return b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset) + header + palette + data


def flat_tiff(w, h):
    """A 1-bit page in one deflate strip."""
    strip = zlib.compress(bytes(((w + 7) // 8) * h), 9)
    entries = [(256, 4, w), (257, 4, h), (258, 3, 1), (259, 3, 8), (262, 3, 1), (273, 4, 8 + 2 + 9 * 12 + 4),
               (277, 3, 1), (278, 4, h), (279, 4, len(strip))]
    out = b"II*\x00" + struct.pack("<IH", 8, len(entries))
    for tag, kind, value in entries:
        out += struct.pack("<HHI", tag, kind, 1)
        out += struct.pack("<HH", value, 0) if kind == 3 else struct.pack("<I", value)
    return out + b"\x00" * 4 + strip


if at_limit:
    prog = seq = gif = png8 = png16 = webp = tiff = 8192
else:
    prog, seq, gif, png8, png16, webp, tiff = 7104, 5024, 14000, 5120, 5000, 14000, 14000

files = {
    "jpeg_progressive_grey.jpg": grey_jpeg(0xC2, prog, prog, [(DC_SCAN, (blocks(prog, prog) + 7) // 8)]
                                           + ([(AC_SCAN, (blocks(prog, prog) + 7) // 8)] if at_limit else [])),
    "jpeg_sequential_grey.jpg": grey_jpeg(0xC0, seq, seq, [(SEQUENTIAL_SCAN, (blocks(seq, seq) * 2 + 7) // 8)]),
    "jpeg_arithmetic.jpg": grey_jpeg(0xC9, seq if at_limit else 14000, seq if at_limit else 14000,
                                     [(SEQUENTIAL_SCAN, 16)], huffman=False),
    "jpeg_arithmetic_progressive.jpg": grey_jpeg(0xCA, prog if at_limit else 14000, prog if at_limit else 14000,
                                                 [(DC_SCAN, 16), (AC_SCAN, 16)], huffman=False),
    "gif_flat.gif": flat_gif(gif, gif),
    "png_flat_1bit.png": flat_png(png8, png8, 1, 0, (png8 + 7) // 8) if at_limit else flat_png(14000, 14000, 1, 0, 1750),
    "png_flat_rgb8.png": flat_png(png8, png8, 8, 2, png8 * 3),
    "png_flat_grey16.png": flat_png(png16, png16, 16, 0, png16 * 2),
    "webp_lossless_flat.webp": flat_webp(webp, webp),
    "bmp_rle8.bmp": rle8_bmp(3700, 3700, 98800),
    "tiff_flat_1bit.tif": flat_tiff(tiff, tiff),
}
for name, data in files.items():
    assert len(data) < (400_000 if at_limit else 100_000), name
    with open(os.path.join(out_dir, name), "wb") as f:
        f.write(data)
    print(f"{name:34} {len(data):7d} bytes")
