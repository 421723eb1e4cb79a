#!/usr/bin/env python3
"""How the program's time divides around the store's lock while a phase runs, from perf's
system-call tracepoints (run.mjs --profile <phase> --events
'syscalls:sys_enter_flock,syscalls:sys_exit_flock,syscalls:sys_enter_fdatasync,syscalls:sys_exit_fdatasync').

    python3 lock_spans.py <job folder>/perf-apply.data

Prints, from the first lock taken to the last let go: how often a lock was held, the time some
lock was held (of which in fdatasync), the time none was, and the longest stretch with none."""
import re
import subprocess
import sys

LOCK_EX_NB, LOCK_UN = 6, 8
line_re = re.compile(r'^\s*(\S.*?)\s+(\d+)\s+\[\d+\]\s+([\d.]+):\s+syscalls:sys_(enter|exit)_(\w+):\s*(.*)$')


def main(path):
    text = subprocess.run(['perf', 'script', '-i', path], capture_output=True, text=True).stdout
    pending = {}  # tid -> (call, args, start)
    held_since = {}  # (tid, fd) -> start
    spans = []  # (start, end) of each hold
    syncs = []  # (start, end)
    for line in text.splitlines():
        m = line_re.match(line)
        if not m:
            continue
        tid, t, side, call, rest = int(m.group(2)), float(m.group(3)), m.group(4), m.group(5), m.group(6)
        if side == 'enter':
            fd = re.search(r'fd: (0x[0-9a-f]+)', rest)
            cmd = re.search(r'cmd: (0x[0-9a-f]+)', rest)
            pending[tid] = (call, int(fd.group(1), 16) if fd else -1, int(cmd.group(1), 16) if cmd else -1, t)
            continue
        entry = pending.pop(tid, None)
        if not entry or entry[0] != call:
            continue
        _, fd, cmd, start = entry
        ok = rest.strip() in ('0x0', '0')
        if call == 'fdatasync':
            syncs.append((start, t))
        elif call == 'flock' and cmd == LOCK_EX_NB and ok:
            held_since[(tid, fd)] = t
        elif call == 'flock' and cmd == LOCK_UN:
            since = held_since.pop((tid, fd), None)
            if since is not None:
                spans.append((since, start))
    if not spans:
        print('no lock was held')
        return
    spans.sort()
    first, last = spans[0][0], max(end for _, end in spans)
    held = 0.0
    reach = first
    longest_free = 0.0
    for start, end in spans:
        if start > reach:
            longest_free = max(longest_free, start - reach)
        held += max(0.0, end - max(start, reach))
        reach = max(reach, end)
    in_syncs = sum(max(0.0, min(e, last) - max(s, first)) for s, e in syncs)
    whole = last - first
    ms = lambda seconds: f'{seconds * 1000:.0f} ms'
    print(f'{len(spans)} holds over {ms(whole)}: some lock held {ms(held)} ({held / whole:.0%}), '
          f'none {ms(whole - held)}, longest with none {ms(longest_free)}; '
          f'{len(syncs)} fdatasync {ms(in_syncs)}; one hold median '
          f'{sorted(e - s for s, e in spans)[len(spans) // 2] * 1000:.1f} ms')


if __name__ == '__main__':
    main(sys.argv[1])
