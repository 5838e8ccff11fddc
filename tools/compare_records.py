#!/usr/bin/python3
"""Runs a vesk binary over a fixed, large set of resident-mode requests and compares two runs.

A refactor that must not change any output is checked by recording the records of the program
before and after it and diffing the two recordings:

    /usr/bin/python3 tools/compare_records.py run  BINARY OUT [--configs LIST] [--jobs N]
    /usr/bin/python3 tools/compare_records.py diff OLD NEW [--show N]

for example

    cp -a build/test /tmp/base        # the binary before the change, with its modules beside it
    /usr/bin/python3 tools/compare_records.py run /tmp/base/vesk /tmp/before.txt
    ... change, rebuild ...
    /usr/bin/python3 tools/compare_records.py run build/test/vesk /tmp/after.txt
    /usr/bin/python3 tools/compare_records.py diff /tmp/before.txt /tmp/after.txt

`run` starts `BINARY classify --serve` (the binary's own folder must hold the modules, the
Tesseract reader and the ONNX runtime the build places there) and feeds it, from the repository
root as working directory (`--root`, by default the repository this script lives in; give both
runs the same root, so both see the same fixtures):

  - every file under tests/ and fuzz/seeds as a `path` request, by its path relative to the root,
    without a kind and with each kind hint ("file", "image", "string");
  - every text fixture (a file of valid UTF-8 without NUL bytes) as a `text` request of its whole
    content (the first 4 MiB), and each of its distinct non-blank lines (the first 100 of a file,
    none longer than 64 KiB) as a `text` request;
  - a few mixed texts written here (credentials of every kind, personal data, code, markup,
    scripts of several languages, empty and blank texts), each also with the kind hint "image",
    and a few malformed requests.

A request met twice is asked once. The whole set takes about a minute per configuration on an
idle machine (several times that under a loaded one).

Each request runs under every configuration named by `--configs` (all four by default):

  stage-a  `--no-ml --offline` with an empty KELVO_VESK_HOME: the deterministic stages only;
  gemma    `--offline` with a KELVO_VESK_HOME whose model cache holds Tesseract's files (from
           /usr/share/tesseract-ocr, so OCR runs on the image fixtures) and the tiny bag-of-tokens
           Gemma text model of the tests (tests/data/text_head/gemma_bag.onnx with the small
           tokenizer of Gemma's layout, padded to the manifest's sizes as tests/support lays it),
           so the text head's classification and document embedding run on every text;
  gemma-vectors  the same cache with `--offline --vectors --no-ocr --no-image-tags`: raw vectors
           and the chunk vectors of long texts inline, OCR switched off;
  bge      `--offline` with only the tiny bge-small text model (tests/data/text_head/bert_bag.onnx
           with a small WordPiece tokenizer): the other text model family.

The requests of one configuration are split into `--jobs` contiguous shards (1 by default), each
answered by its own resident process. Each output line is one record:

    CONFIG <TAB> REQUEST <TAB> REPLY

with REPLY the reply line less its "timing_ms" object and "created_at" string (removed as text,
so every other byte is kept); a reply still longer than 64 KiB (raw vectors of a long text) is
kept as its SHA-256, its length and its first 2,000 characters. Each process's standard error is
one more record, with the temporary model folder written as {home}. A process that ends early
or answers a different number of lines adds an "exit#N" record. `diff` matches the records of two outputs by configuration and request, prints the first
`--show` differences (the top-level keys whose values differ) and the records found in one output
only, then the number of identical and different records. It exits with 0 when every record is
identical, else 1.
"""
import argparse
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

CONFIGS = ("stage-a", "gemma", "gemma-vectors", "bge")
MAX_REPLY = 64 << 10
KIND_HINTS = (None, "file", "image", "string")
MAX_CONTENT = 4 << 20
MAX_LINES_PER_FILE = 100
MAX_LINE = 64 << 10

# Manifest file names and minimum sizes (src/models/manifest.cpp).
GEMMA_FILES = (("embeddinggemma-300m.int8.onnx", 400_000),
               ("model_quantized.onnx_data", 250_000_000),
               ("embeddinggemma-300m.tokenizer.json", 10_000_000))
BGE_FILES = (("bge-small-en-v1.5.int8.onnx", 10_000_000),
             ("bge-small-en-v1.5.tokenizer.json", 100_000))
TESSDATA_DIRS = ("/usr/share/tesseract-ocr/5/tessdata", "/usr/share/tesseract-ocr/4.00/tessdata")

