#!/usr/bin/python3
"""Throughput and memory of the resident mode.

Pipes N mixed short text requests (10,000 by default) through one `vesk classify --serve --no-ml`
process, pinned to one CPU only when --cpu names one (with --text-head: `vesk classify --serve
--offline` over a model cache holding the tiny bag-of-tokens Gemma encoder of tests/data/text_head
with the real Gemma 3 tokenizer, so the learned text branch runs with a model that costs next to
nothing), in two ways:

  lockstep   the host's way: write one request, read its reply, then write the next;
  pipelined  a writer thread streams all requests while the replies are read.

For each it reports requests per second (first request written to last reply read), the
latency of the first reply (which pays for compiling the patterns), the server's CPU time per
request (user plus system, from /proc), the resident memory sampled
at several points of the run and the peak (VmHWM). Every reply is checked to be a record.

With --compare, both servers run in the same measurement, one after the other, three times
over (lockstep), and the report gives each one's best CPU time per request and their
difference: the learned text step's own processor time per item.

Usage: bench/serve_bench.py [--binary build/release/vesk] [--requests 10000] [--cpu N]
                            [--text-head | --compare]
"""

import argparse
import io
import json
import os
import random
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))

TEMPLATES = [
    "hey are you coming tonight? we're meeting at {n}",
    "see https://example.com/articles/{n}?ref=home for the details",
    "mail me at user{n}@example.org when you are back",
    "AKIAIOSFODNN{n:08d}",
    "ghp_{n:036d}",
    "def f{n}(x):\n    return x * {n}",
    "2026-12-17T06:{m:02d}:00Z ERROR worker-{n} timeout after 30s",
    '{{"id": {n}, "name": "item {n}", "tags": ["a", "b"]}}',
    "your code is {n:06d}",
    "1Z999AA1{n:010d}",
    "- buy milk\n- call mum\n- pay invoice #{n}",
    "Meeting notes {n}: we agreed to ship on Friday.",
    "server 10.0.{m}.{k} is down again",
    "caf\u00e9 \u00fcber na\u00efve \u65e5\u672c\u8a9e {n} \U0001F600",
    "password = s3cr3tV4lue{n}xyz",
    "12 Main Street, Springfield, IL 6270{k}",
]


def make_requests(count, seed=7):
    rng = random.Random(seed)
    lines = []
    for i in range(count):
        t = TEMPLATES[rng.randrange(len(TEMPLATES))]
        n = rng.randrange(1, 10**6)
        text = t.format(n=n, m=n % 60, k=n % 10)
        lines.append(json.dumps({"text": text}, ensure_ascii=False) + "\n")
    return [l.encode("utf-8") for l in lines]


def rss_kib(pid, field="VmRSS"):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return -1


