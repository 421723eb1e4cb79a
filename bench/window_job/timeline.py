#!/usr/bin/env python3
"""Prints what the page saw in one job of a run.mjs figures file, in ms from the job's first
click: clicks, each call's start and end, milestones and changes of the counts on screen.

    python3 bench/window_job/timeline.py figures.json [--skills 17] [--run 1] [--no-counts]
"""
import argparse
import json

parser = argparse.ArgumentParser()
parser.add_argument("figures")
parser.add_argument("--skills", type=int, default=None)
parser.add_argument("--run", type=int, default=1, help="which run of that size, from 1")
parser.add_argument("--no-counts", action="store_true", help="leave out the changes of the counts")
args = parser.parse_args()

jobs = json.load(open(args.figures))["jobs"]
if args.skills is not None:
    jobs = [job for job in jobs if job["skills"] == args.skills]
job = jobs[args.run - 1]
print(f"{job['skills']} skills, whole job {job['totalMs']} ms")
for entry in job.get("timeline", []):
    if args.no_counts and entry["what"].startswith("counts "):
        continue
    print(f"{entry['t']:9.1f}  {entry['what']}")
