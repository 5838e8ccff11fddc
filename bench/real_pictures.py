#!/usr/bin/python3
"""Writes real pictures at real sizes with PIL: the set the decoding memory bound
(src/image/image.h) must admit. Three contents (a photo: smooth colour fields with sensor noise;
a window screenshot: flat panels, buttons and lines of text; a flat page: black text on white)
at screen and camera sizes, in every format PIL writes that vesk reads (JPEG baseline and
progressive at several qualities, PNG, WebP lossy and lossless, TIFF uncompressed and
compressed, GIF, BMP, PPM, TGA, DDS) and farbfeld (written here).

    bench/real_pictures.py OUT_DIR [--sizes 3840x2160,...] [--only SUBSTRING] [--jobs N]
    bench/decode_rss.sh build/test/vesk OUT_DIR 3 > rss.tsv   (undecodable or not, peak memory)

File names read CONTENT_WxH_FORMAT-VARIANT.EXT. Nothing is written that exists already. The
default sizes write 311 files, 5.6 GB (the uncompressed formats at 8000 x 6000 only).
"""
import argparse
import os
import struct
import sys
from concurrent.futures import ProcessPoolExecutor

import numpy as np
from PIL import Image, ImageDraw, ImageFont

SIZES = [(3840, 2160), (5120, 2880), (7680, 4320), (6000, 4000), (8000, 6000)]
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"


def photo(w, h, seed=1):
    """Smooth colour fields (a few blurred blobs) with per-pixel sensor noise."""
    rng = np.random.default_rng(seed)
    small = Image.fromarray(rng.integers(0, 256, (9, 12, 3), dtype=np.uint8), "RGB")
    base = np.asarray(small.resize((w, h), Image.BICUBIC), dtype=np.int16)
    noise = rng.normal(0, 6, (h, w, 1)).astype(np.int16)
    return Image.fromarray(np.clip(base + noise, 0, 255).astype(np.uint8), "RGB")


def font(size):
    try:
        return ImageFont.truetype(FONT, size)
    except OSError:
        return ImageFont.load_default()


WORDS = ("the quick brown fox jumps over lazy dog settings file edit view window help "
         "report invoice total amount account balance meeting notes project status").split()


def text_line(rng, n):
    return " ".join(WORDS[int(i)] for i in rng.integers(0, len(WORDS), n))


def screenshot(w, h, seed=2):
    """An application window: title bar, side bar, toolbar buttons, a list of text rows."""
    rng = np.random.default_rng(seed)
    s = w / 1920
    img = Image.new("RGB", (w, h), (240, 240, 242))
    d = ImageDraw.Draw(img)
    d.rectangle([0, 0, w, int(40 * s)], fill=(45, 48, 56))
    d.text((int(20 * s), int(8 * s)), "Document - Editor", font=font(int(20 * s)), fill=(230, 230, 230))
    d.rectangle([0, int(40 * s), int(300 * s), h], fill=(225, 228, 233))
    f = font(int(16 * s))
    for i in range(40):
        y = int((60 + i * 30) * s)
        d.text((int(20 * s), y), text_line(rng, 2), font=f, fill=(40, 40, 40))
    for i in range(8):
        x = int((320 + i * 110) * s)
        d.rounded_rectangle([x, int(50 * s), x + int(100 * s), int(80 * s)], radius=int(5 * s),
                            fill=(0, 120, 215), outline=(0, 90, 170))
        d.text((x + int(12 * s), int(55 * s)), WORDS[i], font=f, fill=(255, 255, 255))
    for i in range(int((h / s - 120) / 28)):
        y = int((100 + i * 28) * s)
        if i % 2:
            d.rectangle([int(300 * s), y, w, y + int(28 * s)], fill=(250, 250, 252))
        d.text((int(320 * s), y + int(4 * s)), text_line(rng, 10), font=f, fill=(20, 20, 20))
    return img


def page(w, h, seed=3):
    """A flat page: paragraphs of black text on white with margins."""
    rng = np.random.default_rng(seed)
    s = w / 2480
    img = Image.new("RGB", (w, h), (255, 255, 255))
    d = ImageDraw.Draw(img)
    f = font(max(8, int(36 * s)))
    y = int(200 * s)
    while y < h - int(200 * s):
        for _ in range(int(rng.integers(3, 9))):
            d.text((int(200 * s), y), text_line(rng, 12), font=f, fill=(0, 0, 0))
            y += int(50 * s)
        y += int(60 * s)
    return img


