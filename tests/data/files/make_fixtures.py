#!/usr/bin/python3
"""Writes the file fixtures of the file-kind, ZIP and extraction tests into this folder.

Runs with the Python standard library only (zlib, bz2, struct). Every ZIP is assembled by hand so
that the tests control entry order, compression methods, Zip64 records and deliberate damage.
Run it again after changing it; the outputs are committed.
"""
import bz2
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

STORED, DEFLATE, BZIP2 = 0, 8, 12


def compress(method, data):
    if method == STORED:
        return data
    if method == DEFLATE:
        c = zlib.compressobj(9, zlib.DEFLATED, -15)
        return c.compress(data) + c.flush()
    if method == BZIP2:
        return bz2.compress(data, 9)
    raise ValueError(method)


def make_zip(entries, cd_order=None, zip64=False, prefix=b"", comment=b""):
    """entries: list of (name, data, method). cd_order: permutation for the central directory."""
    out = bytearray(prefix)
    records = []
    for name, data, method in entries:
        name = name.encode() if isinstance(name, str) else name
        comp = compress(method, data)
        crc = zlib.crc32(data) & 0xFFFFFFFF
        offset = len(out) - len(prefix)
        if zip64:
            extra = struct.pack("<HHQQ", 1, 16, len(data), len(comp))
            out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 45, 0, method, 0, 0x21, crc,
                               0xFFFFFFFF, 0xFFFFFFFF, len(name), len(extra))
        else:
            extra = b""
            out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, method, 0, 0x21, crc,
                               len(comp), len(data), len(name), 0)
        out += name + extra + comp
        records.append((name, method, crc, len(comp), len(data), offset))
    order = cd_order if cd_order is not None else range(len(records))
    cd_start = len(out) - len(prefix)
    for i in order:
        name, method, crc, csize, usize, offset = records[i]
        if zip64:
            extra = struct.pack("<HHQQQ", 1, 24, usize, csize, offset)
            out += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 45, 45, 0, method, 0, 0x21, crc,
                               0xFFFFFFFF, 0xFFFFFFFF, len(name), len(extra), 0, 0, 0, 0,
                               0xFFFFFFFF)
        else:
            extra = b""
            out += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, method, 0, 0x21, crc,
                               csize, usize, len(name), 0, 0, 0, 0, 0, offset)
        out += name + extra
    cd_size = len(out) - len(prefix) - cd_start
    count = len(records)
    if zip64:
        eocd64 = len(out) - len(prefix)
        out += struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, count, count, cd_size, cd_start)
        out += struct.pack("<IIQI", 0x07064B50, 0, eocd64, 1)
        out += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
                           len(comment))
    else:
        out += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count, cd_size, cd_start, len(comment))
    out += comment
    return bytes(out)


def write(name, data):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)


CONTENT_TYPES = b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>'
RELS = b'<?xml version="1.0" encoding="UTF-8"?><Relationships/>'


def docx():
    body = (
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
        '<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>'
        '<w:p><w:r><w:t>Quarterly report</w:t></w:r></w:p>'
        '<w:p><w:r><w:t>Reve</w:t></w:r><w:r><w:t>nue grew &amp; costs fell &lt;10%&gt;.</w:t></w:r></w:p>'
        '<w:p/>'
        '<w:p><w:r><w:t xml:space="preserve">Caf\u00e9 &amp;lt;ok&amp;gt; 2024</w:t></w:r></w:p>'
        '</w:body></w:document>').encode()
    return make_zip([
        ("[Content_Types].xml", CONTENT_TYPES, DEFLATE),
        ("_rels/.rels", RELS, DEFLATE),
        ("word/document.xml", body, DEFLATE),
        ("word/styles.xml", b"<w:styles/>", DEFLATE),
    ])


def xlsx():
    strings = ('<?xml version="1.0" encoding="UTF-8"?>\n<sst count="3" uniqueCount="3">'
               '<si><t>Invoice number</t></si><si><t>Customer</t></si><si><t>Amount due</t></si></sst>').encode()
    sheet = b'<worksheet><sheetData><row><c t="s"><v>0</v></c><c><v>98765</v></c></row></sheetData></worksheet>'
    return make_zip([
        ("[Content_Types].xml", CONTENT_TYPES, DEFLATE),
        ("xl/workbook.xml", b"<workbook><sheets><sheet name=\"S\"/></sheets></workbook>", DEFLATE),
        ("xl/worksheets/sheet1.xml", sheet, DEFLATE),
        ("xl/sharedStrings.xml", strings, DEFLATE),
    ])


