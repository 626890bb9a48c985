#!/usr/bin/python3
"""Whole-process throughput and withheld outputs on files of ordinary letters: parse -> detect -> accept every
proposal -> redact (with save, proofs and the residual re-scan) through the headless
tool, per file size, next to the engine's own text extraction (`mutool draw -F stext`)
and PyMuPDF (Debian's python3-fitz) on the same files.

    /usr/bin/python3 bench/letters/letters_bench.py [build-dir] [--sizes 100,500,2000] [--seed 41]
                                                   [--invoke PATH]

The files come from build/bench/bench_letters (one generated Helvetica letter a page, seeded)
and from dejavu_letters.py (DejaVu Sans at 8-10 pt and 1.2 x leading, seeded); a letter
file withheld (outputUsable false) is printed with the reason: ordinary letters must
never be.
Each measured program runs in its own process, started through GNU time, which reports
its maximum resident set. PyMuPDF extracts the words of every page, then applies
the same boxes as the product (without any proof) and saves. A measurement, not a
test: nothing is asserted, the figures are printed.
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


# Linux keeps the peak resident set across exec, so a program started straight from this
# script would report this script's own peak (it holds the large answers) as a floor.
# GNU time, a small process, starts each measured program and reports its peak.
TIMED = ["/usr/bin/time", "-f", "TW_PEAK_KIB %M", "--"]


def wait_child(proc, stderr_path):
    """Waits for `proc` (started through TIMED); answers (exit status, peak resident set in MiB)."""
    proc.wait()
    peak = 0.0
    with open(stderr_path, errors="replace") as f:
        for line in f:
            if line.startswith("TW_PEAK_KIB "):
                peak = int(line.split()[1]) / 1024.0
    return proc.returncode, peak


class Invoke:
    """One headless tool process; requests are sent one after the other."""

    def __init__(self, path, data_dir):
        env = dict(os.environ, VX_DATA_DIR=data_dir, VX_LOG="error")
        self.stderr_path = os.path.join(data_dir, "stderr.txt")
        with open(self.stderr_path, "w") as err:
            self.proc = subprocess.Popen(TIMED + [path], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=err,
                                         env=env)
        self.next_id = 0

    def raw(self, cmd, args_json):
        """Sends one request; answers (seconds, raw JSON text of the "ok" value)."""
        self.next_id += 1
        head = b'{"id":%d,"cmd":"%s","ok":' % (self.next_id, cmd.encode())
        line = b'{"id":%d,"cmd":"%s","args":' % (self.next_id, cmd.encode()) + args_json + b"}\n"
        start = time.perf_counter()
        self.proc.stdin.write(line)
        self.proc.stdin.flush()
        while True:
            answer = self.proc.stdout.readline()
            if not answer:
                sys.exit("%s: the headless tool ended without an answer" % cmd)
            if answer.startswith(b'{"event"'):
                continue
            break
        elapsed = time.perf_counter() - start
        if not answer.startswith(head):
            sys.exit("%s failed: %s" % (cmd, answer[:400].decode(errors="replace")))
        return elapsed, answer[len(head):].rstrip()[:-1]

    def close(self):
        self.proc.stdin.close()
        return wait_child(self.proc, self.stderr_path)


def run_ours(invoke, pdf, out_pdf):
    with tempfile.TemporaryDirectory() as data:
        tool = Invoke(invoke, data)
        t_parse, parsed = tool.raw("parse_pdf", json.dumps({"path": pdf}).encode())
        t_detect, detected = tool.raw("detect", b'{"parsed":' + parsed + b',"options":{"regexOnly":true}}')
        del parsed
        suggestions = json.loads(detected)["suggestions"]
        pages = {}
        for s in suggestions:
            pages.setdefault(s["pageNumber"], []).append(
                {"x": s["bboxX"], "y": s["bboxY"], "width": s["bboxWidth"], "height": s["bboxHeight"],
                 "sensitivityType": s["sensitivityType"]})
        page_list = [{"pageNumber": n, "rects": r} for n, r in sorted(pages.items())]
        args = {"inPath": pdf, "outPath": out_pdf, "pages": page_list, "ocrPages": [], "anonymize": False,
                "resiscan": False}
        t_redact, redacted = tool.raw("redact", json.dumps(args).encode())
        _, peak = tool.close()
    result = json.loads(redacted)
    return {"parse": t_parse, "detect": t_detect, "redact": t_redact, "peak": peak,
            "usable": result.get("outputUsable"), "remaining": result.get("remainingPii"),
            "residuals": result.get("residualTexts") or [], "boxes": len(suggestions), "pages": page_list,
            "error": (result.get("verification") or {}).get("error")}


def run_mutool(pdf, tmp):
    err_path = os.path.join(tmp, "mutool.err")
    start = time.perf_counter()
    with open(err_path, "w") as err:
        proc = subprocess.Popen(TIMED + ["mutool", "draw", "-q", "-F", "stext", "-o", "/dev/null", pdf],
                                stdout=subprocess.DEVNULL, stderr=err)
    code, peak = wait_child(proc, err_path)
    elapsed = time.perf_counter() - start
    return None if code != 0 else {"time": elapsed, "peak": peak}


FITZ_CHILD = r"""
import json, sys, time
import fitz
pdf, boxes_path, out = sys.argv[1:4]
pages = json.load(open(boxes_path))
t0 = time.perf_counter()
doc = fitz.open(pdf)
words = sum(len(page.get_text("words")) for page in doc)
t1 = time.perf_counter()
for entry in pages:
    page = doc[entry["pageNumber"] - 1]
    for r in entry["rects"]:
        rect = fitz.Rect(r["x"], r["y"], r["x"] + r["width"], r["y"] + r["height"])
        # The engine-level call: Debian's 1.21 wrapper loses its annotation proxies
        # after about ten annotations on one page.
        page._add_redact_annot(rect.quad, fill=(0, 0, 0))
    page._apply_redactions(fitz.PDF_REDACT_IMAGE_PIXELS)
