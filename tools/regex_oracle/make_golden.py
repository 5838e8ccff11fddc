#!/usr/bin/env python3
"""Writes tests/data/regex/unicode_matches.golden: every built-in pattern of src/text and
src/file and a set of sample user rules, matched over random mixed-script texts by Rust's
`regex` crate (tools/regex_oracle), whose \\b, \\w, \\d and \\s are Unicode.

Run from the repository root; needs cargo and Debian's librust-regex-dev (the oracle builds
offline from /usr/share/cargo/registry). The texts come from a fixed seed, so a rerun gives
the same file unless the patterns changed.
"""
import os
import random
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
ORACLE = os.path.join(ROOT, "tools", "regex_oracle")
OUT = os.path.join(ROOT, "tests", "data", "regex", "unicode_matches.golden")
TEXT_COUNT = 3000
LONG_TEXTS = 4
# User rules run over the first USER_TEXTS texts, the ones that match almost everywhere over
# the first DENSE_TEXTS, to keep the file small.
USER_TEXTS = 500
DENSE_TEXTS = 120
DENSE = {r"\b", r"\B", r"\b.", r".\b", r"(\b\w)(\w*)\b", r"\B\w+\B", r"\b\w+\b", r"[\W]+",
         r"\w+\b\W*", r"(?s)\b.+?\b", r"\S+\b", r"[\D]+", r"[^\W\d]+", r"\w\b\W", r"(?:\w+\b)+",
         r"[^\D_]+", r"[-\s.]+", r"[^\S]+", r"[^\w\s]+", r"[[:alpha:]]+\b", r"\b[\p{L}\p{M}]+\b",
         r"\b\d*\b", r"(?i)\b[\s\d]*?\b"}


def builtin_patterns():
    found = []
    for rel in ("src/text", "src/file"):
        for name in sorted(os.listdir(os.path.join(ROOT, rel))):
            if not name.endswith(".cpp"):
                continue
            with open(os.path.join(ROOT, rel, name), encoding="utf-8") as f:
                src = f.read()
            for m in re.finditer(r'R"re\((.*?)\)re"', src, re.S):
                found.append(m.group(1))
            # Patterns built from a tag name, as html.cpp builds its block patterns.
            if 'std::string("(?is)<") + name + "\\\\b.*?</" + name + ">"' in src:
                for tag in ("script", "style"):
                    found.append("(?is)<" + tag + "\\b.*?</" + tag + ">")
    unique = []
    for p in found:
        if p not in unique:
            unique.append(p)
    return unique


USER_RULES = [
    r"\bcafé\b", r"(?i)\bcode\b", r"\b\w+\b", r"\b\d+\b", r"\b\d{4,8}\b", r"\B\w+\B",
    r"^[\w.-]+@[\w-]+\.\w+", r"[\w-]+@[\w-]+\.\w{2,}", r"[-\s.]+", r"[\W]+", r"[^\S]+",
    r"[^\W\d]+", r"[\D]+", r"[^\D_]+", r"\bдом\b", r"(?i)\bπ\w*", r"\b[А-Яа-яЁё]+\b",
    r"\w+\b\W*", r"(?m)^\w+\b", r"\bfoo\b|\bbar", r"(\b\w)(\w*)\b", r"x\b", r"\b", r"\B",
    r"\b\p{Greek}+\b", r"\b\p{Arabic}+\b", r"(?i)\bété\b", r"\S+\b", r"\b.", r".\b",
    r"(?s)\b.+?\b", r"[^\w\s]+", r"[\d\-]+", r"\b(?:one|two)\b", r"\bone\b\s+\btwo\b",
    r"\b[0-9]{3}\b", r"\b\S+@\S+\b", r"(?i)\b(?:secret|token)\b\s*[:=]\s*(\S+)",
    r"\b\w+\b$", r"^\b\w", r"\b$", r"(?m)\b$", r"\w\b\W", r"(?:\w+\b)+", r"(\d)\b",
    r"\b(\w+)\s+(\w+)\b", r"[[:alpha:]]+\b", r"\b[\p{L}\p{M}]+\b", r"a|\bb|\Bc",
    r"\b\p{Han}+", r"\b\d[\d ]*\d\b", r"(?i)\bstrasse\b|\bstraße\b", r"\B-\B",
    r"\b\d*\b", r"(?i)\b[\s\d]*?\b", r"\b(?:\w+\s*)?\b\d", r"(?:a\b)?\b-",
]


