#!/usr/bin/python3
"""Renders the small text images the OCR engine tests read (run with Debian's python3-pil)."""
from PIL import Image, ImageDraw, ImageFont

FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"


def render(path, rows, size, fg, bg, font_px, step):
    """Each row is a list of (x, text) placed on one baseline, rows `step` pixels apart."""
    img = Image.new("L", size, bg)
    draw = ImageDraw.Draw(img)
    font = ImageFont.truetype(FONT, font_px)
    for i, row in enumerate(rows):
        for x, text in row:
            draw.text((x, 20 + i * step), text, fill=fg, font=font)
    img.save(path, optimize=True)


# A short receipt, dark on light: labels on the left, amounts in a column on the right. The
# last character of a line is read poorly at the engine's narrow side padding, so labels end in
# a colon.
render("receipt.png", [[(20, "GROCERY")], [(20, "TAX:"), (300, "0.45")],
                       [(20, "CASH:"), (300, "5.00")]], (420, 170), 0, 255, 28, 48)
# Light text on a dark background.
render("dark.png", [[(20, "Hello:")]], (200, 80), 235, 30, 32, 0)


def render_screenshot(path):
    """Small interface text (13 pixels) on a light grey window."""
    img = Image.new("RGB", (800, 200), (240, 240, 240))
    draw = ImageDraw.Draw(img)
    font = ImageFont.truetype(FONT, 13)
    for i, text in enumerate(["File   Edit   View   Help", "Save changes before closing?",
                              "Cancel      OK"]):
        draw.text((20, 20 + i * 30), text, fill=(20, 20, 20), font=font)
    img.save(path, optimize=True)


def render_rotated(path):
    """One line turned by 8 degrees."""
    img = Image.new("L", (500, 200), 255)
    draw = ImageDraw.Draw(img)
    draw.text((30, 80), "Rotated line of text:", fill=0, font=ImageFont.truetype(FONT, 28))
    img.rotate(8, fillcolor=255).save(path, optimize=True)


render_screenshot("screenshot.png")
render_rotated("rotated.png")


def render_page(path):
    """A page of plain prose: many words covering much of a small image."""
    words = ("the quarterly report lists every office with its staff count and budget "
             "for the coming year while the appendix holds the tables of expenses by "
             "month region and project together with notes on travel and training").split()
    img = Image.new("L", (480, 300), 255)
    draw = ImageDraw.Draw(img)
    font = ImageFont.truetype(FONT, 15)
    for i in range(12):
        line = " ".join(words[(i * 7 + k) % len(words)] for k in range(7))
        draw.text((16, 12 + i * 23), line, fill=0, font=font)
    img.save(path, optimize=True)


def render_key(path):
    """A credential in a monospaced font: the documentation example of an access key id."""
    img = Image.new("L", (520, 70), 255)
    draw = ImageDraw.Draw(img)
    font = ImageFont.truetype("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", 24)
    draw.text((16, 20), "aws AKIAIOSFODNN7EXAMPLE", fill=0, font=font)
    img.save(path, optimize=True)


render_page("page.png")
render_key("key.png")
# Two letters only: too little to count as text.
render("no.png", [[(30, "No.")]], (240, 100), 0, 255, 40, 0)
# A bare six-digit code, whose text vote is scaled by the weight of the text's source.
render("code.png", [[(30, "483920")]], (260, 100), 0, 255, 40, 0)


def render_lines(path):
    """A one-bit page of 4096 x 4096 pixels filled with lines of small monospaced text: a 23 KB
    file whose reading needs more memory than Tesseract's reader is given."""
    img = Image.new("1", (4096, 4096), 1)
    draw = ImageDraw.Draw(img)
    font = ImageFont.truetype("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", 14)
    line = ("the quick brown fox jumps over the lazy dog 0123456789 " * 9)[:480]
    for y in range(0, 4096, 18):
        draw.text((4, y), line, fill=0, font=font)
    img.save(path, optimize=True)


render_lines("lines_4096.png")
