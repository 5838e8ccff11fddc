#!/usr/bin/python3
"""Writes the evaluation corpus: clipboard texts, a few documents, archives and images, and
manifest.json listing every item with its expected answer.

Run from anywhere with Debian's /usr/bin/python3 (Pillow is needed for the images); the output is
deterministic, so re-running it leaves the committed files unchanged. Every credential below is a
made-up value in the shape its provider uses; none of them works anywhere.
"""
import base64
import io
import json
import os
import random
import string
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
rng = random.Random(20260314)


def token(n, alphabet=string.ascii_letters + string.digits):
    return "".join(rng.choice(alphabet) for _ in range(n))


def b64url(obj):
    raw = json.dumps(obj, separators=(",", ":")).encode()
    return base64.urlsafe_b64encode(raw).rstrip(b"=").decode()


ITEMS = []


def add(path, kind, primary, content=None, any_of=(), labels=(), tags=(), note=""):
    if content is not None:
        full = os.path.join(HERE, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        data = content.encode("utf-8") if isinstance(content, str) else content
        with open(full, "wb") as f:
            f.write(data)
    gold = {"primary": primary}
    if any_of:
        gold["any_of"] = list(any_of)
    if labels:
        gold["labels"] = list(labels)
    if tags:
        gold["kelvo_tags"] = list(tags)
    item = {"path": path, "kind": kind, "gold": gold}
    if note:
        item["note"] = note
    ITEMS.append(item)


# --- credentials ---------------------------------------------------------------------------
add("text/api_key/aws-credentials.txt", "string", "api_key",
    "[default]\naws_access_key_id = AKIA" + token(16, string.ascii_uppercase + "234567") +
    "\naws_secret_access_key = " + token(40, string.ascii_letters + string.digits + "/+") +
    "\nregion = eu-west-1\n",
    tags=["secret"], note="~/.aws/credentials pasted into a chat")
add("text/api_key/github-pat.txt", "string", "api_key", "ghp_" + token(36), tags=["secret"])
add("text/api_key/stripe-env.txt", "string", "api_key",
    "STRIPE_SECRET_KEY=sk_live_51" + token(22) + token(30) + "\n", tags=["secret"])
add("text/api_key/openai-curl.txt", "string", "api_key",
    'curl https://api.openai.com/v1/models \\\n  -H "Authorization: Bearer sk-proj-' +
    token(48, string.ascii_letters + string.digits + "_-") + '"',
    any_of=["code"], tags=["secret"], note="a command with an inline bearer key")
add("text/api_key/slack-bot-token.txt", "string", "api_key",
    "xoxb-" + token(11, string.digits) + "-" + token(13, string.digits) + "-" + token(24),
    tags=["secret"])
add("text/api_key/dotenv-passwords.txt", "file", "api_key",
    "NODE_ENV=production\nDATABASE_URL=postgres://billing:Tr0ub4dor-3x@db-prod-2.internal:5432/billing\n"
    "REDIS_PASSWORD=" + token(20) + "\nSESSION_TTL=3600\n",
    any_of=["secret_other", "structured_data"], tags=["secret"], note="a .env file")
add("text/secret_other/jwt.txt", "string", "secret_other",
    b64url({"alg": "HS256", "typ": "JWT"}) + "." +
    b64url({"sub": "user_8f2a41", "email": "m.keller@example.org", "role": "admin",
            "iat": 1773475200, "exp": 1773478800}) + "." + token(43, string.ascii_letters + string.digits + "_-"),
    tags=["secret"], note="an access token copied from the browser's dev tools")
pem_body = base64.b64encode(bytes(rng.randrange(256) for _ in range(1190))).decode()
add("text/secret_other/deploy-key.pem", "file", "secret_other",
    "-----BEGIN RSA PRIVATE KEY-----\n" +
    "\n".join(pem_body[i:i + 64] for i in range(0, len(pem_body), 64)) +
    "\n-----END RSA PRIVATE KEY-----\n",
    tags=["secret"])
add("text/secret_other/session-secret.txt", "string", "secret_other",
    token(44, string.ascii_letters + string.digits + "+/"),
    any_of=["api_key"], tags=["secret"], note="a bare random secret")

# --- web addresses, parcels, codes ----------------------------------------------------------
add("text/url/github-issue.txt", "string", "url",
    "https://github.com/rust-lang/rust/issues/112394", tags=["url"])
add("text/url/amazon-share.txt", "string", "url",
    "https://www.amazon.com/dp/B0BSHF7WHW?ref_=cm_sw_r_cp_ud_dp_7XK2QH1P3M&th=1", tags=["url"])
add("text/url/docs-sheet.txt", "string", "url",
    "https://docs.google.com/spreadsheets/d/1Kq8vX2mT9zR4wLp0aB3cN7yJ5hF6gD1sE/edit#gid=1820394",
    tags=["url"])
add("text/url/maps-padded.txt", "string", "url",
    "  https://maps.app.goo.gl/7Qk3vT9fR2mXa8Bn6  \n", tags=["url"],
    note="copied with surrounding blanks")
add("text/tracking_number/ups.txt", "string", "tracking_number", "1Z 8V7 49E 03 4471 2285",
    tags=["tracking"])
add("text/tracking_number/ups-compact.txt", "string", "tracking_number", "1Z8V749E0344712285",
    tags=["tracking"])
add("text/tracking_number/usps.txt", "string", "tracking_number", "9400111899223197428490",
    tags=["tracking"])
add("text/tracking_number/fedex-sms.txt", "string", "tracking_number",
    "FedEx: Your package is scheduled for delivery Thu 3/19 by end of day. Tracking number: 770934182251",
    tags=["tracking"])
add("text/otp_code/bare.txt", "string", "otp_code", "482913", tags=["otp"])
add("text/otp_code/google-sms.txt", "string", "otp_code",
    "G-739104 is your Google verification code.", tags=["otp"])
add("text/otp_code/bank-sms.txt", "string", "otp_code",
    "Chase: Your one-time passcode is 58201947. Don't share it. We'll never call you to ask for it.",
    tags=["otp"])
add("text/otp_code/spaced.txt", "string", "otp_code", "318 604", tags=["otp"])

# --- personal texts ---------------------------------------------------------------------------
add("text/address/us-one-line.txt", "string", "address",
    "1600 Amphitheatre Parkway, Mountain View, CA 94043", tags=["address"])
add("text/address/london-flat.txt", "string", "address",
    "Flat 4, 27 Kingsland Road, London E2 8AA, United Kingdom", tags=["address"])
add("text/address/shipping-block.txt", "string", "address",
    "Shipping address:\nMaria Gonzalez\n4820 W Belmont Ave Apt 2B\nChicago, IL 60641",
    tags=["address"])
add("text/address/office-directions.txt", "string", "address",
    "New office from April: Suite 300, 500 Boylston St, Boston, MA 02116. Check in at the front desk on 3.",
    any_of=["note_prose"], tags=["address"])
add("text/todo_list/checkboxes.txt", "string", "todo_list",
    "- [ ] renew car registration\n- [ ] dentist (call before 5)\n- [x] pay water bill\n- [ ] pick up dry cleaning",
    tags=["todo", "note"])
add("text/todo_list/release.txt", "string", "todo_list",
    "TODO before release:\n1. bump version to 2.4.0\n2. update CHANGELOG\n3. tag and push\n4. announce in #releases",
    tags=["todo"])
add("text/todo_list/weekend.txt", "string", "todo_list",
    "sunday: laundry, meal prep, call grandma, finish the tax forms", tags=["todo"])
add("text/todo_list/groceries.txt", "string", "todo_list",
    "groceries\n- oat milk\n- eggs\n- spinach\n- coffee beans\n- dish soap",
    any_of=["note_prose"], tags=["todo"])
add("text/email_body/sow-followup.txt", "string", "email_body",
    "Hi Priya,\n\nThanks for sending over the revised SOW. I've shared it with legal and we should have "
    "comments back by Wednesday. Could we set up 30 minutes on Thursday afternoon to go through the "
    "pricing section?\n\nBest,\nTom", tags=["mail"])
add("text/email_body/office-closed.txt", "string", "email_body",
    "Hello team,\n\nA reminder that the office will be closed on Monday for the holiday. On-call "
    "rotations are unchanged; check PagerDuty if you're unsure who is covering.\n\nThanks,\nFacilities",
    tags=["mail"])
add("text/email_body/refund.txt", "string", "email_body",
    "Dear Mr. Okafor,\n\nWe received your message about order #A-48213. Unfortunately the item is out "
    "of stock, so we have issued a full refund to your original payment method. It should appear "
    "within 5-7 business days.\n\nKind regards,\nCustomer Care", tags=["mail"])
add("text/email_body/contact-details.txt", "string", "email_body",
    "Hi Sam,\n\nGreat meeting you at the conference. As promised, here are my details: "
    "jordan.lee@northwind-analytics.com, +1 415 555 0142. Let me know next time you're in SF.\n\nCheers,\nJordan",
    labels=["pii_present"], tags=["mail"])
add("text/chat_message/chips.txt", "string", "chat_message",
    "haha yes!! ok I'll bring the chips \U0001F389", tags=["chat"])
add("text/chat_message/lunch.txt", "string", "chat_message",
    "are we still on for lunch tmrw? 12:30 works for me", tags=["chat"])
add("text/chat_message/deploy-thread.txt", "string", "chat_message",
    "[09:14] Dana: did the deploy go out?\n[09:15] Marcus: yep, rolled out to 100% at 9:02", tags=["chat"])
add("text/chat_message/coffee.txt", "string", "chat_message", "brb grabbing coffee \u2615",
    tags=["chat"])
add("text/chat_message/phone.txt", "string", "chat_message",
    "can you text me at 415-555-0198 when you land? my other phone died", labels=["pii_present"],
    tags=["chat"])

# --- code, logs, notes, data ------------------------------------------------------------------
add("text/code/parse_config.py", "string", "code",
    "def parse_config(path):\n    with open(path) as f:\n        data = yaml.safe_load(f)\n"
    "    return {k.lower(): v for k, v in data.items()}\n", tags=["code"])
add("text/code/usage.rs", "string", "code",
    "fn main() {\n    let args: Vec<String> = std::env::args().collect();\n    if args.len() < 2 {\n"
    "        eprintln!(\"usage: {} <file>\", args[0]);\n        std::process::exit(2);\n    }\n}\n",
    tags=["code"])
add("text/code/fetch.js", "string", "code",
    "const res = await fetch(`/api/orders/${id}`, { headers: { Accept: 'application/json' } });\n"
    "if (!res.ok) throw new Error(`HTTP ${res.status}`);\nconst order = await res.json();\n",
    tags=["code"])
add("text/code/monthly-revenue.sql", "string", "code",
    "SELECT date_trunc('month', paid_at) AS month, SUM(amount_cents) / 100.0 AS revenue\n"
    "FROM invoices\nWHERE status = 'paid'\nGROUP BY 1\nORDER BY 1 DESC;", tags=["code"])
add("text/code/cleanup.sh", "string", "code",
    "find /var/log/app -name '*.log' -mtime +14 -exec gzip {} \\;", tags=["code"])
add("text/code/retry.go", "file", "code",
    "package retry\n\nimport \"time\"\n\n// Do calls fn until it succeeds or attempts run out.\n"
    "func Do(attempts int, wait time.Duration, fn func() error) error {\n\tvar err error\n"
    "\tfor i := 0; i < attempts; i++ {\n\t\tif err = fn(); err == nil {\n\t\t\treturn nil\n\t\t}\n"
    "\t\ttime.Sleep(wait)\n\t\twait *= 2\n\t}\n\treturn err\n}\n", tags=["code"])
add("text/log_line/payment-error.txt", "string", "log_line",
    "2026-03-14T08:21:07.412Z ERROR [payment-svc] charge failed: card_declined (request_id=7f3a9c1e)",
    tags=["log"])
add("text/log_line/nginx-access.txt", "string", "log_line",
    '192.168.1.24 - - [14/Mar/2026:08:21:07 +0000] "GET /api/v1/orders?page=2 HTTP/1.1" 200 5123 "-" "Mozilla/5.0"\n'
    '192.168.1.24 - - [14/Mar/2026:08:21:08 +0000] "GET /static/app.3f9a1c.js HTTP/1.1" 304 0 "-" "Mozilla/5.0"\n'
    '10.0.4.17 - - [14/Mar/2026:08:21:09 +0000] "POST /api/v1/cart HTTP/1.1" 502 166 "-" "okhttp/4.12.0"',
    tags=["log"])
add("text/log_line/java-npe.txt", "string", "log_line",
    'Exception in thread "main" java.lang.NullPointerException: Cannot invoke "String.length()" because "s" is null\n'
    "\tat com.acme.util.Strings.trim(Strings.java:42)\n\tat com.acme.cli.App.main(App.java:17)",
    any_of=["code"], tags=["log"])
add("text/log_line/sshd.txt", "string", "log_line",
    "Mar 14 08:21:07 web-03 sshd[21877]: Failed password for invalid user admin from 203.0.113.45 port 52344 ssh2\n"
    "Mar 14 08:21:09 web-03 sshd[21877]: Connection closed by invalid user admin 203.0.113.45 port 52344 [preauth]",
    tags=["log"])
add("text/log_line/worker.log", "file", "log_line",
    "2026-03-14 08:00:01,114 INFO  worker.scheduler: picked up 12 jobs from queue 'thumbnails'\n"
    "2026-03-14 08:00:03,870 WARN  worker.thumbs: source image 88213 is 0 bytes, skipping\n"
    "2026-03-14 08:00:04,002 INFO  worker.thumbs: 11/12 thumbnails written in 2.8s\n"
    "2026-03-14 08:05:01,093 INFO  worker.scheduler: queue 'thumbnails' empty\n", tags=["log"])
add("text/note_prose/interview.txt", "string", "note_prose",
    "Interview went fine. They asked mostly about system design: caching, queues, what happens when a "
    "region goes down. I should brush up on consistency models before the onsite next week.",
    tags=["note"])
add("text/note_prose/sourdough.txt", "string", "note_prose",
    "The trick with sourdough is patience. Feed the starter twice a day for a week before you bake, "
    "and don't judge it by the first loaf.", tags=["note"])
add("text/note_prose/trip-ideas.md", "string", "note_prose",
    "# Trip ideas\n\n- Lisbon in May, flights are cheaper and [this guide](https://www.visitlisboa.com/en) looks good\n"
    "- Kyoto in autumn for the leaves\n\nCheck passport expiry first!", tags=["note"])
add("text/note_prose/standup.txt", "string", "note_prose",
    "Standup notes: search latency regression traced to the new ranking model; Ana is rolling it back "
    "behind a flag. Billing migration slips a week because finance wants another dry run.",
    tags=["note"])
add("text/note_prose/quote.txt", "string", "note_prose",
    "\u201cWe do not remember days, we remember moments.\u201d \u2014 Cesare Pavese",
    any_of=["chat_message"], tags=["note"])
add("text/structured_data/order.json", "string", "structured_data",
    '{"id": 4821, "status": "shipped", "items": [{"sku": "TSH-BLK-M", "qty": 2}], "total": 39.98, '
    '"carrier": null}', tags=["data"])
add("text/structured_data/transactions.csv", "file", "structured_data",
    "date,description,amount\n2026-03-01,Blue Bottle Coffee,-4.50\n2026-03-02,Payroll ACME Corp,2450.00\n"
    "2026-03-03,Pacific Gas & Electric,-87.12\n2026-03-05,Trader Joe's,-63.40\n", tags=["data"])
add("text/structured_data/compose.yaml", "string", "structured_data",
    'services:\n  db:\n    image: postgres:16\n    environment:\n      POSTGRES_DB: app\n'
    '      POSTGRES_USER: app\n    ports:\n      - "5432:5432"\n  cache:\n    image: redis:7\n',
    tags=["data"])
add("text/structured_data/pom-dependency.xml", "string", "structured_data",
    "<dependency>\n  <groupId>com.fasterxml.jackson.core</groupId>\n  <artifactId>jackson-databind</artifactId>\n"
    "  <version>2.17.0</version>\n</dependency>", any_of=["code"], tags=["data"])
add("text/structured_data/Cargo.toml", "file", "structured_data",
    '[package]\nname = "thumbnailer"\nversion = "0.3.1"\nedition = "2021"\n\n[dependencies]\n'
    'image = "0.25"\nrayon = "1.10"\n', any_of=["code"], tags=["data"])
add("text/unsorted/weekday.txt", "string", "unsorted", "Thursday")
add("text/unsorted/shrug.txt", "string", "unsorted", "\u00af\\_(\u30c4)_/\u00af",
    any_of=["chat_message"])
add("text/unsorted/price.txt", "string", "unsorted", "\u20ac1.249,00")

# --- documents, archives, binaries ------------------------------------------------------------


def pdf_with_text(lines):
    content = "BT /F1 12 Tf 72 720 Td 16 TL\n" + "".join(
        "(" + l.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)") + ") Tj T*\n"
        for l in lines) + "ET\n"
    objs = [
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> "
        "/Contents 5 0 R >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Length %d >>\nstream\n%sendstream" % (len(content), content),
    ]
    out = b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n"
    offsets = []
    for i, o in enumerate(objs, 1):
        offsets.append(len(out))
        out += ("%d 0 obj\n%s\nendobj\n" % (i, o)).encode("latin-1")
    xref = len(out)
    out += ("xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)).encode()
    for off in offsets:
        out += ("%010d 00000 n \n" % off).encode()
    out += ("trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, xref)).encode()
    return out


def deterministic_zip(entries):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in entries:
            info = zipfile.ZipInfo(name, date_time=(2026, 3, 14, 9, 30, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, data)
    return buf.getvalue()


add("files/q1-board-update.pdf", "file", "file_pdf", pdf_with_text([
    "Q1 Board Update - Northwind Analytics",
    "Revenue grew 18% quarter over quarter to $4.2M, driven by the enterprise tier.",
    "Gross margin held at 71%. Churn fell to 1.9% after the onboarding changes.",
    "Hiring: 6 of 9 planned roles filled; two engineering leads start in April.",
    "Risks: the EU data residency deadline and one delayed reseller contract.",
]), tags=["file"])
add("files/blank-form.pdf", "file", "file_pdf", pdf_with_text([]), tags=["file"],
    note="a PDF page without any text")

W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
docx = deterministic_zip([
    ("[Content_Types].xml",
     '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
     '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
     '<Default Extension="xml" ContentType="application/xml"/>'
     '<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>'
     '</Types>'),
    ("_rels/.rels",
     '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
     '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>'
     '</Relationships>'),
    ("word/document.xml",
     '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<w:document xmlns:w="%s"><w:body>' % W +
     "".join('<w:p><w:r><w:t xml:space="preserve">%s</w:t></w:r></w:p>' % p for p in [
         "Design review: image pipeline v2",
         "Attendees: Ana, Marcus, Priya, Tom",
         "Decision: move thumbnail generation to the worker pool and drop the synchronous path.",
         "Open question: do we keep WebP originals or transcode everything to AVIF?",
     ]) + '<w:sectPr/></w:body></w:document>'),
])
add("files/design-review.docx", "file", "file_office", docx, tags=["file"])

xlsx = deterministic_zip([
    ("[Content_Types].xml",
     '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
     '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
     '<Default Extension="xml" ContentType="application/xml"/>'
     '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
     '<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
     '</Types>'),
    ("_rels/.rels",
     '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
     '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/>'
     '</Relationships>'),
    ("xl/_rels/workbook.xml.rels",
     '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
     '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>'
     '</Relationships>'),
    ("xl/workbook.xml",
     '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" '
     'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets>'
     '<sheet name="Budget" sheetId="1" r:id="rId1"/></sheets></workbook>'),
    ("xl/worksheets/sheet1.xml",
     '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>' +
     "".join('<row r="%d">%s</row>' % (r, "".join(
         ('<c r="%s%d" t="inlineStr"><is><t>%s</t></is></c>' % (col, r, v)) if isinstance(v, str)
         else ('<c r="%s%d"><v>%s</v></c>' % (col, r, v)) for col, v in zip("ABC", row)))
         for r, row in enumerate([("Category", "Planned", "Actual"), ("Rent", 1850, 1850),
                                  ("Groceries", 600, 642.75), ("Transport", 180, 131.2)], 1)) +
     '</sheetData></worksheet>'),
])
add("files/household-budget.xlsx", "file", "file_office", xlsx, tags=["file"])

archive = deterministic_zip([
    ("invoices/2026-01.txt", "Invoice 2026-01: 12 hours consulting at EUR 95/h = EUR 1140.00\n"),
    ("invoices/2026-02.txt", "Invoice 2026-02: 9.5 hours consulting at EUR 95/h = EUR 902.50\n"),
    ("README.txt", "Exported from the accounting tool on 2026-03-14.\n"),
])
add("files/invoices-export.zip", "file", "file_archive", archive, tags=["file", "archive"])

sqlite = bytearray(4096)
sqlite[0:16] = b"SQLite format 3\x00"
sqlite[16:18] = (4096).to_bytes(2, "big")
sqlite[18:24] = bytes([1, 1, 0, 64, 32, 32])
sqlite[28:32] = (1).to_bytes(4, "big")
sqlite[44:48] = (4).to_bytes(4, "big")
sqlite[56:60] = (1).to_bytes(4, "big")
sqlite[100] = 0x0D
sqlite[105:107] = (4096).to_bytes(2, "big")
add("files/browser-history.sqlite", "file", "file_binary", bytes(sqlite), tags=["file"],
    note="an empty SQLite database")
elf = bytearray(b"\x7fELF\x02\x01\x01\x00" + bytes(8) + b"\x02\x00\x3e\x00\x01\x00\x00\x00")
elf += bytes(rng.randrange(256) for _ in range(2024))
add("files/healthcheck", "file", "file_binary", bytes(elf), tags=["file"], note="an executable")

add("files/saved-article.html", "file", "note_prose",
    "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Why we moved our queue to Postgres</title>"
    "<style>body{font-family:sans-serif}</style></head>\n<body><article><h1>Why we moved our queue to Postgres</h1>\n"
    "<p>For three years our background jobs ran on a dedicated message broker. It worked, but every "
    "incident involved reconciling two sources of truth.</p>\n<p>Moving the queue into the database we "
    "already operate removed a whole class of failures, and SKIP LOCKED made throughput a non-issue.</p>"
    "</article></body></html>\n", any_of=["email_body"], tags=["note"], note="a saved web page")

# --- images -------------------------------------------------------------------------------------
try:
    from PIL import Image, ImageDraw, ImageFont
except ImportError:  # images stay as committed
    Image = None

if Image is not None:
    def font(size, mono=False):
        name = "DejaVuSansMono.ttf" if mono else "DejaVuSans.ttf"
        for d in ("/usr/share/fonts/truetype/dejavu",):
            p = os.path.join(d, name)
            if os.path.exists(p):
                return ImageFont.truetype(p, size)
        return ImageFont.load_default()

    def save(img, path, **kw):
        full = os.path.join(HERE, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        img.save(full, **kw)

    # A terminal window on a desktop.
    img = Image.new("RGB", (1440, 900), (38, 50, 72))
    d = ImageDraw.Draw(img)
    d.rectangle([0, 0, 1440, 28], fill=(236, 236, 236))
    d.text((14, 6), "Terminal   Shell   Edit   View   Window   Help", fill=(20, 20, 20), font=font(14))
    d.text((1300, 6), "Sat 14 Mar 09:41", fill=(20, 20, 20), font=font(14))
    d.rectangle([160, 110, 1280, 800], fill=(30, 30, 30), outline=(90, 90, 90))
    d.rectangle([160, 110, 1280, 138], fill=(58, 58, 58))
    for i, c in enumerate([(255, 95, 86), (255, 189, 46), (39, 201, 63)]):
        d.ellipse([174 + 22 * i, 118, 186 + 22 * i, 130], fill=c)
    d.text((640, 114), "ana@mbp: ~/src/thumbnailer", fill=(200, 200, 200), font=font(14))
    lines = ["ana@mbp ~/src/thumbnailer % cargo test", "   Compiling thumbnailer v0.3.1",
             "    Finished test [unoptimized + debuginfo] target(s) in 4.21s",
             "     Running unittests src/lib.rs", "", "running 14 tests",
             "test resize::keeps_aspect_ratio ... ok", "test resize::rejects_zero_width ... ok",
             "test webp::roundtrip ... FAILED", "", "failures:", "",
             "---- webp::roundtrip stdout ----",
             "thread 'webp::roundtrip' panicked at src/webp.rs:88:9:",
             "assertion `left == right` failed", "  left: 1024", " right: 1023", "",
             "test result: FAILED. 13 passed; 1 failed; 0 ignored", "ana@mbp ~/src/thumbnailer % "]
    for i, line in enumerate(lines):
        d.text((178, 150 + 30 * i), line, fill=(220, 220, 220), font=font(17, mono=True))
    save(img, "images/terminal-screenshot.png", optimize=True)

    # A till receipt, photographed flat.
    img = Image.new("RGB", (520, 980), (246, 244, 238))
    d = ImageDraw.Draw(img)
    y = 40
    for line, size in [("GREEN VALLEY MARKET", 30), ("214 Harbor Blvd, Oakland CA", 18),
                       ("Tel (510) 555-0176", 18), ("", 18), ("14/03/2026   10:22   #0447", 20),
                       ("-" * 30, 20), ("ORGANIC BANANAS      2.38", 20), ("SOURDOUGH LOAF       6.50", 20),
                       ("OAT MILK 1L          3.99", 20), ("FREE RANGE EGGS 12   5.79", 20),
                       ("SPINACH 300G         3.25", 20), ("COFFEE BEANS 340G   14.99", 20),
                       ("-" * 30, 20), ("SUBTOTAL            36.90", 20), ("TAX                  0.00", 20),
                       ("TOTAL               36.90", 26), ("", 20), ("VISA ****4821       36.90", 20),
                       ("AUTH 083311", 20), ("", 20), ("THANK YOU - COME AGAIN", 22)]:
        d.text((40, y), line, fill=(40, 40, 40), font=font(size, mono=True))
        y += size + 14
    save(img, "images/grocery-receipt.png", optimize=True)

    # A camera photo: a hazy horizon with noise, carrying the camera's EXIF tags.
    w, h = 640, 480
    img = Image.new("RGB", (w, h))
    px = img.load()
    for yy in range(h):
        for xx in range(w):
            if yy < 300:
                base = (110 + yy // 6, 160 + yy // 8, 220 - yy // 10)
            else:
                base = (70 + (yy - 300) // 5, 95 + (yy - 300) // 9, 50)
            n = rng.randrange(-12, 13)
            px[xx, yy] = tuple(max(0, min(255, c + n)) for c in base)
    exif = Image.Exif()
    exif[0x010F] = "Canon"
    exif[0x0110] = "Canon EOS R6"
    exif[0x0132] = "2026:03:14 07:12:45"
    save(img, "images/field-at-dawn.jpg", quality=88, exif=exif.tobytes())

add("images/terminal-screenshot.png", "image", "screenshot", tags=["screenshot"])
add("images/grocery-receipt.png", "image", "receipt", any_of=["document_scan"], tags=["receipt"])
add("images/field-at-dawn.jpg", "image", "photo", tags=["photo"])
add("images/grocery-receipt.png", "file", "receipt", any_of=["document_scan", "screenshot"],
    tags=["receipt"], note="the same receipt, routed by its bytes")

with open(os.path.join(HERE, "manifest.json"), "w", encoding="utf-8") as f:
    f.write("{\n  \"items\": [\n")
    f.write(",\n".join("    " + json.dumps(i, ensure_ascii=False) for i in ITEMS))
    f.write("\n  ]\n}\n")
print(len(ITEMS), "items")
