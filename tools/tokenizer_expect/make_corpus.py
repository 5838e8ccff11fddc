#!/usr/bin/env python3
"""Writes tests/data/tokenizer/corpus.json: a fixed, varied list of texts for the tokenizer's
comparison with the reference library. Deterministic (fixed seed); rerun only to change it."""
import json, os, random

rng = random.Random(20261217)
here = os.path.dirname(os.path.abspath(__file__))
out = os.path.join(here, '..', '..', 'tests', 'data', 'tokenizer', 'corpus.json')

words = {
    'en': "the quick brown fox jumps over lazy dog invoice payment password contract meeting "
          "Tuesday report budget API key server doesn't I'm we've they're it's you'll I'd".split(),
    'fr': "café résumé naïve élève où déjà garçon façade crème brûlée Noël hôpital".split(),
    'de': "Straße Grüße Übermaß schön Fußgänger Äpfel öffentlich Mädchen".split(),
    'es': "niño señor año mañana corazón información canción pingüino".split(),
    'ru': "Привет мир пароль счёт договор Москва ёлка".split(),
    'el': "Καλημέρα κόσμε ΣΟΦΙΑ Οδυσσεύς σοφός".split(),
    'zh': "你好 世界 发票 密码 合同 会议 北京 中文 分词".split(),
    'ja': "こんにちは 世界 カタカナ ひらがな 東京 請求書".split(),
    'ko': "안녕하세요 세계 비밀번호 계약서 서울".split(),
    'th': "สวัสดี ครับ ภาษาไทย ใบแจ้งหนี้ รหัสผ่าน".split(),
    'ar': "مرحبا بالعالم فاتورة كلمة السر العربية".split(),
    'he': "שלום עולם חשבונית סיסמה".split(),
    'hi': "नमस्ते दुनिया चालान पासवर्ड हिन्दी".split(),
    'vi': "Xin chào thế giới Tiếng Việt hóa đơn mật khẩu".split(),
    'tr': "İstanbul ılık IĞDIR şişe çiçek".split(),
}
emoji = ["😀", "👍🏽", "👨‍👩‍👧‍👦", "🏳️‍🌈", "❤️", "🇫🇷", "🤖", "✅", "🧑🏾‍💻", "☕", "🥰", "🫠"]
combining = ["e\u0301", "a\u0308", "n\u0303", "o\u0302\u0323", "Z\u0335\u0321\u0327", "\u0301x",
             "i\u0307", "A\u030a", "\u1100\u1161\u11a8", "ﬁ", "Å", "Ω", "ｆｕｌｌ　ｗｉｄｔｈ"]
code = ["def f(x):\n    return x**2  # square\n", "for (int i = 0; i < n; ++i) { sum += a[i]; }",
        "SELECT * FROM users WHERE id = 42;", "<div class=\"x\">Hello</div>",
        "const re = /^[a-z]+$/i;", "if err != nil {\n\treturn err\n}", "x=1;y=2;print(x+y)",
        "{\"key\": [1, 2.5, null, true]}", "#include <stdio.h>\nint main(void){return 0;}"]
urls = ["https://example.com/path?q=1&r=two#frag", "http://192.168.0.1:8080/",
        "mailto:someone@example.org", "ftp://files.example.net/a_b-c.tar.gz",
        "www.exämple.de/straße", "user.name+tag@mail.example.co.uk"]
markers_common = ["<bos>", "<eos>", "<start_of_turn>", "<end_of_turn>", "<|im_start|>", "<|im_end|>",
                  "<|endoftext|>", "<|startoftext|>", "[CLS]", "[SEP]", "[MASK]", "[PAD]", "[UNK]",
                  "[NUM]", "[num]", "<think>", "</think>", "<unused12>", "<table>", "<0x41>", "</w>",
                  "##ing", "\u2581", "<sep>", "<mask>", "<s>"]
spaces = [" ", "  ", "   ", "\t", "\n", "\r\n", "\r", "\n\n", " \n ", "\u00a0", "\u3000", "\u2003",
          "\u200b", "\u2028", "\v", "\f"]
punct = list(".,;:!?'\"()[]{}-–—…«»¿¡・。、「」") + ["...", "?!", "--"]


def word():
    lang = rng.choice(list(words))
    return rng.choice(words[lang])


