#!/usr/bin/env python3
"""How long the window's processes spent in each traced system call while one phase ran, from
perf's system-call tracepoints (run.mjs --profile <phase> --events
'syscalls:sys_enter_syncfs,syscalls:sys_exit_syncfs,syscalls:sys_enter_fdatasync,...').

    python3 syscall_spans.py <job folder>/perf-take-in.data

Prints, per process name and call: how many calls, their time in all and the longest one, and
the span from the first traced event to the last."""
import collections
import re
import subprocess
import sys

line_re = re.compile(r'^\s*(\S.*?)\s+(\d+)\s+\[\d+\]\s+([\d.]+):\s+syscalls:sys_(enter|exit)_(\w+):')


def main(path):
    text = subprocess.run(['perf', 'script', '-i', path], capture_output=True, text=True).stdout
    pending = {}
    totals = collections.defaultdict(lambda: [0, 0.0, 0.0])
    first = last = None
    for line in text.splitlines():
        m = line_re.match(line)
        if not m:
            continue
        comm, tid, t, side, call = m.group(1), int(m.group(2)), float(m.group(3)), m.group(4), m.group(5)
        first = t if first is None else first
        last = t
        if side == 'enter':
            pending[tid] = (call, t)
            continue
        entry = pending.pop(tid, None)
        if not entry or entry[0] != call:
            continue
        spent = t - entry[1]
        total = totals[(comm, call)]
        total[0] += 1
        total[1] += spent
        total[2] = max(total[2], spent)
    if first is None:
        print('no traced calls')
        return
    print(f'span of the traced calls: {(last - first) * 1000:.1f} ms')
    for (comm, call), (count, spent, longest) in sorted(totals.items(), key=lambda item: -item[1][1]):
        print(f'  {comm:16s} {call:12s} {count:6d} calls  {spent * 1000:9.1f} ms  longest {longest * 1000:7.1f} ms')


if __name__ == '__main__':
    main(sys.argv[1])
