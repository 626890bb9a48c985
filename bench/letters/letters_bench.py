#!/usr/bin/python3
"""Whole-process throughput on files of ordinary letters: parse -> detect -> accept every
proposal -> redact (with save, proofs and the residual re-scan) in one headless tool
process, per file size, next to the engine's own text extraction (`mutool draw -F stext`)
and PyMuPDF (Debian's python3-fitz) on the same files.

    /usr/bin/python3 bench/letters/letters_bench.py [build-dir] [--sizes 100,500,2000] [--seed 41]
                                                   [--invoke PATH] [--cores 0,1] [--rounds 3]
                                                   [--fonts helvetica,dejavu]

The files come from build/bench/bench_letters (one generated Helvetica letter a page, seeded)
and from dejavu_letters.py (DejaVu Sans at 8-10 pt and 1.2 x leading, seeded); a letter
file withheld (outputUsable false) is printed with the reason: ordinary letters must
never be.
Each measured program runs in its own process, started through GNU time, which reports
its maximum resident set. PyMuPDF extracts the words of every page, then applies
the same boxes as the product (without any proof) and saves. The parse request also
writes its whole answer (tens of megabytes of JSON) to the pipe, which PyMuPDF's word list
does not; build/bench/bench_parse gives the parse itself on the same file beside it.

On a shared machine absolute times say little, so every program runs pinned to the same
cores (`taskset`), the programs of one round run right after one another, and the
figures compared are ratios taken within a round; the summary gives their medians over
the rounds. Beside wall time every step's CPU time (user + system, all threads) is
taken: on a machine busy with other work the wall clock mostly measures the waiting, and
the CPU ratios are the steadier figure. A measurement, not a test: nothing is asserted,
the figures are printed.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


# Linux keeps the peak resident set across exec, so a program started straight from this
# script would report this script's own peak (it holds the large answers) as a floor.
# GNU time, a small process, starts each measured program and reports its peak.
TIMED = ["/usr/bin/time", "-f", "TW_PEAK_KIB %M %U %S", "--"]
TICKS = os.sysconf("SC_CLK_TCK")


def pin(cores):
    """Prefix that runs a program on `cores` (a taskset list), or none for no pinning."""
    global TIMED
    if cores:
        TIMED = ["taskset", "-c", cores] + TIMED


def wait_child(proc, stderr_path):
    """Waits for `proc` (started through TIMED); answers (exit status, peak resident set in MiB,
    CPU seconds)."""
    proc.wait()
    peak, cpu = 0.0, 0.0
    with open(stderr_path, errors="replace") as f:
        for line in f:
            if line.startswith("TW_PEAK_KIB "):
                fields = line.split()
                peak = int(fields[1]) / 1024.0
                cpu = float(fields[2]) + float(fields[3])
    return proc.returncode, peak, cpu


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
        """Sends one request; answers (seconds, raw JSON text of the "ok" value). The request's
        CPU seconds are left in `last_cpu`."""
        cpu_before = self.cpu_so_far()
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
        self.last_cpu = self.cpu_so_far() - cpu_before
        if not answer.startswith(head):
            sys.exit("%s failed: %s" % (cmd, answer[:400].decode(errors="replace")))
        return elapsed, answer[len(head):].rstrip()[:-1]

    def child(self):
        """The tool's process id (GNU time's child)."""
        with open("/proc/%d/task/%d/children" % (self.proc.pid, self.proc.pid)) as f:
            return int(f.read().split()[0])

    def cpu_so_far(self):
        """The tool's CPU seconds until now (user + system, every thread)."""
        try:
            with open("/proc/%d/stat" % self.child()) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            return (int(fields[11]) + int(fields[12])) / TICKS
        except (OSError, ValueError, IndexError):
            return 0.0

    def peak_so_far(self):
        """The tool's peak resident set until now (MiB), read from its /proc entry; None when unknown."""
        try:
            with open("/proc/%d/status" % self.child()) as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        return int(line.split()[1]) / 1024.0
        except (OSError, ValueError, IndexError):
            pass
        return None

    def close(self):
        self.proc.stdin.close()
        return wait_child(self.proc, self.stderr_path)


