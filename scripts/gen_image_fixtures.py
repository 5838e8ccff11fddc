#!/usr/bin/python3
"""Writes the small image files the image tests read, into tests/data/images/.

Run with Debian's Python and python3-pil: /usr/bin/python3 scripts/gen_image_fixtures.py
Formats Pillow cannot write (QOI, farbfeld, HDR, OpenEXR, DDS, ASCII PNM, PAM) are encoded here by
hand. Every file is deterministic; the tests know the pixel content described below.
"""
import io
import os
import struct
import sys
import zlib

from PIL import Image, TiffImagePlugin

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "data", "images")

# The reference picture: 8 × 6 pixels, pixel (x, y) = (30x, 40y, 255 - 20x - 10y).
W, H = 8, 6


def ref_pixel(x, y):
    return (30 * x, 40 * y, 255 - 20 * x - 10 * y)


def ref_image(mode="RGB"):
    img = Image.new("RGB", (W, H))
    for y in range(H):
        for x in range(W):
            img.putpixel((x, y), ref_pixel(x, y))
    return img.convert(mode) if mode != "RGB" else img


def ref_rgba():
    img = ref_image().convert("RGBA")
    # One fully transparent pixel that keeps its colour, one half transparent.
    r, g, b = ref_pixel(0, 0)
    img.putpixel((0, 0), (r, g, b, 0))
    r, g, b = ref_pixel(1, 0)
    img.putpixel((1, 0), (r, g, b, 128))
    return img


def save(name, data):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)


def pil_bytes(img, fmt, **kw):
    buf = io.BytesIO()
    img.save(buf, fmt, **kw)
    return buf.getvalue()


def camera_exif():
    exif = Image.Exif()
    exif[0x010F] = "Canon"
    exif[0x0110] = "Canon EOS 5D"
    exif[0x0131] = "fixture generator"
    exif[0x8769] = {0x9003: "2024:05:01 10:00:00", 0x829D: TiffImagePlugin.IFDRational(28, 10)}
    return exif.tobytes()


def software_exif():
    exif = Image.Exif()
    exif[0x0131] = "screenshot tool"
    return exif.tobytes()


