#!/usr/bin/env python3
"""Times two shell commands in alternation and prints the median ratio of the pairs.

Runs are paired (ours, theirs, ours, theirs, ... with the order swapped every other pair)
so that a machine whose speed drifts during the run, a shared one say, still gives a
meaningful ratio: each pair is measured under the same conditions. Wall time of the whole
process, start-up included.

usage: paired.py [--runs N] [--warmup N] [--prepare CMD] [--outputs DIR_OURS DIR_THEIRS] [--goal RATIO]
                 NAME REFERENCE OURS_CMD THEIRS_CMD

With --outputs, the total size of the files each side wrote is printed beside the times
(the folders are emptied before every run). With --goal, the ratio is printed beside it
with OK or OVER. With $BENCH_TABLE set, one tab-separated
line (name, reference, ratio, output sizes) is appended to that file.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time


def run(command):
    start = time.monotonic()
    done = subprocess.run(["bash", "-c", command], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    elapsed = time.monotonic() - start
    if done.returncode != 0:
        sys.exit(f"failed ({done.returncode}): {command}\n{done.stderr.decode(errors='replace')}")
    return elapsed


def empty(folder):
    for entry in os.scandir(folder):
        if entry.is_dir(follow_symlinks=False):
            shutil.rmtree(entry.path)
        else:
            os.unlink(entry.path)


def total_size(folder):
    return sum(os.path.getsize(os.path.join(root, name)) for root, _, names in os.walk(folder) for name in names)


def megabytes(n):
    return f"{n / 1e6:.1f} MB" if n >= 1e5 else f"{n / 1e3:.0f} kB"


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--runs", type=int, default=int(os.environ.get("BENCH_RUNS", "5")))
    p.add_argument("--warmup", type=int, default=1)
    p.add_argument("--prepare", default="")
    p.add_argument("--outputs", nargs=2, metavar=("OURS", "THEIRS"))
    p.add_argument("--goal", type=float, help="the largest ratio that meets the goal")
    p.add_argument("name")
    p.add_argument("reference")
    p.add_argument("ours")
    p.add_argument("theirs")
    a = p.parse_args()

    def timed(command, folder):
        if folder:
            empty(folder)
        if a.prepare:
            run(a.prepare)
        return run(command)

    ours_dir, theirs_dir = a.outputs if a.outputs else (None, None)
    for _ in range(a.warmup):
        timed(a.ours, ours_dir)
        timed(a.theirs, theirs_dir)
    ours, theirs = [], []
    for i in range(a.runs):
        if i % 2 == 0:
            ours.append(timed(a.ours, ours_dir))
            theirs.append(timed(a.theirs, theirs_dir))
        else:
            theirs.append(timed(a.theirs, theirs_dir))
            ours.append(timed(a.ours, ours_dir))
    ratios = sorted(o / t for o, t in zip(ours, theirs))
    ratio = statistics.median(ratios)
    sizes = ""
    if a.outputs:
        sizes = f"output {megabytes(total_size(ours_dir))} vs {megabytes(total_size(theirs_dir))}"
    print(f"{a.name}: ours {statistics.median(ours):.3f} s, {a.reference} {statistics.median(theirs):.3f} s, "
          f"ratio {ratio:.2f} (median of {a.runs} pairs, {ratios[0]:.2f}-{ratios[-1]:.2f})" +
          (f" (goal <= {a.goal:.2f}) {'OK' if ratio <= a.goal else 'OVER'}" if a.goal is not None else "") +
          (f"; {sizes}" if sizes else ""), flush=True)
    table = os.environ.get("BENCH_TABLE")
    if table:
        with open(table, "a") as f:
            goal = f" (goal <= {a.goal:.2f})" if a.goal is not None else ""
            f.write(f"{a.name}{goal}\t{a.reference}\t{ratio:.2f}\t{sizes}\n")


if __name__ == "__main__":
    main()
