#!/usr/bin/python3
"""OCR quality and speed: vesk's two engines against the `tesseract` command on rendered images.

Renders a few images whose text is known (receipts, interface text, prose pages, light on dark,
a turned line, a photo-like noisy background), reads each with vesk's PP-OCR engine (the
published PP-OCRv4 models of .deps/ocr-models) and its Tesseract engine (through
build/bench/ocr_engines_bench), and with the `tesseract` command when it is installed
(Debian package tesseract-ocr; the column is left out otherwise). Prints one table: word
accuracy (1 - word edit distance / truth words, at least 0), character accuracy ignoring white
space and letter case, and the median time per image. vesk's times are the engine's reading
of a decoded image; the command's times are whole processes, model loading included.

Usage: /usr/bin/python3 bench/ocr_vs_tesseract.py [bench binary] [runs]
Build: cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESK_BUILD_BENCH=ON \\
           -DVESK_BUILD_TESTS=OFF && cmake --build build/bench --target ocr_engines_bench
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from PIL import Image, ImageDraw, ImageFilter, ImageFont

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SANS = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
MONO = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"
SERIF = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf"
TESSDATA = ["/usr/share/tesseract-ocr/5/tessdata", "/usr/share/tesseract-ocr/4.00/tessdata"]

PROSE = ("the quarterly report lists every office with its staff count and budget for the "
         "coming year while the appendix holds the tables of expenses by month region and "
         "project together with notes on travel and training").split()


def draw_lines(size, lines, font, px, step, fg=0, bg=255, x=20, y=16, mode="L"):
    img = Image.new(mode, size, bg)
    d = ImageDraw.Draw(img)
    f = ImageFont.truetype(font, px)
    for i, line in enumerate(lines):
        d.text((x, y + i * step), line, fill=fg, font=f)
    return img


def images():
    """(name, image, truth text) for each benchmark image."""
    out = []
    receipt = ["CORNER GROCERY", "MILK 2.49", "BREAD 3.10", "APPLES 4.75", "SUBTOTAL 10.34",
               "TAX 0.83", "TOTAL 11.17", "VISA 11.17", "THANK YOU"]
    out.append(("receipt", draw_lines((360, 420), receipt, MONO, 22, 44), "\n".join(receipt)))
    ui = ["File Edit View Help", "Save changes before closing?", "Cancel OK",
          "Recent files: report.docx budget.xlsx"]
    out.append(("screenshot", draw_lines((640, 170), ui, SANS, 14, 36, fg=20, bg=240),
                "\n".join(ui)))
    page = [" ".join(PROSE[(i * 8 + k) % len(PROSE)] for k in range(8)) for i in range(20)]
    out.append(("page", draw_lines((720, 560), page, SERIF, 18, 26), "\n".join(page)))
    small = [" ".join(PROSE[(i * 6 + k) % len(PROSE)] for k in range(6)) for i in range(8)]
    out.append(("small_text", draw_lines((420, 190), small, SANS, 11, 20), "\n".join(small)))
    dark = ["Meeting at 10:30 in room 4B", "Bring the signed contract"]
    out.append(("light_on_dark", draw_lines((520, 120), dark, SANS, 24, 44, fg=235, bg=30),
                "\n".join(dark)))
    turned = draw_lines((560, 220), ["Rotated line of text here"], SANS, 28, 0, y=90)
    out.append(("rotated_5deg", turned.rotate(5, fillcolor=255), "Rotated line of text here"))
    noisy = Image.effect_noise((560, 160), 40).convert("L").filter(ImageFilter.GaussianBlur(1))
    noisy = Image.blend(noisy, Image.new("L", noisy.size, 200), 0.5)
    ImageDraw.Draw(noisy).text((20, 50), "Summer sale ends Friday", fill=10,
                               font=ImageFont.truetype(SANS, 34))
    out.append(("noisy_photo", noisy, "Summer sale ends Friday"))
    return out


def edit_distance(a, b):
    prev = list(range(len(b) + 1))
    for i, x in enumerate(a, 1):
        cur = [i]
        for j, y in enumerate(b, 1):
            cur.append(min(prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (x != y)))
        prev = cur
    return prev[-1]


def word_accuracy(truth, text):
    t = truth.split()
    return max(0.0, 1.0 - edit_distance(t, text.split()) / len(t))


def char_accuracy(truth, text):
    t = "".join(truth.lower().split())
    return max(0.0, 1.0 - edit_distance(t, "".join(text.lower().split())) / len(t))


def unescape(s):
    out, i = [], 0
    while i < len(s):
        if s[i] == "\\" and i + 1 < len(s):
            out.append({"n": "\n", "t": "\t", "\\": "\\"}.get(s[i + 1], s[i + 1]))
            i += 2
        else:
            out.append(s[i])
            i += 1
    return "".join(out)


def main():
    binary = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build/bench/ocr_engines_bench")
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    models = os.path.join(ROOT, ".deps/ocr-models")
    tessdata = next((d for d in TESSDATA if os.path.exists(os.path.join(d, "eng.traineddata"))), None)
    if not os.access(binary, os.X_OK):
        sys.exit(f"no bench binary at {binary} (see the build line in this script's help)")
    if not os.path.exists(os.path.join(models, "ch_PP-OCRv4_det_infer.onnx")) or tessdata is None:
        sys.exit("PP-OCR models or Tesseract data missing (run scripts/setup --tests)")

    work = tempfile.mkdtemp(prefix="vesk-ocr-bench-")
    try:
        truth, paths = {}, []
        for name, img, text in images():
            path = os.path.join(work, name + ".png")
            img.save(path)
            truth[path] = text
            paths.append(path)
        keys = os.path.join(work, "keys.txt")
        with open(os.path.join(models, "ppocr_keys_v1.txt"), encoding="utf-8") as f:
            body = f.read()
        with open(keys, "w", encoding="utf-8") as f:
            f.write("<blank>\n" + body + "\n ")
        cache = os.path.join(work, "cache")
        os.makedirs(cache)
        shutil.copy(os.path.join(tessdata, "eng.traineddata"), cache)

        res = subprocess.run([binary, os.path.join(models, "ch_PP-OCRv4_det_infer.onnx"),
                              os.path.join(models, "ch_PP-OCRv4_rec_infer.onnx"), keys, cache,
                              str(runs)] + paths, capture_output=True, text=True, check=True)
        results = {}  # (engine, path) -> (ms, text)
        for line in res.stdout.splitlines():
            engine, path, ms, text = line.split("\t", 3)
            results[(engine, path)] = (float(ms), unescape(text))
        engines = ["ppocrv6-mobile@small", "tesseract-2024"]
        labels = {"ppocrv6-mobile@small": "vesk PP-OCRv4", "tesseract-2024": "vesk Tesseract"}

        if shutil.which("tesseract"):
            for path in paths:
                times, text = [], ""
                for _ in range(runs):
                    start = time.perf_counter()
                    text = subprocess.run(["tesseract", path, "-", "--tessdata-dir", tessdata],
                                          capture_output=True, text=True,
                                          env=dict(os.environ, OMP_THREAD_LIMIT="1")).stdout
                    times.append((time.perf_counter() - start) * 1000)
                results[("cli", path)] = (statistics.median(times), text)
            engines.append("cli")
            labels["cli"] = "tesseract command"
        else:
            print("(the tesseract command is not installed: its column is left out)\n")

        head = "| image | " + " | ".join(f"{labels[e]} words / chars / ms" for e in engines) + " |"
        print(head)
        print("|---" * (len(engines) + 1) + "|")
        totals = {e: [[], [], []] for e in engines}
        for path in paths:
            cells = []
            for e in engines:
                ms, text = results[(e, path)]
                w, c = word_accuracy(truth[path], text), char_accuracy(truth[path], text)
                totals[e][0].append(w)
                totals[e][1].append(c)
                totals[e][2].append(ms)
                cells.append(f"{w:.0%} / {c:.0%} / {ms:.0f}")
            print(f"| {os.path.basename(path)[:-4]} | " + " | ".join(cells) + " |")
        cells = [f"{statistics.mean(t[0]):.0%} / {statistics.mean(t[1]):.0%} / "
                 f"{statistics.median(t[2]):.0f}" for t in totals.values()]
        print("| **mean (median ms)** | " + " | ".join(cells) + " |")
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
