#!/usr/bin/python3
"""Redaction throughput: pages per second of the `redact` command (style black, 10 boxes
per page, 100 pages) beside the same boxes applied by Debian's PyMuPDF (python3-fitz),
which runs the same engine version.

    /usr/bin/python3 bench/redact/redact_bench.py [build-dir] [--pages N] [--runs R]

The command is timed inside one headless tool process, from the request line to its
answer, so process start-up and database set-up are not counted. Both sides save with
full garbage collection and compression. A measurement, not a test: nothing is asserted.
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

import fitz  # python3-fitz

BOXES_PER_PAGE = 10


def make_fixture(path, pages):
    doc = fitz.open()
    for p in range(pages):
        page = doc.new_page(width=595, height=842)
        y = 72
        for line in range(BOXES_PER_PAGE):
            iban = "DE89 3704 0044 0532 %04d %02d" % (p, line)
            page.insert_text((72, y), "Zeile %d Kontoinhaber Max Muster IBAN %s Betrag 12,50 EUR" % (line, iban),
                             fontname="helv", fontsize=11)
            y += 18
        for line in range(20):
            page.insert_text((72, y), "Fliesstext ohne personenbezogene Daten, Absatz %d auf Seite %d." % (line, p + 1),
                             fontname="helv", fontsize=11)
            y += 16
    doc.save(path, garbage=4, deflate=True)


def find_boxes(path):
    """Ten boxes per page: the IBAN of each line, in page space (top-left origin)."""
    doc = fitz.open(path)
    pages = []
    for page in doc:
        rects = []
        for hit in page.search_for("DE89 3704 0044 0532")[:BOXES_PER_PAGE]:
            rects.append({"x": hit.x0, "y": hit.y0, "width": hit.x1 - hit.x0 + 40, "height": hit.y1 - hit.y0,
                          "sensitivityType": "iban"})
        pages.append({"pageNumber": page.number + 1, "rects": rects})
    return pages


def time_ours(invoke, in_path, out_path, pages):
    args = {"inPath": in_path, "outPath": out_path, "pages": pages, "ocrPages": [], "anonymize": False,
            "redactionStyle": "black", "resiscan": False}
    with tempfile.TemporaryDirectory() as data:
        env = dict(os.environ, VX_DATA_DIR=data, VX_LOG="error")
        proc = subprocess.Popen([invoke], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                env=env, text=True)
        start = time.perf_counter()
        proc.stdin.write(json.dumps({"cmd": "redact", "id": 1, "args": args}) + "\n")
        proc.stdin.flush()
        answer = None
        for line in proc.stdout:
            msg = json.loads(line)
            if msg.get("id") == 1:
                answer = msg
                break
        elapsed = time.perf_counter() - start
        proc.stdin.close()
        proc.wait()
    if not answer or "ok" not in answer:
        sys.exit("redact failed: %r" % answer)
    return elapsed, answer["ok"]


def time_fitz(in_path, out_path, pages):
    start = time.perf_counter()
    doc = fitz.open(in_path)
    for entry in pages:
        page = doc[entry["pageNumber"] - 1]
        # The engine-level calls: Debian's 1.21 Python wrapper loses its annotation
        # proxies after about ten annotations on one page (AttributeError 'parent').
        for r in entry["rects"]:
            rect = fitz.Rect(r["x"], r["y"], r["x"] + r["width"], r["y"] + r["height"])
            page._add_redact_annot(rect.quad, fill=(0, 0, 0))
        page._apply_redactions(fitz.PDF_REDACT_IMAGE_PIXELS)
    doc.save(out_path, garbage=4, deflate=True)
    return time.perf_counter() - start


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser()
    ap.add_argument("build", nargs="?", default=os.path.join(here, "..", "..", "build"))
    ap.add_argument("--pages", type=int, default=100)
    ap.add_argument("--runs", type=int, default=3)
    opts = ap.parse_args()
    invoke = os.path.join(opts.build, "tools", "vx-invoke")
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "bench.pdf")
        make_fixture(src, opts.pages)
        pages = find_boxes(src)
        boxes = sum(len(p["rects"]) for p in pages)
        print("fixture: %d pages, %d boxes, engine (PyMuPDF) %s" % (opts.pages, boxes, fitz.VersionFitz))
        ours, theirs = [], []
        for run in range(opts.runs):
            t, result = time_ours(invoke, src, os.path.join(tmp, "ours_%d.pdf" % run), pages)
            ours.append(t)
            theirs.append(time_fitz(src, os.path.join(tmp, "fitz_%d.pdf" % run), pages))
        best_ours, best_fitz = min(ours), min(theirs)
        print("redact (ours, incl. save and verification): best %.3f s  %.1f pages/s  outputUsable=%s"
              % (best_ours, opts.pages / best_ours, result["outputUsable"]))
        print("python3-fitz (annotate, apply, save):       best %.3f s  %.1f pages/s"
              % (best_fitz, opts.pages / best_fitz))


if __name__ == "__main__":
    main()