# Token pools for the texts. No circled or squared letters: Rust counts those as alphabetic,
# the project's \w follows the general categories.
def pools(rng):
    def alnum(n, chars="ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"):
        return "".join(rng.choice(chars) for _ in range(n))

    def digits(n, chars="0123456789"):
        return "".join(rng.choice(chars) for _ in range(n))

    latin = ["the", "code", "cafe", "café", "naïve", "Straße", "strasse", "select", "from",
             "SELECT", "FROM", "TODO", "todo", "to-do", "ERROR", "WARN", "WARNING", "info",
             "def", "import", "return", "fn", "let", "mut", "const", "track", "tracking",
             "number", "verification", "is", "otp", "passcode", "password", "token", "auth",
             "secret", "api_key", "apiKey", "AWS_SECRET_ACCESS_KEY", "one", "two", "foo", "bar",
             "été", "Été", "ÉTÉ", "x", "b", "c", "e\u0301", "fi", "ñandú", "Zürich", "łódź",
             "while", "if", "else", "public", "class", "void", "println!", "vec![1]", "self.x",
             "console.log", "std::vector", "nullptr", "fmt.Println", "Write-Host", "$env:PATH",
             "echo", "grep", "esac", "done", "fi", "join", "inner", "group by", "order by",
             "insert into", "create table", "where", "code is", "code:", "login code"]
    cyrillic = ["дом", "код", "привет", "Москва", "ДОМ", "ёлка", "мир", "пароль"]
    greek = ["πόλη", "Ωmega", "λόγος", "π", "Πι", "αβγ", "ΣΊΣΥΦΟΣ"]
    arabic = ["مرحبا", "رمز", "كود", "السلام", "عربي"]
    cjk = ["東京", "漢字", "中文", "日本語", "한국어", "カタカナ", "ひらがな"]
    emoji = ["😀", "👍", "👍🏽", "👨\u200d👩\u200d👧", "❤\ufe0f", "🇩🇪", "🎉", "✅", "™", "©"]
    joiners = ["\u200d", "\u200c", "a\u200db", "ن\u200cم"]
    punct = list(".,-_:=\"'()[]#@/\\$&|!?+*;{}<>%~^`") + ["->", "=>", "::", "==", "!=", "...",
                                                      "—", "–", "«", "»", "„", "“", "”", "¿", "€"]
    spaces = [" ", " ", " ", "  ", "\t", "\n", "\u00a0", "\u3000", "\u2028", "\r\n", "\n\n"]

    def values():
        return [
            digits(rng.randint(1, 8)),
            digits(rng.randint(4, 8), "٠١٢٣٤٥٦٧٨٩"),
            digits(rng.randint(4, 6), "०१२३४५६७८९"),
            "4111 1111 1111 1111", "4111-1111-1111-1111", "4111111111111111", digits(16),
            "555-123-4567", "+1 (555) 123-4567", "(555) 123-4567", "+44 20 7946 0958",
            "DE89 3704 0044 0532 0130 00", "DE89370400440532013000", "GB82WEST12345698765432",
            "123-45-6789", "192.168.0.1", "10.0.0.255", "1Z999AA10123456784",
            "9400 1000 0000 0000 0000 00", "9400100000000000000000",
            "a.b@example.com", "john_doe+x@mail.example.org", "x@y", "user@host.co",
            "https://example.com/x?y=1", "HTTP://EXAMPLE.ORG", "ftp://files.example.net/a",
            "git+ssh://host/repo", "AKIA" + alnum(16, "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"),
            "ghp_" + alnum(36), "github_pat_" + alnum(30, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_"),
            "glpat-" + alnum(20) + "-", "xoxb-" + digits(12) + "-" + alnum(10),
            "sk_live_" + alnum(24), "pk_test_" + alnum(20), "AIza" + alnum(35),
            "sk-ant-" + alnum(30), "sk-proj-" + alnum(20) + "T3BlbkFJ" + alnum(20),
            "sk-" + alnum(20) + "T3BlbkFJ" + alnum(20), "npm_" + alnum(36),
            "SG." + alnum(22) + "." + alnum(43), "SK" + alnum(32, "0123456789abcdef"),
            "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0." + alnum(10),
            "-----BEGIN RSA PRIVATE KEY-----", "-----END PRIVATE KEY-----",
            "#fff", "#a1b2c3", "v1.2.3", "1.0.0-beta.1", "2024-01-31", "31/12/2024",
            "48.85, 2.35", "0x" + alnum(40, "0123456789abcdef"), "00:1A:2b:3C:4d:5E",
            "1HGCM82633A004352", "/usr/local/bin", "~/notes.txt", "C:\\Windows\\x.txt",
            "\\\\server\\share", "550e8400-e29b-41d4-a716-446655440000",
            "2024-01-02 10:11:12", "2024-01-02T10:11:12Z", "Jan  5 10:11:12 ", "[2024-01-02 10:11]",
            "Traceback (most recent call last)", "\tat com.x.Y.z(", "panicked at ", '  File "',
            "# Title", "## Sub", "- item", "* item", "[a](b)", "[ ] task", "[x] done",
            "- [X] done", "key: value", "name: a b c d", "[section]", "x = 1;", "{", "}",
            "<script>alert(1)</script>", "<SCRIPT type=x>a</script>", "<scripts>", "<scripté>",
            "<style>p{}</style>", "</style>", "<script\u00a0>x</script>",
            "password=" + alnum(14), "api-key: \"" + alnum(16) + "\"", "token := " + alnum(12),
            "verification code: " + digits(6), "your code is " + digits(6, "٠١٢٣٤٥٦٧٨٩"),
            "otp " + digits(5), "tracking number: " + digits(12), "track " + digits(10),
            "карта4111111111111111", "4111111111111111Ω", "№" + digits(16),
        ]

    return latin, cyrillic, greek, arabic, cjk, emoji, joiners, punct, spaces, values


def make_texts(rng):
    latin, cyrillic, greek, arabic, cjk, emoji, joiners, punct, spaces, values = pools(rng)
    groups = [(latin, 8), (cyrillic, 3), (greek, 2), (arabic, 2), (cjk, 2), (emoji, 2),
              (joiners, 1), (punct, 4), (None, 8)]
    weights = [w for _, w in groups]
    texts = []
    for _ in range(TEXT_COUNT):
        parts = []
        for _ in range(rng.randint(1, 14)):
            pool, _w = rng.choices(groups, weights)[0]
            parts.append(rng.choice(values()) if pool is None else rng.choice(pool))
            r = rng.random()
            if r < 0.55:
                parts.append(rng.choice(spaces))
            elif r < 0.75:
                parts.append(rng.choice(punct))
            # otherwise glued to the next token
        text = "".join(parts)
        if rng.random() < 0.5:
            text = text.strip()
        texts.append(text)
    return texts


def long_texts(rng, texts):
    """A few long texts made of the short ones, matched by the built-in patterns only: searches
    there look at the text a stretch at a time."""
    return [" ".join(rng.sample(texts, 60)) for _ in range(LONG_TEXTS)]


def escape(s):
    return s.replace("\\", "\\\\").replace("\n", "\\n").replace("\r", "\\r").replace("\t", "\\t")


def main():
    rng = random.Random(20261217)
    patterns = builtin_patterns() + USER_RULES
    texts = make_texts(rng)
    texts += long_texts(rng, texts)
    builtin = builtin_patterns()
    limits = [0] * len(builtin) + [DENSE_TEXTS if p in DENSE else USER_TEXTS for p in USER_RULES]
    lines = [f"P\t{n}\t{escape(p)}" for n, p in zip(limits, patterns)]
    lines += ["T\t" + escape(t) for t in texts]
    subprocess.run(["cargo", "build", "--release", "--quiet"], cwd=ORACLE, check=True)
    binary = os.path.join(ORACLE, "target", "release", "regex_oracle")
    result = subprocess.run([binary], input="\n".join(lines) + "\n", capture_output=True,
                            text=True, check=True)
    os.makedirs(os.path.dirname(OUT), exist_ok=True)
    with open(OUT, "w", encoding="utf-8") as f:
        f.write(result.stdout)
    errors = [l for l in result.stdout.splitlines() if l.startswith("E\t")]
    print(f"{len(patterns)} patterns, {len(texts)} texts, {os.path.getsize(OUT)} bytes",
          file=sys.stderr)
    for e in errors:
        print(e, file=sys.stderr)


if __name__ == "__main__":
    main()
