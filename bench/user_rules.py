#!/usr/bin/python3
"""Writes large user-rules.json files and long texts, for measuring what many user rules cost.

    bench/user_rules.py rules HOME KIND COUNT   # writes HOME/models/user-rules.json
    bench/user_rules.py text SIZE COUNT > FILE  # SIZE bytes of words, some of them rule literals

KIND is one of:
  word16   `\\w{16}` followed by a short literal (1,000 of them make an 87 KB file);
  literal  a plain word of eight to ten letters;
  name     `(?i)\\bNAME\\b` around such a word.
Rule i of every kind uses the same word, so a text written with COUNT rules hits some of each.
Then, for example:

    KELVO_VESK_HOME=HOME /usr/bin/time -v ./vesk classify --no-ml --text hello
    KELVO_VESK_HOME=HOME /usr/bin/time -v ./vesk rules >/dev/null
    KELVO_VESK_HOME=HOME /usr/bin/time -v ./vesk classify --no-ml FILE
"""
import json
import os
import random
import sys

LETTERS = "abcdefghijklmnopqrstuvwxyz"


def word(i):
    """A distinct lowercase word for each i: eight to ten letters."""
    out = ""
    n = i
    for _ in range(4):
        out += LETTERS[n % 26]
        n //= 26
    return "qz" + out + LETTERS[(i * 7) % 26] + "x" + "y" * (i % 3)


def rule(kind, i):
    w = word(i)
    if kind == "word16":
        match = "\\w{16}" + w[:6]
    elif kind == "literal":
        match = w
    elif kind == "name":
        match = "(?i)\\b" + w + "\\b"
    else:
        sys.exit("unknown kind " + kind)
    return {"name": "%s-rule-%05d" % (kind, i), "match": match, "tags": ["t%d" % (i % 50), "bench"]}


def write_rules(home, kind, count):
    models = os.path.join(home, "models")
    os.makedirs(models, exist_ok=True)
    rules = [rule(kind, i) for i in range(count)]
    with open(os.path.join(models, "user-rules.json"), "w") as f:
        f.write('{"rules": [\n')
        f.write(",\n".join(json.dumps(r) for r in rules))
        f.write("\n]}\n")


def write_text(size, count):
    rng = random.Random(1)
    vocabulary = ["the", "of", "invoice", "meeting", "deploy", "server", "report", "and",
                  "customer", "order", "shipping", "review", "notes", "build", "failed", "ok"]
    out = []
    total = 0
    n = 0
    while total < size:
        n += 1
        if count and n % 97 == 0:
            w = word(rng.randrange(count))
        else:
            w = rng.choice(vocabulary)
        sep = "\n" if n % 12 == 0 else " "
        out.append(w + sep)
        total += len(w) + 1
    sys.stdout.write("".join(out)[:size])


if __name__ == "__main__":
    if len(sys.argv) == 5 and sys.argv[1] == "rules":
        write_rules(sys.argv[2], sys.argv[3], int(sys.argv[4]))
    elif len(sys.argv) == 4 and sys.argv[1] == "text":
        write_text(int(sys.argv[2]), int(sys.argv[3]))
    else:
        sys.exit(__doc__)
