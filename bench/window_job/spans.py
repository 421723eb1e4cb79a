#!/usr/bin/env python3
"""The job's steps, from the timelines of one or more run.mjs figures files, per size: medians
and ranges over every run, in ms.

    python3 bench/window_job/spans.py figures.json [more.json ...]

to the submit       the click on "Add a folder of skills" to the click on the dialog's submit
submit to found     the submit to every skill shown found
to take in          the click on Discovery to the click on "Take into library"
batch               that click to the batch's answer
page around batch   what the take-in phase spent outside the batch (the page's own part)
list                the click on Skills to the list holding every skill
apply               the click on Apply to the last answer with the batch bar gone
between             WebDriver's own steps between the phases"""
import json
import statistics
import sys


def spans(job):
    timeline = job['timeline']

    def first(what):
        return next((entry['t'] for entry in timeline if entry['what'] == what), None)

    starts = [entry['t'] for entry in timeline if entry['what'] == 'start set_discovery_decisions']
    ends = [entry['t'] for entry in timeline if entry['what'] == 'end set_discovery_decisions']
    manage = first('click batch-manage')
    taken = first('mark taken')
    batch = ends[-1] - manage if ends else 0
    return {
        'whole job': job['totalMs'],
        'to the submit': first('click add-source-submit') - first('click empty-add-folder'),
        'submit to found': first('mark added') - first('click add-source-submit'),
        'to take in': manage - first('click nav-discovery'),
        'batch': batch,
        'page around batch': taken - manage - batch,
        'list': first('mark listed') - first('click nav-skills'),
        'apply': first('mark applied') - first('click batch-apply'),
        'between': job['betweenMs'],
    }


def main(files):
    jobs = [job for name in files for job in json.load(open(name))['jobs'] if job.get('timeline')]
    for size in sorted({job['skills'] for job in jobs}):
        rows = [spans(job) for job in jobs if job['skills'] == size]
        print(f'{size} skills, {len(rows)} runs: median (range)')
        for key in rows[0]:
            values = [row[key] for row in rows]
            print(f'  {key:18s} {statistics.median(values):7.0f}  ({min(values):.0f}-{max(values):.0f})')


if __name__ == '__main__':
    main(sys.argv[1:])
