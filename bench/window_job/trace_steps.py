#!/usr/bin/env python3
"""System calls of the job's calls, call by call, from a trace of bench_job_cpu.

    strace -f -qq -o trace.txt build/bench/window_job/bench_job_cpu --runs=1
    python3 bench/window_job/trace_steps.py trace.txt

bench_job_cpu asks for "/corvane-phase/<call>" before each call; every system call after
that mark, up to the next one, is charged to that call. The benchmark's own process (all its
threads) is counted apart from the programs it starts (Git, the agents' programs), which are
the processes that call execve.
"""
import collections
import re
import sys

LINE = re.compile(r'^(\d+)\s+(?:<\.\.\. )?([a-z_0-9]+)[( ]')
MARK = re.compile(r'"/corvane-phase/([a-z_]+)"')
STATS = {'stat', 'lstat', 'fstat', 'newfstatat', 'statx', 'fstatat64'}


def main(path):
    lines = open(path, encoding='utf-8', errors='replace').read().splitlines()
    first_pid = None
    programs = set()
    for line in lines:
        match = LINE.match(line)
        if not match:
            continue
        pid = match.group(1)
        if first_pid is None:
            first_pid = pid
        if match.group(2) == 'execve' and pid != first_pid:
            programs.add(pid)
    step = 'before'
    occurrences = collections.Counter()
    own = collections.defaultdict(collections.Counter)
    started = collections.defaultdict(collections.Counter)
    for line in lines:
        match = LINE.match(line)
        if not match or 'resumed>' in line:
            continue
        mark = MARK.search(line)
        if mark and match.group(2) in ('access', 'faccessat', 'faccessat2'):
            step = mark.group(1)
            occurrences[step] += 1
            continue
        pid, name = match.groups()
        (started if pid in programs else own)[step][name] += 1
    print(f'{"call":32} {"times":>5} {"syscalls":>9} {"stats":>7} {"children":>9}  top calls (per time)')
    for step in ['add_source', 'discovery_snapshot', 'preview_discovery_decisions',
                 'set_discovery_decisions', 'first_list', 'set_skill_applications', 'apply',
                 'last_list']:
        times = occurrences[step]
        if times == 0:
            continue
        counts = own[step]
        total = sum(counts.values()) / times
        stats = sum(count for name, count in counts.items() if name in STATS) / times
        children = sum(started[step].values()) / times
        top = ', '.join(f'{name} {count / times:.0f}' for name, count in counts.most_common(8))
        print(f'{step:32} {times:5} {total:9.0f} {stats:7.0f} {children:9.0f}  {top}')


if __name__ == '__main__':
    main(sys.argv[1])