doc.save(out, garbage=4, deflate=True)
t2 = time.perf_counter()
print(json.dumps({"words": t1 - t0, "redact": t2 - t1, "wordCount": words}))
"""


def fitz_available():
    return subprocess.run(["/usr/bin/python3", "-c", "import fitz"], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0


def run_fitz(pdf, pages, tmp):
    boxes = os.path.join(tmp, "boxes.json")
    with open(boxes, "w") as f:
        json.dump(pages, f)
    err_path = os.path.join(tmp, "fitz.err")
    with open(err_path, "w") as err:
        proc = subprocess.Popen(TIMED + ["/usr/bin/python3", "-c", FITZ_CHILD, pdf, boxes,
                                         os.path.join(tmp, "fitz.pdf")], stdout=subprocess.PIPE, stderr=err)
    out = proc.stdout.read()
    code, peak = wait_child(proc, err_path)
    if code != 0:
        return None
    r = json.loads(out)
    r["peak"] = peak
    return r


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build", nargs="?", default=os.path.join(HERE, "..", "..", "build"))
    ap.add_argument("--sizes", default="100,500,2000")
    ap.add_argument("--seed", type=int, default=41)
    ap.add_argument("--invoke", help="headless tool to measure (default: the build's)")
    ap.add_argument("--fonts", default="helvetica,dejavu",
                    help="letter files to measure: helvetica (build/bench/bench_letters, 10 pt, 13 pt apart) and/or "
                         "dejavu (dejavu_letters.py: DejaVu Sans 8-10 pt at 1.2 x leading, needs python3-fitz)")
    opts = ap.parse_args()
    generator = os.path.join(opts.build, "bench", "bench_letters")
    invoke = opts.invoke or os.path.join(opts.build, "tools", "vx-invoke")
    with_fitz = fitz_available()
    if not with_fitz:
        print("PyMuPDF (python3-fitz) is not installed: compared with mutool only")

    rows = []
    with tempfile.TemporaryDirectory() as tmp:
        runs = [(f, int(s)) for f in opts.fonts.split(",") for s in opts.sizes.split(",")]
        if not with_fitz:
            runs = [(f, s) for f, s in runs if f != "dejavu"]
        for font, size in runs:
            pdf = os.path.join(tmp, "letters_%s_%d.pdf" % (font, size))
            if font == "dejavu":
                subprocess.run(["/usr/bin/python3", os.path.join(HERE, "dejavu_letters.py"), str(size), str(opts.seed),
                                pdf], check=True)
            else:
                subprocess.run([generator, str(size), str(opts.seed), pdf], check=True)
            start = time.perf_counter()
            ours = run_ours(invoke, pdf, os.path.join(tmp, "out_%d.pdf" % size))
            ours["total"] = time.perf_counter() - start
            mutool = run_mutool(pdf, tmp)
            fitz = run_fitz(pdf, ours["pages"], tmp) if with_fitz else None
            rows.append((size, ours, mutool, fitz))
            work = ours["parse"] + ours["detect"] + ours["redact"]
            print("%s:" % font)
            print("%5d pages  parse %6.2f s  detect %6.2f s  redact %6.2f s  = %6.1f pages/s  (%.2f ms/page)  "
                  "process %6.2f s  peak %6.0f MiB  %s (remaining %s, %d boxes)"
                  % (size, ours["parse"], ours["detect"], ours["redact"], size / work, 1000 * work / size,
                     ours["total"], ours["peak"], "usable" if ours["usable"] else "UNUSABLE", ours["remaining"],
                     ours["boxes"]))
            if not ours["usable"]:
                print("             withheld: %s" % (ours["error"] or "")[:300])
            for r in ours["residuals"][:5]:
                print("             residual: S. %s [%s] %r" % (r.get("pageNumber"), r.get("sensitivityType"),
                                                            r.get("text")))
            if mutool:
                print("             mutool draw -F stext   %6.2f s  %6.1f pages/s  peak %5.0f MiB  "
                      "(our parse: %.2fx its time)" % (mutool["time"], size / mutool["time"], mutool["peak"],
                                                       ours["parse"] / mutool["time"]))
            if fitz:
                print("             PyMuPDF words %6.2f s, apply+save %6.2f s  peak %5.0f MiB  "
                      "(our redact with proofs: %.2fx its apply+save)"
                      % (fitz["words"], fitz["redact"], fitz["peak"], ours["redact"] / fitz["redact"]))
    if len(rows) >= 2 and rows[-2][0] != rows[-1][0]:
        (s0, a, _, _), (s1, b, _, _) = rows[-2], rows[-1]
        per = lambda r, s: (r["parse"] + r["detect"] + r["redact"]) / s
        print("time per page at %d pages / at %d pages: %.2f" % (s1, s0, per(b, s1) / per(a, s0)))


if __name__ == "__main__":
    main()
