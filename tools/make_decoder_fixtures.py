#!/usr/bin/python3
"""Writes the decoder fixtures (run by hand; the files are committed).

Under tests/data/images/, two valid files:
  cmyk_quadrants.jpg       16 x 16 CMYK with Adobe's marker (inverted inks): red, green, blue and
                           white quadrants
  gif_background.gif       a 4 x 3 screen whose background index is 3 (blue) holding a 2 x 1
                           frame at (1, 1): a red pixel and one of the transparent index

Under tests/data/images_hostile/, files one defect away from a valid 8 x 8 image.

JPEG files with Huffman tables a careless reader trusts:
  jpeg_dc_257_codes.jpg    a DC table of 257 codes: the 257th value spills past the value table
                           (stb_image 2.27 then fails an assertion while decoding the first block)
  jpeg_ac_4080_codes.jpg   an AC table of 16 x 255 codes, far past any table
  jpeg_oversubscribed.jpg  three codes of length 1 (code space has room for two)
  jpeg_undefined_table.jpg a scan using DC table 3, never defined
PNG and GIF files the other libraries refuse:
  png_bad_filter.png       a row with filter type 9
  png_short_data.png       image data that ends one row early
  gif_frame_outside.gif    a frame reaching past the logical screen, its data ending early
  gif_bad_code_size.gif    an LZW minimum code size of 12
"""
import os
import struct
import zlib

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "tests", "data", "images_hostile")
VALID = os.path.join(HERE, "..", "tests", "data", "images")


def segment(marker, body):
    return bytes([0xFF, marker]) + struct.pack(">H", len(body) + 2) + body


def jpeg(dht_tables, scan_tables=0x00, entropy=b"\x00\x3f\x7f\x7f"):
    """A baseline grey 8 x 8 JPEG with the given DHT bodies; the scan names `scan_tables`."""
    out = b"\xff\xd8"
    out += segment(0xDB, b"\x00" + bytes([1] * 64))
    out += segment(0xC0, bytes([8, 0, 8, 0, 8, 1, 1, 0x11, 0]))
    for body in dht_tables:
        out += segment(0xC4, body)
    out += segment(0xDA, bytes([1, 1, scan_tables, 0, 63, 0]))
    return out + entropy + b"\xff\xd9"


def table(cls_id, counts, values):
    return bytes([cls_id]) + bytes(counts) + bytes(values)


# An AC table of one code: end of block.
AC_EOB = table(0x10, [1] + [0] * 15, [0])
# A DC table of one code: category 0.
DC_ZERO = table(0x00, [1] + [0] * 15, [0])


def png(rows_raw, width=8, height=8):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(rows_raw)) +
            chunk(b"IEND", b""))


def lzw_codes(indices, code_size=2):
    """LZW data for `indices` with a clear code before each one, so every code keeps its width."""
    clear, end, width = 1 << code_size, (1 << code_size) + 1, code_size + 1
    acc = bits = 0
    out = bytearray()
    for code in [c for i in indices for c in (clear, i)] + [end]:
        acc |= code << bits
        bits += width
        while bits >= 8:
            out.append(acc & 255)
            acc >>= 8
            bits -= 8
    if bits:
        out.append(acc)
    return bytes(out)


def gif(frame_w, frame_h, code_size=2, data=b"\x02\x4c\x01"):
    out = b"GIF89a" + struct.pack("<HH", 8, 8) + bytes([0x81, 0, 0])
    out += bytes([0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 255, 0])  # four colours
    out += b"\x2c" + struct.pack("<HHHH", 2, 2, frame_w, frame_h) + b"\x00"
    out += bytes([code_size]) + bytes([len(data)]) + data + b"\x00\x3b"
    return out


def main():
    os.makedirs(OUT, exist_ok=True)
    files = {
        # One code of length 10 (symbol id 0), one of length 15 and 255 of length 16: 257
        # values, the last of which lands on the first code's length in stb_image's table. The
        # scan then reads ten 0 bits (that first code) followed by 1 bits.
        "jpeg_dc_257_codes.jpg": jpeg([table(0x00, [0] * 9 + [1] + [0] * 4 + [1, 255], [0] * 256 + [16]),
                                       AC_EOB]),
        "jpeg_ac_4080_codes.jpg": jpeg([DC_ZERO, table(0x10, [255] * 16, [0] * 4080)]),
        "jpeg_oversubscribed.jpg": jpeg([table(0x00, [3] + [0] * 15, [0, 1, 2]), AC_EOB]),
        "jpeg_undefined_table.jpg": jpeg([DC_ZERO, AC_EOB], scan_tables=0x30),
        "png_bad_filter.png": png(b"".join(bytes([9 if y == 3 else 0]) + bytes(8) for y in range(8))),
        "png_short_data.png": png(b"".join(bytes([0]) + bytes(8) for y in range(7))),
        "gif_frame_outside.gif": gif(8, 8),
        "gif_bad_code_size.gif": gif(2, 2, code_size=12),
    }
    for name, data in files.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)

    quadrants = Image.new("RGB", (16, 16))
    for (x, y), colour in {(0, 0): (255, 0, 0), (8, 0): (0, 255, 0), (0, 8): (0, 0, 255),
                           (8, 8): (255, 255, 255)}.items():
        quadrants.paste(colour, (x, y, x + 8, y + 8))
    quadrants.convert("CMYK").save(os.path.join(VALID, "cmyk_quadrants.jpg"), quality=100)

    background = b"GIF89a" + struct.pack("<HH", 4, 3) + bytes([0x81, 3, 0])
    background += bytes([0, 0, 0, 255, 0, 0, 9, 9, 9, 0, 0, 255])  # black, red, grey, blue
    background += b"\x21\xf9\x04\x01\x00\x00\x02\x00"  # transparent index 2
    data = lzw_codes([1, 2])
    background += b"\x2c" + struct.pack("<HHHH", 1, 1, 2, 1) + b"\x00\x02" + bytes([len(data)]) + data
    background += b"\x00\x3b"
    with open(os.path.join(VALID, "gif_background.gif"), "wb") as f:
        f.write(background)


if __name__ == "__main__":
    main()
