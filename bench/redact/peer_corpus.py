#!/usr/bin/python3
"""The program beside PyMuPDF on a sample of public test PDFs kept outside the repository:
every file goes through `tools/leak-suite --peer pymupdf --strict` in its own process
(a hostile file holds up one process, not the run), a few at a time, and the per-file
lines are tallied into one table per channel.

    python3 bench/redact/peer_corpus.py --corpus DIR [--whole NAME ...] [--draw N]
        [--seed S] [--exclude LIST] [--max-mb 20] [--jobs 4] [--log FILE] [--table FILE]
    python3 bench/redact/peer_corpus.py --tally LOG [--table FILE]

The sample: every PDF of the folders named by --whole (below --corpus), and N more drawn
with the seed from the remaining folders, leaving out files larger than --max-mb and
those listed in --exclude (one path a line, e.g. files an earlier run had no word to
pick in). Run it under `taskset` to keep it to its share of the machine. A measurement,
not a test: nothing is asserted.
"""
import argparse
import collections
import concurrent.futures
import os
import random
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SUITE = os.path.join(HERE, '..', '..', 'tools', 'leak-suite')
CHANNELS = ('text', 'streams', 'metadata', 'annotations', 'structure', 'width', 'moved', 'qpdf')
# One file may take the program and PyMuPDF each up to the suite's own limit, plus the checks.
FILE_LIMIT = 900
LINE = re.compile(r'^(PEER OK  |PEER FAIL|PEER ERROR|OK  |SKIP|FAIL|REMOVED) (/.+?\.pdf)(?::\s*(.*))?$', re.I)


def pdfs_below(folder):
    for root, _, files in os.walk(folder):
        for f in sorted(files):
            if f.lower().endswith('.pdf'):
                yield os.path.join(root, f)


def draw_sample(args):
    excluded = set()
    if args.exclude:
        with open(args.exclude) as f:
            excluded = {line.strip() for line in f if line.strip()}
    whole, rest = [], []
    for name in sorted(os.listdir(args.corpus)):
        folder = os.path.join(args.corpus, name)
        if not os.path.isdir(folder) or name in args.skip:
            continue
        for pdf in sorted(pdfs_below(folder)):
            if name in args.whole:
                whole.append(pdf)
            elif os.path.getsize(pdf) <= args.max_mb * 1024 * 1024 and pdf not in excluded:
                rest.append(pdf)
    rng = random.Random(args.seed)
    return whole + sorted(rng.sample(rest, min(args.draw, len(rest))))


def run_file(invoke, pdf):
    cmd = [sys.executable, SUITE, '--peer', 'pymupdf', '--strict', '--pick', '3']
    if invoke:
        cmd += ['--invoke', invoke]
    try:
        r = subprocess.run(cmd + [pdf], capture_output=True, timeout=FILE_LIMIT)
        lines = [line for line in r.stdout.decode('utf-8', errors='replace').splitlines() if LINE.match(line)]
    except subprocess.TimeoutExpired:
        lines = []
    if not any(not line.startswith('PEER') for line in lines):
        lines.append(f'FAIL {pdf}: no answer within {FILE_LIMIT} s (file limit)')
    return lines


def findings(body):
    """{channel: count} of a FAIL line's findings, counted as the suite counts them."""
    out = {}
    for part in body.split('; '):
        channel, _, rest = part.partition(': ')
        if channel not in CHANNELS:
            continue
        total = 0
        for f in rest.split(', '):
            m = re.match(r'(\d+) ', f)
            total += int(m.group(1)) if m else 1
        out[channel] = total
    return out


def tally(lines):
    """Per side (the program; PyMuPDF; PyMuPDF on only the files the program called usable):
    counts, and per channel the files failing and what they hold."""
    side = {k: {'files': collections.Counter(), 'found': collections.Counter(), 'n': collections.Counter()}
            for k in ('ours', 'peer', 'same')}
    parsed = [m for m in (LINE.match(line.rstrip('\n')) for line in lines) if m]
    usable = {m.group(2) for m in parsed
              if m.group(1) == 'OK  ' or (m.group(1) == 'FAIL' and findings(m.group(3) or ''))}
    for m in parsed:
        kind, pdf, body = m.group(1), m.group(2), m.group(3) or ''
        sides = [side['ours']]
        if kind.startswith('PEER'):
            sides = [side['peer']] + ([side['same']] if pdf in usable else [])
        for s in sides:
            count(s, kind.replace('PEER ', '').strip(), body)
    return side


def count(s, kind, body):
    s['n']['files'] += 1
    if kind == 'SKIP':
        s['n']['skipped'] += 1
    elif kind == 'OK':
        s['n']['usable'] += 1
    elif 'output removed by the program' in body:
        s['n']['withheld'] += 1
    elif kind == 'ERROR' or not findings(body):
        s['n']['errors'] += 1
    else:
        s['n']['usable'] += 1
        for c, k in findings(body).items():
            s['files'][c] += 1
            s['found'][c] += k


def table(side):
    ours, peer, same = side['ours'], side['peer'], side['same']
    rows = ['| | program: files / found | PyMuPDF: files / found | PyMuPDF, same files as the program |',
            '|---|---|---|---|',
            f'| files run | {ours["n"]["files"]} | {peer["n"]["files"]} | {same["n"]["files"]} |',
            f'| skipped (no word to pick, password) | {ours["n"]["skipped"]} | - | - |',
            f'| usable outputs checked | {ours["n"]["usable"]} | {peer["n"]["usable"]} | {same["n"]["usable"]} |']
    for c in CHANNELS:
        rows.append(f'| {c} | {ours["files"][c]} / {ours["found"][c]} | {peer["files"][c]} / {peer["found"][c]} | '
                    f'{same["files"][c]} / {same["found"][c]} |')
    rows.append(f'| withheld by the program | {ours["n"]["withheld"]} | - | - |')
    rows.append(f'| errors (no output) | {ours["n"]["errors"]} | {peer["n"]["errors"]} | - |')
    return '\n'.join(rows) + '\n'


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument('--corpus')
    ap.add_argument('--whole', nargs='*', default=[])
    ap.add_argument('--skip', nargs='*', default=[], help='folders below --corpus to leave out')
    ap.add_argument('--draw', type=int, default=0)
    ap.add_argument('--seed', default='peer')
    ap.add_argument('--exclude')
    ap.add_argument('--max-mb', type=float, default=20)
    ap.add_argument('--jobs', type=int, default=4)
    ap.add_argument('--invoke')
    ap.add_argument('--log')
    ap.add_argument('--tally')
    ap.add_argument('--table')
    args = ap.parse_args()
    if args.tally:
        with open(args.tally, errors='replace') as f:
            lines = f.readlines()
    else:
        if not args.corpus:
            ap.error('--corpus or --tally')
        sample = draw_sample(args)
        print(f'{len(sample)} files', file=sys.stderr)
        lines = []
        log = open(args.log, 'a') if args.log else None
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            running = [pool.submit(run_file, args.invoke, pdf) for pdf in sample]
            for done in concurrent.futures.as_completed(running):
                result = done.result()
                lines += result
                if log:
                    log.write('\n'.join(result) + '\n')
                    log.flush()
    text = table(tally(lines))
    if args.table:
        with open(args.table, 'w') as f:
            f.write(text)
    print(text)


if __name__ == '__main__':
    main()
