#!/usr/bin/env python3
"""Median wall time and median processor time (user + system) of whole runs of a command.

  process_times.py RUNS COMMAND...            every run: start, wait for the end
  process_times.py --first-reply RUNS LINE COMMAND...
                                              every run: start, write LINE to its input, time
                                              until the first line of output, then end it

Prints "WALL_MS CPU_MS" (the medians; CPU_MS is that of the whole process in --first-reply
mode). The processor time is the steadier figure on a busy machine: it does not count the
time spent waiting for a core.
"""
import os
import statistics
import subprocess
import sys
import time


def run_once(cmd):
    start = time.perf_counter()
    proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        sys.exit(f"failed ({proc.returncode}): {' '.join(cmd)}")
    return wall, usage.ru_utime + usage.ru_stime


def first_reply_once(cmd, line):
    start = time.perf_counter()
    proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL)
    proc.stdin.write(line.encode() + b"\n")
    proc.stdin.flush()
    reply = proc.stdout.readline()
    wall = time.perf_counter() - start
    proc.stdin.close()
    proc.stdout.read()
    _, _, usage = os.wait4(proc.pid, 0)
    if not reply:
        sys.exit(f"no reply: {' '.join(cmd)}")
    return wall, usage.ru_utime + usage.ru_stime


def main():
    args = sys.argv[1:]
    if args and args[0] == "--first-reply":
        runs, line, cmd = int(args[1]), args[2], args[3:]
        once = lambda: first_reply_once(cmd, line)
    else:
        runs, cmd = int(args[0]), args[1:]
        once = lambda: run_once(cmd)
    once()  # warm the page cache
    samples = [once() for _ in range(runs)]
    wall = statistics.median(s[0] for s in samples) * 1000
    cpu = statistics.median(s[1] for s in samples) * 1000
    print(f"{wall:.2f} {cpu:.2f}")


if __name__ == "__main__":
    main()