def run_ours(invoke, pdf, out_pdf):
    with tempfile.TemporaryDirectory() as data:
        tool = Invoke(invoke, data)
        t_parse, parsed = tool.raw("parse_pdf", json.dumps({"path": pdf}).encode())
        c_parse = tool.last_cpu
        peak_parse = tool.peak_so_far()
        t_detect, detected = tool.raw("detect", b'{"parsed":' + parsed + b',"options":{"regexOnly":true}}')
        c_detect = tool.last_cpu
        del parsed
        peak_detect = tool.peak_so_far()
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
        c_redact = tool.last_cpu
        _, peak, _ = tool.close()
    result = json.loads(redacted)
    return {"parse": t_parse, "detect": t_detect, "redact": t_redact, "peak": peak,
            "cpu": {"parse": c_parse, "detect": c_detect, "redact": c_redact},
            "peak_parse": peak_parse, "peak_detect": peak_detect,
            "usable": result.get("outputUsable"), "remaining": result.get("remainingPii"),
            "residuals": result.get("residualTexts") or [], "boxes": len(suggestions), "pages": page_list,
            "error": (result.get("verification") or {}).get("error")}


def run_mutool(pdf, tmp):
    err_path = os.path.join(tmp, "mutool.err")
    start = time.perf_counter()
    with open(err_path, "w") as err:
        proc = subprocess.Popen(TIMED + ["mutool", "draw", "-q", "-F", "stext", "-o", "/dev/null", pdf],
                                stdout=subprocess.DEVNULL, stderr=err)
    code, peak, cpu = wait_child(proc, err_path)
    elapsed = time.perf_counter() - start
    return None if code != 0 else {"time": elapsed, "peak": peak, "cpu": cpu}


FITZ_CHILD = r"""
import json, sys, time
import fitz
pdf, boxes_path, out = sys.argv[1:4]
pages = json.load(open(boxes_path))
t0, c0 = time.perf_counter(), time.process_time()
doc = fitz.open(pdf)
words = sum(len(page.get_text("words")) for page in doc)
t1, c1 = time.perf_counter(), time.process_time()
for entry in pages:
    page = doc[entry["pageNumber"] - 1]
    for r in entry["rects"]:
        rect = fitz.Rect(r["x"], r["y"], r["x"] + r["width"], r["y"] + r["height"])
        # The engine-level call: Debian's 1.21 wrapper loses its annotation proxies
        # after about ten annotations on one page.
        page._add_redact_annot(rect.quad, fill=(0, 0, 0))
    page._apply_redactions(fitz.PDF_REDACT_IMAGE_PIXELS)
doc.save(out, garbage=4, deflate=True)
t2, c2 = time.perf_counter(), time.process_time()
print(json.dumps({"words": t1 - t0, "redact": t2 - t1, "wordCount": words,
                  "cpu": {"words": c1 - c0, "redact": c2 - c1}}))
"""