def mixed(n):
    parts = []
    for _ in range(n):
        r = rng.random()
        if r < 0.55: parts.append(word())
        elif r < 0.62: parts.append(rng.choice(emoji))
        elif r < 0.68: parts.append(rng.choice(combining))
        elif r < 0.76: parts.append(rng.choice(punct))
        elif r < 0.84: parts.append(str(rng.choice([0, 7, 42, 1999, 2026, 3.14159, 1234567890, -15])))
        elif r < 0.88: parts.append(rng.choice(urls))
        elif r < 0.93: parts.append(rng.choice(markers_common))
        else: parts.append(rng.choice(spaces))
        parts.append(rng.choice([" ", " ", " ", "", "\n", "  ", "\t"]))
    return "".join(parts)


texts = []
# Fixed small cases.
texts += ["", " ", "  ", "a", "A", "Hello", "Hello world", "hello, world!", " leading", "trailing ",
          "  both  ", "\n", "\t\t", "\r\n\r\n", "a\nb", "a\r\nb", "a\tb", "123", "1234567890",
          "3.14", "1,000,000", "x" * 100, "ab" * 60, "é", "e\u0301", "ﬁ", "ß", "İ", "ΣΑΣ", "ǅ",
          "\u0000", "\ufffd", "\u00ad", "\u200d", "\ufeffbom", "\U0001f600", "\U000e0001",
          "\ue000private", "don't", "I'M", "it's", "'s", "''", "\"quoted\"", "a_b", "CamelCase",
          "snake_case_name", "kebab-case", "UPPER", "MiXeD", "tab\there", "no-break\u00a0space"]
texts += markers_common
texts += [m + " text " + m for m in markers_common]
texts += ["x" + m + "y" for m in markers_common]
texts += ["  " + m + "  " for m in markers_common]
texts += emoji + combining + code + urls + spaces + punct
for lang, ws in words.items():
    texts.append(" ".join(ws))
    texts.append("".join(ws))
    texts.append(" ".join(w.upper() for w in ws))
    texts.append("\n".join(ws))
for s in spaces:
    texts.append("word" + s * 3 + "word")
    texts.append(s * 5)
for n in range(1, 13):
    texts.append(" " * n + "x")
    texts.append("x" + " " * n)
    texts.append("\n" * n)
    texts.append("9" * n)
# Random mixtures of growing length.
while len(texts) < 2600:
    texts.append(mixed(rng.randint(1, 40)))
# Long texts: ~8,000 bytes, one word and many words.
def long_text(maker):
    s = ""
    while len(s.encode()) < 8000:
        s += maker()
    b = s.encode()[:8000]
    return b.decode('utf-8', errors='ignore')
texts.append(long_text(lambda: "a"))
texts.append(long_text(lambda: "abc"))
texts.append(long_text(lambda: "é"))
texts.append(long_text(lambda: " "))
texts.append(long_text(lambda: "\n"))
texts.append(long_text(lambda: "你"))
texts.append(long_text(lambda: "😀"))
texts.append(long_text(lambda: "ab "))
for _ in range(14):
    texts.append(long_text(lambda: mixed(20)))
texts.append(long_text(lambda: word()))  # one word of 8,000 bytes, no spaces
texts.append(long_text(lambda: rng.choice(code)))

# Characters whose class differs between Unicode versions or that the BERT stages treat
# specially: format, private-use, unassigned, marks and punctuation of various ages.
probes = [0xFCE71, 0xC70D8, 0xEEF8, 0xE000, 0xF8FF, 0xE1DB1, 0xB361E, 0xF0000, 0xE0001, 0xE0100,
          0x0378, 0xFFFE, 0x0085, 0x00AD, 0x200B, 0x200D, 0xFEFF, 0x180E, 0x1F970, 0x1FAE0, 0x2FFFF,
          0x30000, 0x0590, 0x2FE0, 0xFFF0, 0x13430, 0x13439, 0x1BCA0, 0x110CD, 0x0890,
          0x08E2, 0x180F, 0x2066, 0x061C, 0x1D173, 0xE007F, 0x2E42, 0x2E43, 0x2E44, 0x2E45, 0x1E95E,
          0x2E4F, 0x2E52, 0x11A3F, 0x16FE2, 0x0300, 0x1AB0, 0x1ABE, 0x1DF5, 0x1DF6, 0x08D4, 0x0610,
          0x11A01, 0x1E8D0, 0x20C0, 0x166D, 0x1886, 0x0130, 0x03A3, 0x1E9E, 0x2126, 0xFB01]
for cp in probes:
    texts.append("a" + chr(cp) + "a")
    texts.append(chr(cp) + " x" + chr(cp))

json.dump(texts, open(out, 'w'), ensure_ascii=False, indent=0)
print(len(texts), 'texts')