MIXED_TEXTS = [
    "",
    " ",
    "\n\n\t \r\n",
    "hello world",
    "AKIAIOSFODNN7EXAMPLE",
    "aws_secret_access_key = wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY",
    "token: ghp_16C7e42F292c6912E7710c838347Ae178B4a and github_pat_11ABCDEFG0123456789_abcdefghijklmnopqrstuv",
    "export GITLAB=glpat-xxxxxxxxxxxxxxxxxxx- ; slack xoxb-1234567890-abcdefghij-",
    "stripe sk_live_4eC39HqLyjWDarjtT1zdp7dc pk_test_TYooMQauvdEDq54NiTphI7jx",
    "maps key AIzaSyA1234567890abcdefghijklmnopqrstu_ in config",
    "ANTHROPIC_API_KEY=sk-ant-api03-abcdefghijklmnopqrstuvwxyz012345-_",
    "OPENAI_API_KEY=sk-proj-abcdefghij0123456789T3BlbkFJabcdefghij0123456789",
    "//registry.npmjs.org/:_authToken=npm_abcdefghijklmnopqrstuvwxyz0123456789",
    "SENDGRID=SG.abcdefghijklmnop_q.abcdefghijklmnopqrstuvwxyz012345-",
    "twilio SK0123456789abcdef0123456789abcdef here",
    "Authorization: Bearer eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9."
    "eyJzdWIiOiIxMjM0NTY3ODkwIiwibmFtZSI6IkpvaG4gRG9lIn0.SflKxwRJSMeKKF2QT4fwpMeJf36POk6yJV_adQssw5c",
    "-----BEGIN RSA PRIVATE KEY-----\nMIIEowIBAAKCAQEA0Z3VS5JJcds3xfn/ygWyF8PbnGy\n"
    "q2kM1O2hXk5b8w9Q==\n-----END RSA PRIVATE KEY-----\nafter",
    "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQ\n\ntrailing prose",
    "mention of -----BEGIN PRIVATE KEY----- in a sentence",
    "DB_PASSWORD='Xk9#mQ2$vL7pR4zT' apiToken: 9f8e7d6c5b4a3f2e1d0c",
    "Zx8Qm2Lp9Rt4Vw7Yb3Nc6Kd1Hf5Gj0Sa",
    "550e8400-e29b-41d4-a716-446655440000",
    "Contact Jane Doe at jane.doe@example.com or +1 (415) 555-0132, IBAN DE89 3704 0044 0532 0130 00",
    "card 4111 1111 1111 1111 exp 12/29, SSN 123-45-6789, server 192.168.1.20 and 2001:db8::1",
    "tracking 1Z999AA10123456784 shipped; bitcoin 1A1zP1eLi5GYmPQh3F4cvvvD1QPAymSuqw",
    "def main():\n    for i in range(10):\n        print(i)\n\nif __name__ == '__main__':\n    main()\n",
    "#include <stdio.h>\nint main(void) { printf(\"hi\\n\"); return 0; }\n",
    "<html><head><title>Hi</title></head><body><p>Invoice #42 due 2026-01-31</p></body></html>",
    "{\"server\": {\"host\": \"0.0.0.0\", \"port\": 8080}, \"logging\": {\"level\": \"info\"}}",
    "server:\n  host: 0.0.0.0\n  port: 8080\nlogging:\n  level: info\n",
    "# Shopping\n- [ ] milk\n- [x] eggs\n- [ ] bread\n",
    "2026-06-11T14:23:01Z ERROR api.server request failed: connection reset by peer (retry 3/5)",
    "Your verification code is 482913. It expires in 10 minutes.",
    "Dear team,\n\nPlease find the quarterly report attached.\n\nBest regards,\nAnna",
    "Привет, как дела? 你好，世界。 こんにちは 🌍 مرحبا بالعالم",
    "İstanbul ΣΊΣΥΦΟΣ straße ﬁle Ⅻ ＡＢＣ",
    "a\u0000b\u0001c\u007f\u200b\u2028\u2029\ufeffd",
    "word " * 3000,
    "x" * 70000,
    "https://example.com/path?q=1&r=2#frag www.example.org ftp://files.example.net/a.txt",
    "name,age,city\nAlice,30,Paris\nBob,25,Berlin\n",
]