def run_core_parse(bench_parse, pdf):
    """The parse itself, without the request's answer: build/bench/bench_parse parses `pdf` in one
    process, again and again (heap and caches warm, as in the window's long-running process); answers
    the CPU seconds of one parse, or None without the benchmark program."""
    if not os.path.exists(bench_parse):
        return None
    env = dict(os.environ, TW_BENCH_PDF=pdf)
    cmd = TIMED[:TIMED.index("/usr/bin/time")] + [bench_parse, "--benchmark_filter=^BM_FileParse/",
                                                  "--benchmark_min_time=1", "--benchmark_format=json"]
    proc = subprocess.run(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        runs = [b for b in json.loads(proc.stdout)["benchmarks"] if b.get("run_type", "iteration") == "iteration"]
    except ValueError:
        return None
    return runs[0]["cpu_time"] / 1000.0 if proc.returncode == 0 and runs and not runs[0].get("error_occurred") else None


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
    code, peak, _ = wait_child(proc, err_path)
    if code != 0:
        return None
    r = json.loads(out)
    r["peak"] = peak
    return r


def mib(v):
    return "?" if v is None else "%.0f" % v


def per_page_ms(ours, size):
    return 1000.0 * (ours["parse"] + ours["detect"] + ours["redact"]) / size


def per_page_cpu_ms(ours, size):
    return 1000.0 * sum(ours["cpu"].values()) / size


def run_round(generated, invoke, bench_parse, with_fitz, tmp):
    """One round: every size, each program right after the other on the same cores."""
    row = {}
    for size, pdf in generated:
        start = time.perf_counter()
        ours = run_ours(invoke, pdf, os.path.join(tmp, "out_%d.pdf" % size))
        ours["total"] = time.perf_counter() - start
        ours["core_parse_cpu"] = run_core_parse(bench_parse, pdf)
        mutool = run_mutool(pdf, tmp)
        fitz = run_fitz(pdf, ours["pages"], tmp) if with_fitz else None
        row[size] = (ours, mutool, fitz)
        print("%5d pages  parse %6.2f s  detect %6.2f s  redact %6.2f s  = %6.2f ms/page  "
              "process %6.2f s  peak %6.0f MiB (after parse %s, after detect %s)  %s (remaining %s, %d boxes)"
              % (size, ours["parse"], ours["detect"], ours["redact"], per_page_ms(ours, size), ours["total"],
                 ours["peak"], mib(ours["peak_parse"]), mib(ours["peak_detect"]), "usable" if ours["usable"] else "UNUSABLE", ours["remaining"], ours["boxes"]))
        if not ours["usable"]:
            print("             withheld: %s" % (ours["error"] or "")[:300])
        for r in ours["residuals"][:5]:
            print("             residual: S. %s [%s] %r" % (r.get("pageNumber"), r.get("sensitivityType"),
                                                        r.get("text")))
        print("             CPU: parse %6.2f s  detect %6.2f s  redact %6.2f s  = %6.2f ms/page"
              % (ours["cpu"]["parse"], ours["cpu"]["detect"], ours["cpu"]["redact"], per_page_cpu_ms(ours, size)))
        if mutool:
            print("             mutool draw -F stext   %6.2f s  peak %5.0f MiB  (our parse: %.2fx its time)"
                  % (mutool["time"], mutool["peak"], ours["parse"] / mutool["time"]))
        if fitz:
            print("             PyMuPDF words %6.2f s, apply+save %6.2f s  peak %5.0f MiB  (our parse: %.2fx its "
                  "words; our redact with proofs: %.2fx its apply+save)"
                  % (fitz["words"], fitz["redact"], fitz["peak"], ours["parse"] / fitz["words"],
                     ours["redact"] / fitz["redact"]))
            if ours["core_parse_cpu"] and fitz["cpu"]["words"] > 0:
                print("             the parse itself (bench_parse, warm) CPU %6.2f s  (%.2fx PyMuPDF words' CPU)"
                      % (ours["core_parse_cpu"], ours["core_parse_cpu"] / fitz["cpu"]["words"]))
        sys.stdout.flush()
    return row


def median_line(label, values, fmt="%.2f"):
    if values:
        print("  %-52s %s  (rounds: %s)" % (label, fmt % statistics.median(values),
                                           ", ".join(fmt % v for v in values)))


def summary(rounds, sizes):
    print("medians over %d round(s):" % len(rounds))
    for size in sizes:
        cases = [r[size] for r in rounds]
        median_line("%d pages: ms/page (one process)" % size, [per_page_ms(o, size) for o, _, _ in cases])
        median_line("%d pages: peak MiB (one process)" % size, [o["peak"] for o, _, _ in cases], "%.0f")
        median_line("%d pages: CPU ms/page (one process)" % size, [per_page_cpu_ms(o, size) for o, _, _ in cases])
        median_line("%d pages: CPU parse / PyMuPDF words" % size,
                    [o["cpu"]["parse"] / f["cpu"]["words"] for o, _, f in cases if f and f["cpu"]["words"] > 0])
        median_line("%d pages: CPU parse itself (bench_parse) / PyMuPDF words" % size,
                    [o["core_parse_cpu"] / f["cpu"]["words"] for o, _, f in cases
                     if f and o["core_parse_cpu"] and f["cpu"]["words"] > 0])
        median_line("%d pages: CPU parse / mutool draw -F stext" % size,
                    [o["cpu"]["parse"] / m["cpu"] for o, m, _ in cases if m and m["cpu"] > 0])
        median_line("%d pages: CPU redact+proofs / PyMuPDF apply+save" % size,
                    [o["cpu"]["redact"] / f["cpu"]["redact"] for o, _, f in cases if f and f["cpu"]["redact"] > 0])
        median_line("%d pages: parse / PyMuPDF words" % size, [o["parse"] / f["words"] for o, _, f in cases if f])
        median_line("%d pages: parse / mutool draw -F stext" % size,
                    [o["parse"] / m["time"] for o, m, _ in cases if m])
        median_line("%d pages: redact+proofs / PyMuPDF apply+save" % size,
                    [o["redact"] / f["redact"] for o, _, f in cases if f])
        median_line("%d pages: peak MiB of PyMuPDF words+redact" % size, [f["peak"] for _, _, f in cases if f], "%.0f")
        median_line("%d pages: peak MiB of mutool draw -F stext" % size, [m["peak"] for _, m, _ in cases if m], "%.0f")
    for a, b in zip(sizes, sizes[1:]):
        median_line("ms/page at %d / at %d pages" % (b, a),
                    [per_page_ms(r[b][0], b) / per_page_ms(r[a][0], a) for r in rounds])
        median_line("CPU ms/page at %d / at %d pages" % (b, a),
                    [per_page_cpu_ms(r[b][0], b) / per_page_cpu_ms(r[a][0], a) for r in rounds])
        for step in ("parse", "detect", "redact"):
            median_line("  %s per page at %d / at %d" % (step, b, a),
                        [(r[b][0][step] / b) / (r[a][0][step] / a) for r in rounds])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build", nargs="?", default=os.path.join(HERE, "..", "..", "build"))
    ap.add_argument("--sizes", default="100,500,2000")
    ap.add_argument("--seed", type=int, default=41)
    ap.add_argument("--invoke", help="headless tool to measure (default: the build's)")
    ap.add_argument("--cores", default="0,1", help="taskset core list for every measured program ('' for none)")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--fonts", default="helvetica,dejavu",
                    help="letter files to measure: helvetica (build/bench/bench_letters, 10 pt, 13 pt apart) and/or "
                         "dejavu (dejavu_letters.py: DejaVu Sans 8-10 pt at 1.2 x leading, needs python3-fitz)")
    opts = ap.parse_args()
    pin(opts.cores)
    generator = os.path.join(opts.build, "bench", "bench_letters")
    invoke = opts.invoke or os.path.join(opts.build, "tools", "vx-invoke")
    bench_parse = os.path.join(opts.build, "bench", "bench_parse")
    with_fitz = fitz_available()
    if not with_fitz:
        print("PyMuPDF (python3-fitz) is not installed: compared with mutool only")
    sizes = [int(s) for s in opts.sizes.split(",")]

    fonts = [f for f in opts.fonts.split(",") if with_fitz or f != "dejavu"]
    with tempfile.TemporaryDirectory() as tmp:
        for font in fonts:
            generated = []
            for size in sizes:
                pdf = os.path.join(tmp, "letters_%s_%d.pdf" % (font, size))
                if font == "dejavu":
                    subprocess.run(["/usr/bin/python3", os.path.join(HERE, "dejavu_letters.py"), str(size),
                                    str(opts.seed), pdf], check=True)
                else:
                    subprocess.run([generator, str(size), str(opts.seed), pdf], check=True)
                generated.append((size, pdf))
            rounds = []
            for n in range(opts.rounds):
                print("%s: round %d of %d (cores %s)" % (font, n + 1, opts.rounds, opts.cores or "any"))
                rounds.append(run_round(generated, invoke, bench_parse, with_fitz, tmp))
            summary(rounds, sizes)

if __name__ == "__main__":
    main()
