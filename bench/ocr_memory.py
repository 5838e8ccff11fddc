#!/usr/bin/python3
"""Peak memory and time of OCR per process: the program and its Tesseract reader, for small files
of large pictures and for real pictures whose text must still read.

Renders, in a temporary folder: a one-bit 4096 x 4096 PNG of text lines (about 23 KB), a flat
grey 4720 x 4720 arithmetic-coded JPEG of about 125 bytes (only when `cjpeg` from Debian's
libjpeg-turbo-progs is installed), a window screenshot of a 5K screen (5120 x 2880, interface
text at twice the usual size) and an A4 page scanned at 300 dpi (2480 x 3508, 11 pt serif text).
Then runs `vesk classify --offline --speed fast FILE` for each with Tesseract's files in a model
cache of its own, sampling the peak resident memory (VmHWM) of the program and of each reader
process it starts every 10 ms; /usr/bin/time -v would show only the largest process it waits for,
and the reader is not waited for when the program ends. Prints per file: size, wall time, the
program's and the reader's peak in MB, and what OCR gave (the length and a hash of the text, to
compare two builds, or the OCR error).

Usage: /usr/bin/python3 bench/ocr_memory.py [vesk binary] [image...]
"""
import hashlib
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import threading
import time

from PIL import Image, ImageDraw, ImageFont

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FONTS = "/usr/share/fonts/truetype/dejavu/"
TESSDATA = "/usr/share/tesseract-ocr/5/tessdata"
WORDS = ("invoice project meeting budget report schedule customer account payment review draft "
         "final update status release notes summary quarterly analysis").split()


def render(folder):
    paths = []
    page = Image.new("1", (4096, 4096), 1)
    draw = ImageDraw.Draw(page)
    mono = ImageFont.truetype(FONTS + "DejaVuSansMono.ttf", 14)
    line = ("the quick brown fox jumps over the lazy dog 0123456789 " * 9)[:480]
    for y in range(0, 4096, 18):
        draw.text((4, y), line, fill=0, font=mono)
    paths.append(os.path.join(folder, "lines_4096.png"))
    page.save(paths[-1], optimize=True)

    if shutil.which("cjpeg"):
        flat = os.path.join(folder, "flat.pgm")
        Image.new("L", (4720, 4720), 128).save(flat)
        paths.append(os.path.join(folder, "grey_4720_arithmetic.jpg"))
        with open(paths[-1], "wb") as out:
            subprocess.run(["cjpeg", "-arithmetic", "-grayscale", "-quality", "50", flat],
                           stdout=out, check=True)
        os.remove(flat)

    rng = random.Random(1)
    shot = Image.new("RGB", (5120, 2880), (246, 246, 248))
    draw = ImageDraw.Draw(shot)
    draw.rectangle([0, 0, 5120, 88], fill=(52, 58, 70))
    draw.text((40, 26), "Documents - Project Archive - Files",
              font=ImageFont.truetype(FONTS + "DejaVuSans.ttf", 30), fill=(240, 240, 240))
    draw.rectangle([0, 88, 900, 2880], fill=(232, 234, 238))
    side = ImageFont.truetype(FONTS + "DejaVuSans.ttf", 28)
    for i in range(40):
        draw.text((40, 120 + i * 66), f"{rng.choice(WORDS).capitalize()} {rng.choice(WORDS)} "
                  f"{2020 + i % 6}", font=side, fill=(30, 30, 30))
    body = ImageFont.truetype(FONTS + "DejaVuSans.ttf", 26)
    for y in range(130, 2800, 52):
        draw.text((960, y), " ".join(rng.choice(WORDS) for _ in range(rng.randint(6, 14))),
                  font=body, fill=(20, 20, 20))
    paths.append(os.path.join(folder, "window_5k.png"))
    shot.save(paths[-1])

    scan = Image.new("L", (2480, 3508), 255)
    draw = ImageDraw.Draw(scan)
    serif = ImageFont.truetype(FONTS + "DejaVuSerif.ttf", 44)
    for y in range(300, 3200, 66):
        draw.text((250, y), " ".join(rng.choice(WORDS) for _ in range(rng.randint(7, 9))),
                  font=serif, fill=0)
    paths.append(os.path.join(folder, "a4_300dpi.png"))
    scan.save(paths[-1])
    return paths


def peak_kb(pid):
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def children(pid):
    found = set()
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/children") as listed:
                found.update(int(p) for p in listed.read().split())
    except OSError:
        pass
    return found


def measure(vesk, home, path):
    env = dict(os.environ, KELVO_VESK_HOME=home)
    start = time.perf_counter()
    proc = subprocess.Popen([vesk, "classify", "--offline", "--speed", "fast", path], env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    peaks = {"program": 0, "reader": 0}
    done = threading.Event()

    def sample():
        readers = {}
        while not done.is_set():
            peaks["program"] = max(peaks["program"], peak_kb(proc.pid))
            for child in children(proc.pid):
                readers[child] = max(readers.get(child, 0), peak_kb(child))
            peaks["reader"] = max(readers.values(), default=0)
            time.sleep(0.01)

    sampler = threading.Thread(target=sample)
    sampler.start()
    out, _ = proc.communicate()
    wall = time.perf_counter() - start
    done.set()
    sampler.join()
    record = json.loads(out) if out.strip() else {}
    errors = [p["signal"][len("ocr_error:"):] for p in record.get("provenance", [])
              if p["signal"].startswith("ocr_error:")]
    text = record.get("extracted_text", "")
    outcome = errors[0] if errors else \
        f"{len(text)} B of text, sha256 {hashlib.sha256(text.encode()).hexdigest()[:12]}"
    return wall, peaks["program"] // 1024, peaks["reader"] // 1024, outcome


def main():
    vesk = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build/release/vesk")
    with tempfile.TemporaryDirectory(prefix="vesk-ocr-memory-") as work:
        home = os.path.join(work, "home")
        models = os.path.join(home, "models")
        os.makedirs(models)
        for name in ("eng.traineddata", "osd.traineddata"):
            shutil.copy(os.path.join(TESSDATA, name), models)
        paths = sys.argv[2:] or render(work)
        print(f"{'file':<28} {'bytes':>9} {'wall s':>7} {'program MB':>10} {'reader MB':>9}  OCR")
        for path in paths:
            wall, program, reader, outcome = measure(vesk, home, path)
            print(f"{os.path.basename(path):<28} {os.path.getsize(path):>9} {wall:>7.2f} "
                  f"{program:>10} {reader:>9}  {outcome}")


if __name__ == "__main__":
    main()