MALFORMED = [
    "{}",
    "[]",
    "not json",
    "{\"text\": 5}",
    "{\"path\": null, \"text\": null}",
    "[\"only text\"]",
    "[null, \"a text in an array\"]",
    "{\"path\": \"tests/no/such/file\"}",
    "{\"path\": \"tests\"}",
    "{\"text\": \"labelled\", \"label\": false}",
    "{\"text\": \"x\", \"kind\": \"image\", \"unknown\": [1, {\"a\": [2]}]}",
    "{\"text\": \"dup\", \"text\": \"dup\"}",
]


def repo_root():
    return os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def fixture_files(root):
    out = []
    for top in ("tests", os.path.join("fuzz", "seeds")):
        for d, dirs, files in os.walk(os.path.join(root, top)):
            dirs.sort()
            for f in sorted(files):
                path = os.path.join(d, f)
                if os.path.isfile(path) and not os.path.islink(path):
                    out.append(os.path.relpath(path, root))
    return out


def fixture_text(root, rel):
    with open(os.path.join(root, rel), "rb") as f:
        data = f.read(MAX_CONTENT + 1)
    if b"\0" in data:
        return None
    data = data[:MAX_CONTENT]
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError:
        # The cut may split a character; a file that is not UTF-8 elsewhere is no text fixture.
        try:
            return data[:-3].decode("utf-8") if len(data) == MAX_CONTENT else None
        except UnicodeDecodeError:
            return None


def request_line(obj):
    return json.dumps(obj, ensure_ascii=False, separators=(",", ":"))


def build_requests(root):
    files = fixture_files(root)
    reqs = []
    for rel in files:
        for kind in KIND_HINTS:
            reqs.append(request_line({"path": rel} if kind is None else {"path": rel, "kind": kind}))
    for rel in files:
        text = fixture_text(root, rel)
        if text is None:
            continue
        reqs.append(request_line({"text": text}))
        seen = set()
        for line in text.splitlines():
            if not line.strip() or len(line) > MAX_LINE or line in seen:
                continue
            seen.add(line)
            reqs.append(request_line({"text": line}))
            if len(seen) == MAX_LINES_PER_FILE:
                break
    for text in MIXED_TEXTS:
        reqs.append(request_line({"text": text}))
        reqs.append(request_line({"text": text, "kind": "image"}))
    reqs.extend(MALFORMED)
    # One line stands for one record: a request is never blank and never holds a line break. A
    # text met twice (a line in several fixtures) is asked once.
    return list(dict.fromkeys(r for r in reqs if "\n" not in r and "\r" not in r and r.strip()))


def write_padded_model(src, dst, min_size):
    # Appends an empty-valued doc_string field (6) whose length covers the padding, then makes
    # the file that long: the runtime reads past the hole.
    with open(src, "rb") as f:
        data = f.read()
    pad = max(min_size - len(data), 0)
    head = bytearray(data)
    head.append(0x32)
    v = pad
    while True:
        if v < 0x80:
            head.append(v)
            break
        head.append((v & 0x7F) | 0x80)
        v >>= 7
    with open(dst, "wb") as f:
        f.write(head)
        f.truncate(len(head) + pad)


def write_sized(path, data, min_size):
    with open(path, "wb") as f:
        f.write(data)
        if len(data) < min_size:
            f.write(b" " * (min_size - len(data)))


def small_wordpiece_json():
    added = ",".join(
        '{"id":%d,"content":"%s","single_word":false,"lstrip":false,"rstrip":false,'
        '"normalized":false,"special":true}' % (i, s)
        for i, s in enumerate(("[PAD]", "[UNK]", "[CLS]", "[SEP]")))
    vocab = ["[PAD]", "[UNK]", "[CLS]", "[SEP]", "hello", "world", "represent", "this",
             "sentence", "for", "searching", "relevant", "passages", ":", "the", "a", "key",
             "password", "api", "code", "invoice", "error", "log", "##s", "##ing", "##ed"]
    return ('{"version":"1.0","truncation":null,"padding":null,"added_tokens":[' + added +
            '],"normalizer":{"type":"BertNormalizer","clean_text":true,"handle_chinese_chars":true,'
            '"strip_accents":null,"lowercase":true},"pre_tokenizer":{"type":"BertPreTokenizer"},'
            '"post_processor":{"type":"BertProcessing","sep":["[SEP]",3],"cls":["[CLS]",2]},'
            '"decoder":{"type":"WordPiece","prefix":"##","cleanup":true},'
            '"model":{"type":"WordPiece","unk_token":"[UNK]","continuing_subword_prefix":"##",'
            '"max_input_chars_per_word":100,"vocab":' +
            json.dumps({t: i for i, t in enumerate(vocab)}, separators=(",", ":")) + '}}')


