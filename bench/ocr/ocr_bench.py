#!/usr/bin/python3
"""OCR of scanned pages: seconds per page at 300 dpi, peak memory and character error
rate of the program's OCR through `parse_pdf` of the headless tool (the line engine
alone, and the default "auto" with PP-OCR), next to the `tesseract` command (same page
images, one thread) and `ocrmypdf -l deu --jobs 2` on the same pages.

    /usr/bin/python3 bench/ocr/ocr_bench.py [build-dir] [--pages 5[,20]] [--seed 7] [--threads 2]
        [--cpus 0,1] [--nice 10] [--noise 0.002] [--no-ocrmypdf] [--engines tesseract,auto]

With --cpus every measured program runs under `taskset -c` on the same processors, so
the program's two workers and tesseract's one thread are compared on equal hardware.
The program's OCR threads lower themselves to nice 10; the other programs run at the same
level (--nice), so that other work on a shared machine slows both sides alike.
--engines names the program's OCR settings to measure (a 50-page run of "auto" alone, say).
--pages with two counts (5,20) measures both and adds the wall seconds per page between
them: the time a further page costs, without what every run pays once (process start,
model load).
--noise sprinkles that share of the pixels with black and white specks (a light scan
noise, the same on every run).

The pages are generated letters (build/bench/bench_letters), rendered at 300 dpi in grey
by pdftoppm and wrapped as an image-only PDF. The reference text of a page is the
pdftotext extraction of the generated letter. Each measured program runs in its own
process started through GNU time, which reports its peak resident set. A measurement,
not a test: nothing is asserted, the figures are printed.
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TIMED = ["/usr/bin/time", "-f", "TW_PEAK_KIB %M %U %S", "--"]


def timed(cmd, env=None, stdin=None):
    start = time.monotonic()
    p = subprocess.run(TIMED + cmd, env=env, input=stdin, capture_output=True, text=True)
    seconds = time.monotonic() - start
    peak, cpu = 0, 0.0
    for line in p.stderr.splitlines():
        if line.startswith("TW_PEAK_KIB "):
            f = line.split()
            peak, cpu = int(f[1]), float(f[2]) + float(f[3])
    if p.returncode != 0:
        sys.exit(f"{cmd[0]} failed ({p.returncode}): {p.stderr[-2000:]}")
    return p.stdout, seconds, peak, cpu


def cer(reference, hypothesis):
    r = " ".join(reference.split())
    h = " ".join(hypothesis.split())
    prev = list(range(len(h) + 1))
    for i in range(1, len(r) + 1):
        cur = [i] + [0] * len(h)
        for j in range(1, len(h) + 1):
            cur[j] = min(prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (r[i - 1] != h[j - 1]))
        prev = cur
    return prev[len(h)] / max(len(r), 1)


def compare_page_counts(a):
    counts = [int(c) for c in a.pages.split(",")]
    if len(counts) != 2 or counts[0] >= counts[1]:
        sys.exit("--pages takes one count or two ascending counts")
    walls = []
    for count in counts:
        argv = [a for a in sys.argv[1:]]
        argv[argv.index("--pages") + 1] = str(count)
        out = subprocess.run([sys.executable, os.path.abspath(__file__)] + argv, capture_output=True, text=True,
                             check=True).stdout
        print(out, end="")
        # A program's row: its name, then six figures, the first of them seconds per page.
        rows = [line.split() for line in out.splitlines() if line.startswith(("Tarnwerk", "tesseract -l", "ocrmypdf"))]
        walls.append({" ".join(r[:-6]): float(r[-6]) * count for r in rows})
    span = counts[1] - counts[0]
    print(f"wall seconds per further page, {counts[0]} to {counts[1]} pages (start-up left out):")
    for name in walls[0]:
        if name in walls[1]:
            print(f"  {name:44} {(walls[1][name] - walls[0][name]) / span:8.2f}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build", nargs="?", default=os.path.join(HERE, "..", "..", "build"))
    ap.add_argument("--pages", default="5")
    ap.add_argument("--seed", type=int, default=7)
    ap.add_argument("--threads", type=int, default=2)
    ap.add_argument("--cpus", default="0,1")
    ap.add_argument("--nice", type=int, default=10)
    ap.add_argument("--noise", type=float, default=0.002)
    ap.add_argument("--no-ocrmypdf", action="store_true")
    ap.add_argument("--engines", default="tesseract,auto")
    a = ap.parse_args()
    if "," in a.pages:
        return compare_page_counts(a)
    a.pages = int(a.pages)
    pin = ["taskset", "-c", a.cpus] if a.cpus else []
    anchor = pin + (["nice", "-n", str(a.nice)] if a.nice else [])
    build = os.path.abspath(a.build)
    invoke = os.path.join(build, "tools", "vx-invoke")
    from PIL import Image  # Debian's python3-pil

    with tempfile.TemporaryDirectory() as tmp:
        text_pdf = os.path.join(tmp, "letters.pdf")
        subprocess.run([os.path.join(build, "bench", "bench_letters"), str(a.pages), str(a.seed), text_pdf], check=True)
        subprocess.run(["pdftoppm", "-r", "300", "-gray", "-png", text_pdf, os.path.join(tmp, "p")], check=True)
        images = sorted(f for f in os.listdir(tmp) if f.startswith("p-") and f.endswith(".png"))
        if a.noise > 0:
            import random
            rng = random.Random(a.seed)
            for f in images:
                img = Image.open(os.path.join(tmp, f)).convert("L")
                px = img.load()
                w, h = img.size
                for _ in range(int(w * h * a.noise)):
                    px[rng.randrange(w), rng.randrange(h)] = 0 if rng.random() < 0.5 else 255
                img.save(os.path.join(tmp, f))
        refs = [subprocess.run(["pdftotext", "-f", str(i), "-l", str(i), text_pdf, "-"], capture_output=True,
                               text=True, check=True).stdout for i in range(1, a.pages + 1)]
        scan = os.path.join(tmp, "scan.pdf")
        pil = [Image.open(os.path.join(tmp, f)) for f in images]
        pil[0].save(scan, save_all=True, append_images=pil[1:], resolution=300.0)
        n = len(images)

        rows = []
        # The program: parse_pdf of the headless tool (process start and model load included).
        line = json.dumps({"cmd": "parse_pdf", "args": {"path": scan}}) + "\n"
        for engine in a.engines.split(","):
            env = dict(os.environ, VX_DATA_DIR=os.path.join(tmp, "data-" + engine), VX_OCR_THREADS=str(a.threads),
                       VX_OCR_ENGINE=engine, VX_MODELS_DIR=os.path.join(tmp, "no-models"))
            out, secs, peak, cpu = timed(pin + [invoke], env=env, stdin=line)
            parsed = None
            for l in out.splitlines():
                v = json.loads(l)
                if "ok" in v:
                    parsed = v["ok"]
            if parsed is None:
                sys.exit("parse_pdf gave no answer: " + out[-2000:])
            ours = [p["text"] for p in parsed["pages"]]
            rows.append((f"Tarnwerk parse_pdf {engine} ({a.threads} OCR workers)", secs, peak, cpu, ours))

        # tesseract, one thread, page by page on the same images.
        texts, total, top, cpu_total = [], 0.0, 0, 0.0
        tenv = dict(os.environ, OMP_THREAD_LIMIT="1")
        for f in images:
            out, secs, peak, cpu = timed(anchor + ["tesseract", os.path.join(tmp, f), "-", "-l", "deu"], env=tenv)
            texts.append(out)
            total += secs
            cpu_total += cpu
            top = max(top, peak)
        rows.append(("tesseract -l deu (1 thread, per page)", total, top, cpu_total, texts))

        if not a.no_ocrmypdf:
            # ocrmypdf on the image PDF, two jobs.
            sidecar = os.path.join(tmp, "ocrmypdf.txt")
            _, secs, peak, cpu = timed(anchor + ["ocrmypdf", "-q", "-l", "deu", "--jobs", "2", "--sidecar", sidecar, scan,
                                         os.path.join(tmp, "ocrmypdf.pdf")])
            with open(sidecar, encoding="utf-8") as f:
                side = f.read().split("\f")
            rows.append(("ocrmypdf -l deu --jobs 2", secs, peak, cpu, side[:n] + [""] * (n - len(side[:n]))))

        anchor_row = next(r for r in rows if r[0].startswith("tesseract -l deu"))
        base, base_cpu = anchor_row[1] / n, anchor_row[3] / n
        print(f"{n} pages at 300 dpi (generated letters, seed {a.seed}, noise {a.noise}, cpus {a.cpus or 'all'})")
        print(f"{'program':44} {'s/page':>8} {'ratio':>7} {'cpu/page':>9} {'ratio':>7} {'peak MiB':>9} {'CER':>7}")
        for name, secs, peak, cpu, texts in rows:
            mean_cer = sum(cer(r, t) for r, t in zip(refs, texts)) / n
            print(f"{name:44} {secs / n:8.2f} {secs / n / base:7.2f} {cpu / n:9.2f} {cpu / n / base_cpu:7.2f} "
                  f"{peak / 1024:9.1f} {mean_cer:7.4f}")
        print("ratio: wall (then processor) seconds per page relative to the tesseract command")


if __name__ == "__main__":
    main()
