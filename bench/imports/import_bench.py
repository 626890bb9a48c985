#!/usr/bin/python3
"""Import throughput and memory: pages per second and peak resident memory of
`normalize_document` for an e-mail and a word-processor file of the same text, beside
`mutool convert` (the same engine version) laying out the same HTML page; then the peak
memory and time of the hostile files (image header bomb, ZIP bomb, lying ZIP entry,
deeply nested MIME).

    /usr/bin/python3 bench/imports/import_bench.py [build-dir] [--paragraphs N]

Each run is one process measured from start to end (/usr/bin/time), so process start-up is
included on both sides. A measurement, not a test: nothing is asserted.
"""
import argparse
import html
import json
import os
import subprocess
import sys
import tempfile
import time
from email.message import EmailMessage

import docx

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
STYLE = ("body{font-family:sans-serif;font-size:10pt;line-height:1.35}h1{font-size:14pt}"
         "pre{white-space:pre-wrap;overflow-wrap:break-word}table{border-collapse:collapse;font-size:8pt}"
         "td,th{border:1px solid #aaa;padding:3px;vertical-align:top}")


def run_child(argv, stdin=None, env=None):
    """Runs argv under /usr/bin/time; answers (stdout, seconds, peak RSS in MiB)."""
    with tempfile.NamedTemporaryFile("r") as stats:
        t0 = time.perf_counter()
        p = subprocess.run(["/usr/bin/time", "-o", stats.name, "-f", "%M"] + argv, input=stdin,
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
        elapsed = time.perf_counter() - t0
        kib = int(stats.read().split()[-1])
        return p.stdout.decode(), elapsed, kib / 1024


def pages_of(pdf):
    info = subprocess.run(["pdfinfo", pdf], capture_output=True, text=True).stdout
    for line in info.splitlines():
        if line.startswith("Pages:"):
            return int(line.split()[1])
    return 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build", nargs="?", default=os.path.join(ROOT, "build"))
    ap.add_argument("--paragraphs", type=int, default=3000)
    args = ap.parse_args()
    tool = os.path.join(args.build, "tools", "vx-invoke")

    with tempfile.TemporaryDirectory() as work:
        env = dict(os.environ, VX_DATA_DIR=os.path.join(work, "data"), VX_LOG="error")
        paras = [f"Absatz {i}: Sehr geehrte Damen und Herren, die IBAN DE89 3704 0044 0532 0130 00 "
                 f"gehört zum Vorgang {i}." for i in range(args.paragraphs)]
        text = "\n".join(paras) + "\n"
        eml = os.path.join(work, "lang.eml")
        m = EmailMessage()
        m["Subject"] = "Benchmark"
        m.set_content(text)
        with open(eml, "wb") as f:
            f.write(m.as_bytes())
        word = os.path.join(work, "lang.docx")
        d = docx.Document()
        for p in paras:
            d.add_paragraph(p)
        d.save(word)
        page = os.path.join(work, "page.html")
        with open(page, "w") as f:
            f.write(f'<!doctype html><html><head><meta charset="utf-8"><style>{STYLE}</style></head><body>'
                    f"<h1>lang.eml</h1><pre>{html.escape(text)}</pre></body></html>")

        print(f"{'input':<28}{'pages':>7}{'seconds':>10}{'pages/s':>10}{'peak MiB':>10}")

        def row(name, pdf, seconds, rss):
            n = pages_of(pdf) if pdf and os.path.exists(pdf) else 0
            print(f"{name:<28}{n:>7}{seconds:>10.2f}{(n / seconds if seconds else 0):>10.1f}{rss:>10.0f}")

        for name, path in (("normalize_document .eml", eml), ("normalize_document .docx", word)):
            line = json.dumps({"cmd": "normalize_document", "args": {"path": path}}) + "\n"
            out, seconds, rss = run_child([tool], line.encode(), env)
            pdf = None
            for l in out.splitlines():
                j = json.loads(l)
                if "ok" in j:
                    pdf = j["ok"]["pdfPath"]
            row(name, pdf, seconds, rss)
        out_pdf = os.path.join(work, "mutool.pdf")
        _, seconds, rss = run_child(["mutool", "convert", "-W", "595", "-H", "842", "-S", "11", "-o", out_pdf, page])
        row("mutool convert (same HTML)", out_pdf, seconds, rss)

        fixtures = os.path.join(work, "fixtures")
        subprocess.run(["/usr/bin/python3", os.path.join(ROOT, "tests/fixtures/imports/make_import_fixtures.py"),
                        fixtures], check=True)
        print(f"\n{'hostile file':<28}{'seconds':>10}{'peak MiB':>10}  answer")
        for f in ("huge.png", "bomb.docx", "lying.docx", "nested.eml", "over-limit.docx"):
            line = json.dumps({"cmd": "normalize_document", "args": {"path": os.path.join(fixtures, f)}}) + "\n"
            out, seconds, rss = run_child([tool], line.encode(), env)
            answer = ""
            for l in out.splitlines():
                j = json.loads(l)
                if "error" in j:
                    answer = j["error"]["message"] if isinstance(j["error"], dict) else j["error"]
                elif "ok" in j:
                    answer = "ok: " + os.path.basename(j["ok"]["pdfPath"])
            print(f"{f:<28}{seconds:>10.2f}{rss:>10.0f}  {answer}")


if __name__ == "__main__":
    sys.exit(main())