CONTENTS = {"photo": photo, "screenshot": screenshot, "page": page}


def farbfeld(img):
    a = np.asarray(img.convert("RGBA"), dtype=np.uint16) * 257
    head = b"farbfeld" + struct.pack(">II", img.width, img.height)
    return head + a.astype(">u2").tobytes()


def variants(kind, w, h):
    """(name, extension, writer) for every format and setting of one content. The formats that
    store every pixel uncompressed (their files are never small) are written at the largest size
    only, for their peak memory."""
    v = []

    def pil(fmt, mode=None, **kw):
        def write(img, path):
            if mode == "P":
                im = img.quantize(256, method=Image.Quantize.FASTOCTREE)
            else:
                im = img if mode is None else img.convert(mode)
            im.save(path, fmt, **kw)
        return write

    for q in (10, 50, 90):
        v.append((f"jpeg-q{q}", "jpg", pil("JPEG", quality=q)))
        v.append((f"jpeg-progressive-q{q}", "jpg", pil("JPEG", quality=q, progressive=True)))
    v.append(("jpeg-progressive-444-q95", "jpg", pil("JPEG", quality=95, subsampling=0, progressive=True)))
    # Noise deflates slowly and never small: photos at the fastest level.
    v.append(("png", "png", pil("PNG", compress_level=1 if kind == "photo" else 6)))
    v.append(("png-palette", "png", pil("PNG", mode="P")))
    if kind != "photo":
        v.append(("png-1bit", "png", pil("PNG", mode="1")))
    for q in (50, 90):
        v.append((f"webp-q{q}", "webp", pil("WEBP", quality=q)))
    # Lossless photos at the default effort take minutes each at these sizes: effort 0.
    v.append(("webp-lossless", "webp", pil("WEBP", lossless=True, method=0 if kind == "photo" else 4)))
    for c in ("tiff_lzw", "tiff_adobe_deflate", "jpeg"):
        v.append((f"tiff-{c}", "tif", pil("TIFF", compression=c)))
    if kind != "photo":
        v.append(("tiff-1bit-group4", "tif", pil("TIFF", mode="1", compression="group4")))
    v.append(("gif", "gif", pil("GIF", mode="P")))
    v.append(("bmp-palette", "bmp", pil("BMP", mode="P")))
    v.append(("tga-rle", "tga", pil("TGA", compression="tga_rle")))
    if (w, h) != max(SIZES, key=lambda s: s[0] * s[1]):
        return v
    v.append(("tiff-raw", "tif", pil("TIFF")))
    v.append(("tiff-packbits", "tif", pil("TIFF", compression="packbits")))
    v.append(("bmp", "bmp", pil("BMP")))
    v.append(("ppm", "ppm", pil("PPM")))
    v.append(("tga", "tga", pil("TGA")))
    v.append(("dds", "dds", pil("DDS")))

    def ff(img, path):
        with open(path, "wb") as f:
            f.write(farbfeld(img))
    v.append(("farbfeld", "ff", ff))
    return v


def one(args):
    out_dir, kind, w, h, only = args
    img = None
    written = []
    for name, ext, write in variants(kind, w, h):
        path = os.path.join(out_dir, f"{kind}_{w}x{h}_{name}.{ext}")
        if (only and only not in path) or os.path.exists(path):
            continue
        if img is None:
            img = CONTENTS[kind](w, h)
        tmp = path + ".part"
        write(img, tmp)
        os.replace(tmp, path)
        written.append(path)
    return written


def main():
    p = argparse.ArgumentParser()
    p.add_argument("out_dir")
    p.add_argument("--sizes", default=",".join(f"{w}x{h}" for w, h in SIZES))
    p.add_argument("--only", default="")
    p.add_argument("--jobs", type=int, default=1)
    a = p.parse_args()
    os.makedirs(a.out_dir, exist_ok=True)
    sizes = [tuple(int(x) for x in s.split("x")) for s in a.sizes.split(",")]
    work = [(a.out_dir, k, w, h, a.only) for k in CONTENTS for w, h in sizes]
    with ProcessPoolExecutor(a.jobs) as pool:
        for written in pool.map(one, work):
            for path in written:
                print(path, os.path.getsize(path), flush=True)


if __name__ == "__main__":
    sys.exit(main())
