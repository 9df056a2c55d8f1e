#!/usr/bin/env python3
"""Reads the program's timing logs and bench/ui_ping's answer delays for bench/gui.sh.

  gui_figures.py field LOG EVENT [COLUMN]    value of EVENT's COLUMN (default 3: the detail)
  gui_figures.py shown LOG                   milliseconds from process start to the first picture painted
  gui_figures.py extra LOG                   open-to-paint minus the decode, first picture
  gui_figures.py since LOG START_EVENT       first picture painted, milliseconds after START_EVENT
  gui_figures.py steps LOG                   key-to-paint of each step (one per line)
  gui_figures.py rapid LOG                   last key to its picture painted, and pictures painted meanwhile
  gui_figures.py stall LOG PINGS [PHASE]     the longest answer delay (within PHASE, else from the first picture on)
  gui_figures.py opens LOG PHASE...          opens that began within the phases
  gui_figures.py slices LOG...               the three longest events on the interface thread, over the logs
"""
import sys


def lines(log):
    out = []
    for line in open(log, encoding="utf-8", errors="replace"):
        parts = line.split()
        if len(parts) >= 2:
            out.append((float(parts[0]), parts[1], parts[2:]))
    return out


def first(log, event):
    return next((t, rest) for t, e, rest in lines(log) if e == event)


def shown(log):
    return [(t, rest) for t, e, rest in lines(log) if e in ("shown", "shown-cached")]


def monotonic_offset(log):
    t, rest = first(log, "process-start")
    return float(rest[0]) - t


def phase(log, name):
    begin = next(t for t, e, rest in lines(log) if e == "phase-begin" and rest[0] == name)
    end = next(t for t, e, rest in lines(log) if e == "phase-end" and rest[0] == name)
    return begin, end


def main():
    kind, log = sys.argv[1], sys.argv[2]
    if kind == "field":
        col = int(sys.argv[4]) if len(sys.argv) > 4 else 3
        t, rest = first(log, sys.argv[3])
        print(t if col == 1 else rest[col - 3])
    elif kind == "shown":
        start, _ = first(log, "process-start")
        print(f"{shown(log)[0][0] - start:.1f}")
    elif kind == "extra":
        _, rest = shown(log)[0]
        print(f"{float(rest[0]) - float(rest[2].split('=')[1]):.1f}")
    elif kind == "since":
        start, _ = first(log, sys.argv[3])
        print(f"{next(t for t, _ in shown(log) if t > start) - start:.1f}")
    elif kind == "steps":
        keys = [t for t, e, _ in lines(log) if e == "key"]
        paints = [t for t, _ in shown(log)]
        for k in keys:
            after = [p for p in paints if p > k]
            if after:
                print(f"{after[0] - k:.1f}")
    elif kind == "rapid":
        keys = [t for t, e, _ in lines(log) if e == "key"]
        last, rest = first(log, "last-key")
        target = rest[0]
        painted = [(t, r) for t, r in shown(log) if t > keys[0]]
        done = next(t for t, r in painted if r[1] == target and t >= keys[-1])
        print(f"{done - keys[-1]:.1f} {sum(1 for t, r in painted if t < done)} {target}")
    elif kind == "stall":
        offset = monotonic_offset(log)
        pings = [tuple(map(float, l.split())) for l in open(sys.argv[3]) if l.strip()]
        if len(sys.argv) > 4:
            lo, hi = phase(log, sys.argv[4])
        else:
            # While pictures load: from the first one on screen (start-up has goals of its own).
            painted = shown(log)
            lo, hi = (painted[0][0] if painted else first(log, "ready")[0]), 1e18
        # A ping sent shortly before the phase and answered inside it counts as well.
        delays = [d for sent, d in pings if lo - 20 <= sent - offset <= hi]
        print(f"{max(delays) if delays else float('nan'):.1f} {len(delays)}")
    elif kind == "slices":
        # "slice <ms> <event type> <receiver class> [<object name>]", logged by the program.
        found = []
        for path in sys.argv[2:]:
            found += [(float(rest[0]), " ".join(rest[1:]), path.rsplit("/", 1)[-1]) for t, e, rest in lines(path)
                      if e == "slice" and len(rest) >= 3]
        for ms, what, where in sorted(found, reverse=True)[:3]:
            print(f"  {ms:.1f} ms: event {what} ({where})")
    elif kind == "opens":
        windows = [phase(log, p) for p in sys.argv[3:]]
        print(sum(1 for t, e, _ in lines(log) if e == "open" and any(lo <= t <= hi for lo, hi in windows)))


if __name__ == "__main__":
    main()