def noise_photo(w, h, seed=1):
    # A smooth but textured picture so JPEG keeps a realistic size.
    img = Image.new("RGB", (w, h))
    px = img.load()
    s = seed
    for y in range(h):
        for x in range(w):
            s = (s * 1103515245 + 12345) & 0x7FFFFFFF
            n = (s >> 16) & 31
            px[x, y] = ((x * 255 // w + n) & 255, (y * 255 // h + n) & 255, (128 + n) & 255)
    return img


# --- formats written by hand -------------------------------------------------------------------

def qoi_encode(img):
    """A straightforward QOI encoder using every chunk kind."""
    w, h = img.size
    rgba = img.convert("RGBA")
    channels = 4 if img.mode == "RGBA" else 3
    out = bytearray(b"qoif" + struct.pack(">IIBB", w, h, channels, 0))
    index = [(0, 0, 0, 0)] * 64
    prev = (0, 0, 0, 255)
    run = 0
    pixels = list(rgba.getdata())
    for i, px in enumerate(pixels):
        if px == prev:
            run += 1
            if run == 62 or i == len(pixels) - 1:
                out.append(0xC0 | (run - 1))
                run = 0
            continue
        if run:
            out.append(0xC0 | (run - 1))
            run = 0
        h_ = (px[0] * 3 + px[1] * 5 + px[2] * 7 + px[3] * 11) % 64
        if index[h_] == px:
            out.append(h_)
        else:
            index[h_] = px
            if px[3] == prev[3]:
                dr = (px[0] - prev[0] + 128) % 256 - 128
                dg = (px[1] - prev[1] + 128) % 256 - 128
                db = (px[2] - prev[2] + 128) % 256 - 128
                dr_dg, db_dg = dr - dg, db - dg
                if -2 <= dr <= 1 and -2 <= dg <= 1 and -2 <= db <= 1:
                    out.append(0x40 | (dr + 2) << 4 | (dg + 2) << 2 | (db + 2))
                elif -32 <= dg <= 31 and -8 <= dr_dg <= 7 and -8 <= db_dg <= 7:
                    out += bytes([0x80 | (dg + 32), (dr_dg + 8) << 4 | (db_dg + 8)])
                else:
                    out += bytes([0xFE, px[0], px[1], px[2]])
            else:
                out += bytes([0xFF, *px])
        prev = px
    out += b"\0" * 7 + b"\1"
    return bytes(out)


def farbfeld_encode(img):
    w, h = img.size
    out = bytearray(b"farbfeld" + struct.pack(">II", w, h))
    for r, g, b, a in img.convert("RGBA").getdata():
        out += struct.pack(">HHHH", r * 257, g * 257, b * 257, a * 257)
    return bytes(out)


def hdr_encode(pixels, w, h, rle):
    """pixels: rows of (r, g, b, e) RGBE quadruples."""
    out = bytearray(b"#?RADIANCE\n# fixture\nFORMAT=32-bit_rle_rgbe\n\n")
    out += b"-Y %d +X %d\n" % (h, w)
    for row in pixels:
        if not rle:
            for q in row:
                out += bytes(q)
            continue
        out += bytes([2, 2, w >> 8, w & 255])
        for c in range(4):
            vals = [q[c] for q in row]
            i = 0
            while i < w:
                j = i
                while j < w and vals[j] == vals[i] and j - i < 127:
                    j += 1
                if j - i >= 3:
                    out += bytes([128 + j - i, vals[i]])
                    i = j
                else:
                    n = min(w - i, 128)
                    out += bytes([n] + vals[i:i + n])
                    i += n
    return bytes(out)


def rgbe(r, g, b):
    """Float triple to RGBE the way the Radiance library does it."""
    import math
    v = max(r, g, b)
    if v < 1e-32:
        return (0, 0, 0, 0)
    m, e = math.frexp(v)
    scale = m * 256.0 / v
    return (int(r * scale), int(g * scale), int(b * scale), e + 128)


def exr_encode(w, h, pixel):
    """Uncompressed scanline OpenEXR with HALF channels B, G, R (alphabetical order)."""
    def attr(name, typ, data):
        return name.encode() + b"\0" + typ.encode() + b"\0" + struct.pack("<i", len(data)) + data
    chlist = b""
    for ch in (b"B", b"G", b"R"):
        chlist += ch + b"\0" + struct.pack("<iB3xii", 1, 0, 1, 1)
    chlist += b"\0"
    header = b"\x76\x2f\x31\x01" + struct.pack("<i", 2)
    header += attr("channels", "chlist", chlist)
    header += attr("compression", "compression", b"\0")
    header += attr("dataWindow", "box2i", struct.pack("<iiii", 0, 0, w - 1, h - 1))
    header += attr("displayWindow", "box2i", struct.pack("<iiii", 0, 0, w - 1, h - 1))
    header += attr("lineOrder", "lineOrder", b"\0")
    header += attr("pixelAspectRatio", "float", struct.pack("<f", 1.0))
    header += attr("screenWindowCenter", "v2f", struct.pack("<ff", 0.0, 0.0))
    header += attr("screenWindowWidth", "float", struct.pack("<f", 1.0))
    header += b"\0"
    table_at = len(header)
    chunks = []
    for y in range(h):
        data = b""
        for c in (2, 1, 0):  # B, G, R
            for x in range(w):
                data += struct.pack("<e", pixel(x, y)[c])
        chunks.append(struct.pack("<ii", y, len(data)) + data)
    offsets = []
    pos = table_at + 8 * h
    for c in chunks:
        offsets.append(pos)
        pos += len(c)
    return header + b"".join(struct.pack("<Q", o) for o in offsets) + b"".join(chunks)


def dds_header(w, h, pf_flags, fourcc=b"\0\0\0\0", bits=0, masks=(0, 0, 0, 0), linear=0):
    hdr = struct.pack("<4sIIIIIII", b"DDS ", 124, 0x1007, h, w, linear, 0, 0)
    hdr += b"\0" * 44
    hdr += struct.pack("<II4sIIIII", 32, pf_flags, fourcc, bits, *masks)
    hdr += struct.pack("<IIIII", 0x1000, 0, 0, 0, 0)
    assert len(hdr) == 128
    return hdr


def rgb565(r, g, b):
    return (r >> 3) << 11 | (g >> 2) << 5 | (b >> 3)


def bc1_block(c0, c1, indices):
    """indices: 16 two-bit values, row by row."""
    bits = 0
    for i, v in enumerate(indices):
        bits |= v << (2 * i)
    return struct.pack("<HHI", c0, c1, bits)


def ico_file(entries):
    """entries: list of (width, height, bpp, payload bytes)."""
    out = bytearray(struct.pack("<HHH", 0, 1, len(entries)))
    offset = 6 + 16 * len(entries)
    blobs = b""
    for w, h, bpp, data in entries:
        out += struct.pack("<BBBBHHII", w % 256, h % 256, 0, 0, 1, bpp, len(data), offset + len(blobs))
        blobs += data
    return bytes(out) + blobs


def dib_32(img):
    """A 32-bit BMP info header, bottom-up BGRA rows and an AND mask, as ICO stores them."""
    w, h = img.size
    rows = b""
    rgba = img.convert("RGBA")
    for y in reversed(range(h)):
        for x in range(w):
            r, g, b, a = rgba.getpixel((x, y))
            rows += bytes([b, g, r, a])
    mask_row = ((w + 31) // 32) * 4
    header = struct.pack("<IiiHHIIiiII", 40, w, 2 * h, 1, 32, 0, len(rows), 0, 0, 0, 0)
    return header + rows + b"\0" * (mask_row * h)


def main():
    os.makedirs(OUT, exist_ok=True)
    ref = ref_image()

    # PNG
    save("ref.png", pil_bytes(ref, "PNG"))
    save("ref_rgba.png", pil_bytes(ref_rgba(), "PNG"))
    save("ref_palette.png", pil_bytes(ref.quantize(64), "PNG"))
    grey16 = Image.new("I;16", (4, 2))
    for i, v in enumerate([0, 1000, 32768, 65535, 257, 128, 129, 65280]):
        grey16.putpixel((i % 4, i // 4), v)
    save("grey16.png", pil_bytes(grey16, "PNG"))
    shot = Image.new("RGB", (1920, 1080), (240, 240, 240))
    for y in range(0, 1080, 40):
        for x in range(0, 1920):
            shot.putpixel((x, y), (60, 60, 200))
    save("screenshot_1920x1080.png", pil_bytes(shot, "PNG", optimize=True))
    save("camera_exif.png", pil_bytes(ref, "PNG", exif=camera_exif()))
    save("software_exif.png", pil_bytes(ref, "PNG", exif=software_exif()))

    # JPEG
    photo = noise_photo(64, 48)
    save("photo_camera_exif.jpg", pil_bytes(photo, "JPEG", quality=90, exif=camera_exif()))
    save("photo_plain.jpg", pil_bytes(photo, "JPEG", quality=90))
    save("photo_progressive.jpg", pil_bytes(photo, "JPEG", quality=90, progressive=True))
    save("grey.jpg", pil_bytes(photo.convert("L"), "JPEG", quality=90))

    # GIF: an animation whose first frame is the reference picture.
    second = Image.new("RGB", (W, H), (255, 0, 0))
    save("anim.gif", pil_bytes(ref, "GIF", save_all=True, append_images=[second], duration=100, loop=0))

    # WebP
    save("lossless.webp", pil_bytes(ref, "WEBP", lossless=True))
    save("lossless_alpha.webp", pil_bytes(ref_rgba(), "WEBP", lossless=True, exact=True))
    save("lossy.webp", pil_bytes(photo, "WEBP", quality=80))
    save("camera_exif.webp", pil_bytes(photo, "WEBP", quality=80, exif=camera_exif()))
    save("anim.webp", pil_bytes(ref, "WEBP", lossless=True, save_all=True, append_images=[second],
                                duration=100))

    # TIFF
    save("ref.tif", pil_bytes(ref, "TIFF"))
    save("ref_lzw.tif", pil_bytes(ref, "TIFF", compression="tiff_lzw"))
    save("ref_palette.tif", pil_bytes(ref.quantize(64), "TIFF"))
    save("ref_rgba.tif", pil_bytes(ref_rgba(), "TIFF"))
    save("grey16.tif", pil_bytes(grey16, "TIFF"))
    info = TiffImagePlugin.ImageFileDirectory_v2()
    info[271] = "Nikon"
    save("camera_make.tif", pil_bytes(ref, "TIFF", tiffinfo=info))

    # BMP, TGA
    save("ref.bmp", pil_bytes(ref, "BMP"))
    save("ref_palette.bmp", pil_bytes(ref.quantize(64), "BMP"))
    save("ref.tga", pil_bytes(ref, "TGA"))
    save("ref_rle.tga", pil_bytes(ref, "TGA", compression="tga_rle"))

    # ICO: a 4 × 3 BMP entry and the reference picture as a PNG entry; the PNG one is larger.
    small = Image.new("RGB", (4, 3), (9, 9, 9))
    save("two_entries.ico", ico_file([(4, 3, 32, dib_32(small)), (W, H, 32, pil_bytes(ref, "PNG"))]))
    # Only BMP entries: the larger (the reference picture) is chosen.
    save("bmp_entries.ico", ico_file([(W, H, 32, dib_32(ref_rgba())), (4, 3, 32, dib_32(small))]))

    # PNM, every kind. P1/P4: a 3 × 2 checkerboard (1 = black).
    save("p1.pbm", b"P1\n# comment\n3 2\n1 0 1\n010\n")
    save("p4.pbm", b"P4\n3 2\n" + bytes([0b10100000, 0b01000000]))
    save("p2.pgm", b"P2\n2 2\n15\n0 5\n10 15\n")
    save("p5.pgm", b"P5\n2 2\n255\n" + bytes([0, 64, 128, 255]))
    save("p3.ppm", b"P3\n2 1\n255\n255 0 0   0 0 255\n")
    save("ref.ppm", pil_bytes(ref, "PPM"))
    save("p6_16bit.ppm", b"P6\n1 1\n65535\n" + struct.pack(">HHH", 65535, 32768, 0))
    pam = b"P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n"
    save("rgba.pam", pam + bytes([10, 20, 30, 0, 40, 50, 60, 255]))

    # DDS
    raw = b"".join(bytes([b, g, r, 255]) for (r, g, b) in ref.getdata())
    save("ref_bgra.dds", dds_header(W, H, 0x41, bits=32,
                                    masks=(0xFF0000, 0xFF00, 0xFF, 0xFF000000)) + raw)
    # BC1: two 4 × 4 blocks side by side (8 × 4). Left: pure red / pure blue halves.
    red, blue = rgb565(255, 0, 0), rgb565(0, 0, 255)
    left = bc1_block(red, blue, [0, 0, 1, 1] * 4)
    right = bc1_block(blue, red, [2, 2, 3, 3] * 4)  # c0 < c1: BC1's three-colour mode
    save("bc1.dds", dds_header(8, 4, 0x4, b"DXT1") + left + right)
    # BC3: the same colours, each block preceded by an 8-byte alpha block.
    alpha = bytes([255, 0]) + b"\0" * 6
    save("bc3.dds", dds_header(8, 4, 0x4, b"DXT5") + alpha + left + alpha + right)

    # Radiance HDR: values 0, 0.5, 1 and 4 (clamped), flat and run-length.
    vals = [rgbe(0, 0, 0), rgbe(0.5, 0.5, 0.5), rgbe(1, 1, 1), rgbe(4, 4, 4)]
    save("flat.hdr", hdr_encode([vals], 4, 1, rle=False))
    row = [rgbe(0.25, 0.5, 1.0)] * 10 + [rgbe(2.0, 0.0, 0.0)] * 6
    save("rle.hdr", hdr_encode([row, row], 16, 2, rle=True))

    # OpenEXR: linear values with out-of-range ones.
    def exr_px(x, y):
        return [(0.0, 0.25, 0.5), (1.0, 2.0, -1.0)][x % 2] if y == 0 else (0.5, 0.5, 0.5)
    save("small.exr", exr_encode(4, 2, exr_px))

    # farbfeld, QOI
    save("ref.ff", farbfeld_encode(ref_rgba()))
    save("ref.qoi", qoi_encode(ref))
    save("ref_rgba.qoi", qoi_encode(ref_rgba()))
    save("photo.qoi", qoi_encode(noise_photo(16, 16)))


if __name__ == "__main__":
    sys.exit(main())
