#!/usr/bin/python3
"""Writes the long inputs whose peak memory shows what one item costs past the decoders: long
texts of everyday snippets, a text dense with personal data, and documents whose text is one
very long line.

    bench/long_texts.py OUT_DIR [--sizes 1,8,64]
    /usr/bin/time -v ./vesk classify --no-ml OUT_DIR/snippets_8mb.txt >/dev/null
    /usr/bin/time -v ./vesk classify --no-ml --stdin <OUT_DIR/snippets_8mb.txt >/dev/null

Files written (sizes in MB, 10^6 bytes):
  snippets_{N}mb.txt   everyday snippets: prose, code, SQL, log lines with keys, addresses, numbers
  snippets_{N}mb.json  the same text as one resident-mode request ({"text": ...}, one line)
  phones_64mb.txt      one phone number a line
  phones_64mb.json     the same text as one resident-mode request
  emails_64mb.txt      one e-mail address a line
  ips_64mb.txt         one IPv4 address a line
  docx_one_paragraph.docx   one paragraph of 64 MB of words
  docx_paragraphs.docx      2,000 paragraphs of 100 bytes (over the extracted-text limit)
  xlsx_strings.xlsx         640,000 shared strings
  html_one_line.html        a page whose body is one line of 64 MB of words
The texts are the same on every run (a fixed seed).
"""
import json
import os
import random
import sys
import zipfile

out_dir = sys.argv[1]
sizes = [1, 8, 64]
if "--sizes" in sys.argv:
    sizes = [int(s) for s in sys.argv[sys.argv.index("--sizes") + 1].split(",")]
os.makedirs(out_dir, exist_ok=True)
MB = 1_000_000

WORDS = ("the of and to in is for on that with as was at by it from be this are have an or "
         "report meeting invoice project review budget schedule customer order delivery team "
         "update server release build draft notes office weekend morning garden travel").split()

SNIPPETS = [
    lambda r: " ".join(r.choice(WORDS) for _ in range(r.randint(8, 20))).capitalize() + ".",
    lambda r: f"def step_{r.randint(0, 999)}(x, y):\n    return x * {r.randint(2, 9)} + y  # adjust",
    lambda r: f"for (int i = 0; i < {r.randint(1, 500)}; ++i) {{ total += values[i]; }}",
    lambda r: (f"2024-0{r.randint(1, 9)}-1{r.randint(0, 9)} 12:{r.randint(10, 59)}:0{r.randint(0, 9)} "
               f"INFO worker-{r.randint(1, 40)} request_id={r.getrandbits(64):016x} "
               f"status=200 took={r.randint(1, 900)}ms"),
    lambda r: f"WARN cache miss key=user:{r.randint(1000, 99999)} session={r.getrandbits(48):012x}",
    lambda r: f"{r.randint(1, 999)} {r.choice(['Oak', 'Maple', 'Main', 'Hill'])} Street, Springfield",
    lambda r: f"Total: {r.randint(1, 9999)}.{r.randint(10, 99)} EUR, {r.randint(1, 50)} items, "
              f"ref {r.randint(100000, 999999)}",
    lambda r: f"SELECT id, total FROM orders WHERE customer = {r.randint(1, 9999)} ORDER BY id;",
    lambda r: f"Meet at {r.randint(1, 12)}:{r.randint(10, 59)} in room {r.randint(100, 450)}; "
              f"bring the {r.choice(WORDS)} {r.choice(WORDS)}.",
]


def snippets(size, seed):
    r = random.Random(seed)
    parts, n = [], 0
    while n < size:
        s = SNIPPETS[r.randrange(len(SNIPPETS))](r) + "\n"
        parts.append(s)
        n += len(s)
    return "".join(parts)[:size]


def words(size, seed):
    r = random.Random(seed)
    parts, n = [], 0
    while n < size:
        w = r.choice(WORDS)
        parts.append(w)
        n += len(w) + 1
    return " ".join(parts)[:size]


def write(name, data, mode="w"):
    with open(os.path.join(out_dir, name), mode) as f:
        f.write(data)


for mb in sizes:
    text = snippets(mb * MB, mb)
    write(f"snippets_{mb}mb.txt", text)
    write(f"snippets_{mb}mb.json", json.dumps({"text": text}) + "\n")
    del text

r = random.Random(7)
text = "".join(f"+1 (555) {r.randint(100, 999)}-{r.randint(1000, 9999)}\n" for _ in range(64 * MB // 18))
write("phones_64mb.txt", text)
write("phones_64mb.json", json.dumps({"text": text}) + "\n")
del text
r = random.Random(8)
write("emails_64mb.txt", "".join(f"{r.choice(WORDS)}.{r.randint(1, 999)}@example.com\n"
                                 for _ in range(64 * MB // 22)))
r = random.Random(9)
write("ips_64mb.txt", "".join(f"10.{r.randint(0, 255)}.{r.randint(0, 255)}.{r.randint(0, 255)}\n"
                              for _ in range(64 * MB // 14)))

DOCX_HEAD = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
             '<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">'
             '<w:body>')


def docx(name, body):
    with zipfile.ZipFile(os.path.join(out_dir, name), "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", '<?xml version="1.0"?><Types/>')
        z.writestr("word/document.xml", DOCX_HEAD + body + "</w:body></w:document>")


docx("docx_one_paragraph.docx", "<w:p><w:r><w:t>" + words(64 * MB, 1) + "</w:t></w:r></w:p>")
r = random.Random(2)
docx("docx_paragraphs.docx", "".join(
    "<w:p><w:r><w:t>" + " ".join(r.choice(WORDS) for _ in range(30))[:99] + "</w:t></w:r></w:p>"
    for _ in range(2000)))

r = random.Random(3)
with zipfile.ZipFile(os.path.join(out_dir, "xlsx_strings.xlsx"), "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("[Content_Types].xml", '<?xml version="1.0"?><Types/>')
    z.writestr("xl/workbook.xml", '<?xml version="1.0"?><workbook/>')
    z.writestr("xl/sharedStrings.xml",
               '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<sst count="640000">' +
               "".join(f"<si><t>{r.choice(WORDS)} {r.randint(0, 99999)}</t></si>" for _ in range(640000)) +
               "</sst>")

write("html_one_line.html", "<!DOCTYPE html><html><body><p>" + words(64 * MB, 4) + "</p></body></html>\n")