def slide(text):
    return ('<p:sld><p:cSld><p:spTree><p:sp><p:txBody>'
            '<a:p><a:r><a:t>%s</a:t></a:r></a:p>'
            '</p:txBody></p:sp></p:spTree></p:cSld></p:sld>' % text).encode()


def pptx():
    # Slides are stored out of numeric order; extraction keeps the archive's order.
    return make_zip([
        ("[Content_Types].xml", CONTENT_TYPES, DEFLATE),
        ("ppt/presentation.xml", b"<p:presentation/>", DEFLATE),
        ("ppt/slides/slide10.xml", slide("Tenth slide agenda"), DEFLATE),
        ("ppt/slides/slide2.xml", slide("Second slide roadmap"), BZIP2),
        ("ppt/slides/_rels/slide2.xml.rels", RELS, DEFLATE),
        ("ppt/slides/slide1.xml", slide("First slide welcome"), STORED),
    ])


def compound_file(streams, root_clsid=b"\0" * 16):
    """A minimal version-3 compound file whose root storage holds `streams` (names, all empty).
    Each item is a name or (storage_name, [child names])."""
    sector = 512
    entries = []  # (name, type, left, right, child, clsid)

    def add(name, kind):
        entries.append([name, kind, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, b"\0" * 16])
        return len(entries) - 1

    root = add("Root Entry", 5)
    entries[root][5] = root_clsid

    def add_children(parent, items):
        ids = []
        for item in items:
            if isinstance(item, tuple):
                sid = add(item[0], 1)
                add_children(sid, item[1])
            else:
                sid = add(item, 2)
            ids.append(sid)
        # A degenerate but valid tree: each node's right sibling is the next one.
        for a, b in zip(ids, ids[1:]):
            entries[a][3] = b
        if ids:
            entries[parent][4] = ids[0]

    add_children(root, streams)
    while len(entries) % 4:
        entries.append(["", 0, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, b"\0" * 16])
    dir_sectors = len(entries) // 4

    directory = bytearray()
    for name, kind, left, right, child, clsid in entries:
        raw = name.encode("utf-16-le")
        nlen = len(raw) + 2 if name else 0
        e = raw.ljust(64, b"\0") + struct.pack("<HBBIII", nlen, kind, 1, left, right, child)
        e += clsid + b"\0" * 4 + b"\0" * 16 + struct.pack("<IQ", 0xFFFFFFFE, 0)
        assert len(e) == 128
        directory += e

    fat = [0xFFFFFFFD] + [i + 2 for i in range(dir_sectors - 1)] + [0xFFFFFFFE]
    fat += [0xFFFFFFFF] * (128 - len(fat))
    header = bytearray(b"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1" + b"\0" * 16)
    header += struct.pack("<HHHHH", 0x3E, 3, 0xFFFE, 9, 6) + b"\0" * 6
    header += struct.pack("<IIIIIIIII", 0, 1, 1, 0, 4096, 0xFFFFFFFE, 0, 0xFFFFFFFE, 0)
    header += struct.pack("<I", 0) + struct.pack("<I", 0xFFFFFFFF) * 108
    assert len(header) == sector
    return bytes(header) + struct.pack("<128I", *fat) + bytes(directory)


PDF_FONT = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"


def pdf(content, broken_xref=False):
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
        b"/Resources << /Font << /F1 5 0 R >> >> >>",
        b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
        PDF_FONT,
    ]
    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for i, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % i + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for off in offsets:
        if broken_xref:
            off = off * 7 + 13  # every offset points at the wrong place
        out += b"%010d 00000 n \n" % off
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (
        len(objects) + 1, xref + 5 if broken_xref else xref)
    return bytes(out)


TEXT_PAGE = (b"BT /F1 18 Tf 72 720 Td (Quarterly report for the board) Tj ET\n"
             b"BT /F1 12 Tf 72 690 Td (Revenue grew by 12 percent in 2024.) Tj ET")