def lay_home(root, config, home):
    models = os.path.join(home, "models")
    os.makedirs(models)
    if config == "stage-a":
        return
    data = os.path.join(root, "tests", "data")
    if config in ("gemma", "gemma-vectors"):
        tessdata = next((d for d in TESSDATA_DIRS
                         if os.path.exists(os.path.join(d, "eng.traineddata"))), None)
        if tessdata is None:
            sys.exit("no Tesseract data under " + " or ".join(TESSDATA_DIRS))
        for name in ("eng.traineddata", "osd.traineddata"):
            shutil.copyfile(os.path.join(tessdata, name), os.path.join(models, name))
        (model, mmin), (weights, wmin), (tok, tmin) = GEMMA_FILES
        write_padded_model(os.path.join(data, "text_head", "gemma_bag.onnx"),
                           os.path.join(models, model), mmin)
        with open(os.path.join(models, weights), "wb") as f:
            f.truncate(wmin)
        with open(os.path.join(data, "tokenizer", "gemma_layout.json"), "rb") as f:
            write_sized(os.path.join(models, tok), f.read(), tmin)
    elif config == "bge":
        (model, mmin), (tok, tmin) = BGE_FILES
        write_padded_model(os.path.join(data, "text_head", "bert_bag.onnx"),
                           os.path.join(models, model), mmin)
        write_sized(os.path.join(models, tok), small_wordpiece_json().encode(), tmin)


def config_args(config):
    return {"stage-a": ["--no-ml", "--offline"],
            "gemma-vectors": ["--offline", "--vectors", "--no-ocr", "--no-image-tags"]}.get(
                config, ["--offline"])


TIMING_RE = re.compile(r',"timing_ms":\{[^{}]*\}')
CREATED_RE = re.compile(r',"created_at":"[^"]*"')


def normalize(reply):
    # Inside a JSON string a quote is escaped, so these keys match only as keys.
    reply = CREATED_RE.sub("", TIMING_RE.sub("", reply))
    if len(reply) > MAX_REPLY:  # raw vectors of a long text: its digest and its head
        digest = hashlib.sha256(reply.encode("utf-8", "surrogateescape")).hexdigest()
        reply = json.dumps({"sha256": digest, "chars": len(reply), "head": reply[:2000]},
                           ensure_ascii=False)
    return reply


def run_shard(binary, root, config, home, reqs, workdir, index):
    req_path = os.path.join(workdir, "%s.%d.in" % (config, index))
    out_path = os.path.join(workdir, "%s.%d.out" % (config, index))
    err_path = os.path.join(workdir, "%s.%d.err" % (config, index))
    with open(req_path, "w", encoding="utf-8") as f:
        for r in reqs:
            f.write(r + "\n")
    env = dict(os.environ)
    env["KELVO_VESK_HOME"] = home
    env.pop("VESK_MAX_ITEM_BYTES", None)
    env.pop("ORT_DYLIB_PATH", None)
    env["VESK_MODEL_HOST"] = "http://127.0.0.1:9"
    stdin = open(req_path, "rb")
    stdout = open(out_path, "wb")
    stderr = open(err_path, "wb")
    proc = subprocess.Popen([binary, "classify", "--serve"] + config_args(config), cwd=root,
                            env=env, stdin=stdin, stdout=stdout, stderr=stderr)
    return proc, (stdin, stdout, stderr), out_path, err_path