def cpu_seconds(pid):
    """User plus system CPU time the process has used so far."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def varint(n):
    out = b""
    while True:
        low, n = n & 0x7F, n >> 7
        if not n:
            return out + bytes([low])
        out += bytes([low | 0x80])


def lay_text_model(models):
    """The bag-of-tokens encoder and the Gemma 3 tokenizer under embeddinggemma-300m's names, each
    file at least its manifest minimum (the graph padded with a doc_string, the weights sparse)."""
    root = os.path.join(HERE, "..")
    os.makedirs(models, exist_ok=True)
    with open(os.path.join(root, "tests", "data", "text_head", "gemma_bag.onnx"), "rb") as f:
        graph = f.read()
    pad = 400_000
    with open(os.path.join(models, "embeddinggemma-300m.int8.onnx"), "wb") as f:
        f.write(graph + b"\x32" + varint(pad))
        f.truncate(len(graph) + 1 + len(varint(pad)) + pad)
    with open(os.path.join(models, "model_quantized.onnx_data"), "wb") as f:
        f.truncate(250_000_000)
    os.symlink(os.path.abspath(os.path.join(root, ".deps", "tokenizers", "gemma3", "tokenizer.json")),
               os.path.join(models, "embeddinggemma-300m.tokenizer.json"))


def start(binary, home, cpu, text_head):
    env = dict(os.environ, KELVO_VESK_HOME=home)
    def pin():
        if cpu is not None:
            os.sched_setaffinity(0, {cpu})
    if text_head:
        lay_text_model(os.path.join(home, "models"))
    args = ["classify", "--serve", "--offline" if text_head else "--no-ml"]
    return subprocess.Popen([binary] + args, stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                            preexec_fn=pin, bufsize=0)


def check(reply):
    if not reply.startswith(b'{"item_id":"blake3:'):
        raise SystemExit(f"unexpected reply: {reply[:200]!r}")


def run(binary, requests, cpu, mode, text_head, warm=False):
    marks = {max(1, len(requests) * p // 100): p for p in (1, 10, 25, 50, 75, 100)}
    samples = []
    with tempfile.TemporaryDirectory(prefix="vesk-serve-bench-") as home:
        proc = start(binary, home, cpu, text_head)
        time.sleep(3.0 if text_head else 0.2)
        samples.append(("start", rss_kib(proc.pid)))
        # Unbuffered pipes read byte by byte on readline(): buffer the replies.
        out = io.BufferedReader(proc.stdout, 1 << 16)
        if warm:
            # One request answered first: loading (which can outlast the sleep on a busy
            # machine) and the first use of every pattern stay out of the figures.
            proc.stdin.write(requests[0])
            check(out.readline())
        cpu0 = cpu_seconds(proc.pid)
        t0 = time.perf_counter()
        first = None
        if mode == "pipelined":
            def writer():
                for line in requests:
                    proc.stdin.write(line)
            w = threading.Thread(target=writer)
            w.start()
        for i, line in enumerate(requests, 1):
            if mode == "lockstep":
                proc.stdin.write(line)
            reply = out.readline()
            check(reply)
            if text_head and b'"model_versions":{"emb":' not in reply:
                raise SystemExit(f"reply without the text head: {reply[:200]!r}")
            if first is None:
                first = time.perf_counter() - t0
            if i in marks:
                samples.append((f"{marks[i]}%", rss_kib(proc.pid)))
        elapsed = time.perf_counter() - t0
        cpu = cpu_seconds(proc.pid) - cpu0
        if mode == "pipelined":
            w.join()
        peak = rss_kib(proc.pid, "VmHWM")
        proc.stdin.close()
        rest = out.read()
        err = proc.stderr.read()
        status = proc.wait()
        err = b"".join(l for l in err.splitlines(True) if not l.startswith(b"warning: "))
        if rest or err or status != 0:
            raise SystemExit(f"serve ended badly: status {status}, extra output {rest[:200]!r}, "
                             f"stderr {err[:200]!r}")
    return elapsed, first, samples, peak, cpu


def compare(binary, requests, cpu, rounds=3):
    """Best CPU time per request of each server over `rounds` alternating lockstep runs."""
    best = {False: None, True: None}
    for r in range(rounds):
        for text_head in (False, True):
            used = run(binary, requests, cpu, "lockstep", text_head, warm=True)[4] / len(requests)
            if best[text_head] is None or used < best[text_head]:
                best[text_head] = used
            print(f"  round {r + 1}: {'text head' if text_head else '--no-ml  '} "
                  f"{used * 1e6:7.1f} us CPU per request", file=sys.stderr)
    with open("/proc/loadavg") as f:
        load = f.read().split()[0]
    print(f"vesk classify --serve: {len(requests)} mixed short text requests, lockstep, best of "
          f"{rounds} (load average {load})")
    print(f"  --no-ml                 {best[False] * 1e6:8.1f} us CPU per request")
    print(f"  --offline, text head    {best[True] * 1e6:8.1f} us CPU per request")
    print(f"  learned text step       {(best[True] - best[False]) * 1e6:8.1f} us CPU per item")
    return 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", default=os.path.join(HERE, "..", "build", "release", "vesk"))
    ap.add_argument("--requests", type=int, default=10_000)
    ap.add_argument("--cpu", type=int, default=-1, help="CPU to pin the server to (default: no pinning)")
    ap.add_argument("--text-head", action="store_true",
                    help="run the learned text branch with a near-zero-cost encoder")
    ap.add_argument("--compare", action="store_true",
                    help="the text head's CPU time per request against --no-ml's, same run")
    args = ap.parse_args()
    cpu = None if args.cpu < 0 else args.cpu
    requests = make_requests(args.requests)
    if args.compare:
        return compare(args.binary, requests, cpu)
    mode_args = "--offline (text head on)" if args.text_head else "--no-ml"
    print(f"vesk classify --serve {mode_args}: {len(requests)} mixed short text requests "
          f"({sum(map(len, requests)) / len(requests):.0f} bytes on average), "
          f"pinned to CPU {cpu if cpu is not None else 'none'}")
    for mode in ("lockstep", "pipelined"):
        elapsed, first, samples, peak, cpu_used = run(args.binary, requests, cpu, mode, args.text_head)
        steady = [kib for label, kib in samples if label not in ("start", "1%")]
        growth = max(steady) - min(steady) if steady else 0
        print(f"  {mode:<9}  {len(requests) / elapsed:8.0f} req/s  "
              f"({elapsed:.2f} s, first reply {first * 1000:.0f} ms, "
              f"CPU {cpu_used * 1e6 / len(requests):.0f} us per request)")
        print(f"             RSS KiB " + "  ".join(f"{l}={k}" for l, k in samples) +
              f"  peak(VmHWM)={peak}  growth 10%->100%={growth} KiB")
    return 0


if __name__ == "__main__":
    sys.exit(main())