NO_TEXT_PAGE = b"0.2 0.4 0.8 rg 72 72 468 648 re f"

HTML_PAGE = """<!DOCTYPE html>
<html lang="en">
<head>
<title>Trip notes</title>
<STYLE type="text/css">
body { font-family: serif; }
</STYLE>
<SCRIPT>
var secret = "do not show";
</SCRIPT>
</head>
<body>
<h1>Lisbon &amp; Porto</h1>
<p>Day one: the tram &gt; the bus.&nbsp;Pastries at 10.</p>


<p>Day two: rain&#39;s back.</p>
</body>
</html>
"""


def main():
    write("report.docx", docx())
    write("budget.xlsx", xlsx())
    write("deck.pptx", pptx())
    write("plain.zip", make_zip([("notes/readme.txt", b"hello zip\n", DEFLATE),
                                 ("notes/data.bin", bytes(range(256)) * 4, BZIP2),
                                 ("empty.txt", b"", STORED)]))
    # Local headers in one order, central directory in another.
    write("cd_order.zip", make_zip([("a.txt", b"first", STORED), ("b.txt", b"second", STORED),
                                    ("c.txt", b"third", DEFLATE)], cd_order=[2, 0, 1]))
    write("zip64.zip", make_zip([("big/one.txt", b"zip64 entry one\n", DEFLATE),
                                 ("big/two.txt", b"zip64 entry two\n", STORED)], zip64=True))
    write("sfx_prefix.zip", make_zip([("inside.txt", b"after a stub", DEFLATE)],
                                     prefix=b"#!/bin/sh\necho stub\nexit 0\n"))
    good = make_zip([("word/document.xml", b"<w:p>x</w:p>", STORED)])
    # The end record's directory offset points far past the end of the file.
    bad_dir = bytearray(good)
    struct.pack_into("<I", bad_dir, len(bad_dir) - 6, 0x7FFFFFF0)
    write("cd_outside.zip", bytes(bad_dir))
    # A central directory entry whose local header offset points outside the file.
    bad_entry = make_zip([("xl/workbook.xml", b"<workbook/>", STORED),
                          ("word/document.xml", b"<w:document/>", STORED)])
    bad_entry = bytearray(bad_entry)
    cd = bad_entry.rfind(b"PK\x01\x02")  # the last central record: word/document.xml
    struct.pack_into("<I", bad_entry, cd + 42, 0x00FFFFFF)
    write("entry_outside.zip", bytes(bad_entry))
    write("truncated.zip", docx()[:200])
    # A member that expands to 80 MiB of paragraphs (about 10 KB compressed).
    para = b"<w:p><w:r><w:t>All work and no play makes a dull archive.</w:t></w:r></w:p>"
    bomb_xml = para * (80 * 1024 * 1024 // len(para) + 1)
    write("bomb.docx", make_zip([("[Content_Types].xml", CONTENT_TYPES, DEFLATE),
                                 ("word/document.xml", bomb_xml, BZIP2)]))
    # A damaged selected part: its CRC does not match.
    damaged = bytearray(docx())
    at = damaged.find(b"word/document.xml") + len("word/document.xml")
    damaged[at + 5] ^= 0xFF
    write("damaged.docx", bytes(damaged))
    write("book.epub", make_zip([("mimetype", b"application/epub+zip", STORED),
                                 ("META-INF/container.xml", b"<container/>", DEFLATE)]))
    write("letter.odt", make_zip([("mimetype", b"application/vnd.oasis.opendocument.text", STORED),
                                  ("content.xml", b"<office:document-content/>", DEFLATE)]))
    write("legacy.doc", compound_file(["WordDocument", "1Table", "\x05SummaryInformation"]))
    write("legacy.xls", compound_file(["Workbook", ("ObjectPool", ["WordDocument"])]))
    write("other.cfb", compound_file(["Contents"]))
    write("text.pdf", pdf(TEXT_PAGE))
    write("scan.pdf", pdf(NO_TEXT_PAGE))
    write("broken_xref.pdf", pdf(TEXT_PAGE, broken_xref=True))
    write("page.html", HTML_PAGE.encode())


if __name__ == "__main__":
    main()