def run(args):
    root = os.path.abspath(args.root or repo_root())
    binary = os.path.abspath(args.binary)
    configs = [c for c in args.configs.split(",") if c]
    for c in configs:
        if c not in CONFIGS:
            sys.exit("unknown configuration %r (have %s)" % (c, ", ".join(CONFIGS)))
    reqs = build_requests(root)
    start = time.time()
    records = []
    with tempfile.TemporaryDirectory(prefix="vesk-compare-") as tmp:
        for config in configs:
            t0 = time.time()
            home = os.path.join(tmp, config + "-home")
            lay_home(root, config, home)
            n = max(1, args.jobs)
            size = (len(reqs) + n - 1) // n
            shards = [reqs[i:i + size] for i in range(0, len(reqs), size)]
            procs = [run_shard(binary, root, config, home, s, tmp, i) for i, s in enumerate(shards)]
            for i, (proc, handles, out_path, err_path) in enumerate(procs):
                rc = proc.wait()
                for h in handles:
                    h.close()
                with open(out_path, encoding="utf-8", errors="replace", newline="\n") as f:
                    replies = f.read().split("\n")
                if replies and replies[-1] == "":
                    replies.pop()
                shard = shards[i]
                if len(replies) != len(shard) or rc != 0:
                    records.append("%s\texit#%d\t%s" % (config, i, json.dumps(
                        {"status": rc, "replies": len(replies), "requests": len(shard)})))
                for req, reply in zip(shard, replies):
                    records.append("%s\t%s\t%s" % (config, req, normalize(reply)))
                with open(err_path, encoding="utf-8", errors="replace", newline="\n") as f:
                    err = f.read().replace(home, "{home}")
                records.append("%s\tstderr#%d\t%s" % (config, i, json.dumps(err, ensure_ascii=False)))
            print("%s: %d requests in %.1f s" % (config, len(reqs), time.time() - t0),
                  file=sys.stderr)
    with open(args.out, "w", encoding="utf-8") as f:
        for r in records:
            f.write(r + "\n")
    print("%d records (%d requests x %d configurations) in %.1f s -> %s" %
          (len(records), len(reqs), len(configs), time.time() - start, args.out), file=sys.stderr)


def read_records(path):
    out = {}
    order = []
    with open(path, encoding="utf-8", errors="replace", newline="\n") as f:
        for line in f:
            line = line.rstrip("\n")
            config, req, reply = line.split("\t", 2)
            key = (config, req)
            if key in out:
                if out[key] != reply:  # the same request twice must answer the same way
                    out[key] = out[key] + "\n<then>\n" + reply
                continue
            out[key] = reply
            order.append(key)
    return out, order


def short(s, n=300):
    return s if len(s) <= n else s[:n] + "... (%d chars)" % len(s)


def explain(old, new):
    try:
        a = json.loads(old)
        b = json.loads(new)
    except ValueError:
        return ["  old: " + short(old), "  new: " + short(new)]
    if not isinstance(a, dict) or not isinstance(b, dict):
        return ["  old: " + short(old), "  new: " + short(new)]
    lines = []
    for k in list(dict.fromkeys(list(a) + list(b))):
        if a.get(k, "<absent>") != b.get(k, "<absent>"):
            lines.append("  %s: old %s" % (k, short(json.dumps(a.get(k, "<absent>"), ensure_ascii=False))))
            lines.append("  %s: new %s" % (k, short(json.dumps(b.get(k, "<absent>"), ensure_ascii=False))))
    if not lines:
        lines.append("  same values, different bytes (key order or number form)")
    return lines


def diff(args):
    old, order = read_records(args.old)
    new, new_order = read_records(args.new)
    same = different = 0
    shown = 0
    for key in order:
        if key not in new:
            continue
        if old[key] == new[key]:
            same += 1
            continue
        different += 1
        if shown < args.show:
            shown += 1
            print("DIFFERENT [%s] %s" % (key[0], short(key[1], 200)))
            print("\n".join(explain(old[key], new[key])))
    only_old = [k for k in order if k not in new]
    only_new = [k for k in new_order if k not in old]
    for label, keys in (("only in old", only_old), ("only in new", only_new)):
        for k in keys[:args.show]:
            print("%s [%s] %s" % (label.upper(), k[0], short(k[1], 200)))
    print("identical: %d, different: %d, only in old: %d, only in new: %d" %
          (same, different, len(only_old), len(only_new)))
    return 0 if different == 0 and not only_old and not only_new else 1


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    sub = p.add_subparsers(dest="cmd", required=True)
    r = sub.add_parser("run", help="record the replies of BINARY into OUT")
    r.add_argument("binary")
    r.add_argument("out")
    r.add_argument("--configs", default=",".join(CONFIGS))
    r.add_argument("--jobs", type=int, default=1)
    r.add_argument("--root", help="the folder holding tests/ and fuzz/seeds (default: this repository)")
    d = sub.add_parser("diff", help="compare two recordings")
    d.add_argument("old")
    d.add_argument("new")
    d.add_argument("--show", type=int, default=10)
    args = p.parse_args()
    if args.cmd == "run":
        run(args)
        return 0
    return diff(args)


if __name__ == "__main__":
    sys.exit(main())
