#!/usr/bin/python3
"""Hot-folder benchmark (not a test): drop-to-claim latency and a 500-file batch.

Starts the headless tool with its worker and hot folders on a private data folder,
then
  1. drops single PDFs one after another (written beside the folder, renamed in) and
     measures the time from the rename until the job worker has claimed the job
     (its stage left "queued"): p50 and p95;
  2. drops a batch of 500 different PDFs at once and measures the time until all are
     taken in (document rows) and until all their jobs have ended.

    bench/hotfolder/drop_to_claim.py [--tool build/tools/vx-invoke] [--samples 40] [--batch 500]
"""
import argparse
import json
import os
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time


def one_page_pdf(text: str) -> bytes:
    stream = f"BT /F1 12 Tf 72 770 Td ({text}) Tj ET".encode()
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>",
        b"<< /Length %d >>\nstream\n" % len(stream) + stream + b"\nendstream",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    ]
    out = bytearray(b"%PDF-1.4\n")
    offsets = []
    for i, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % i + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for off in offsets:
        out += b"%010d 00000 n \n" % off
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return bytes(out)


def send(proc, cmd, args):
    proc.stdin.write(json.dumps({"cmd": cmd, "args": args}) + "\n")
    proc.stdin.flush()


def scalar(db, sql, *params):
    for _ in range(50):
        try:
            row = db.execute(sql, params).fetchone()
            return row[0] if row else None
        except sqlite3.OperationalError:
            time.sleep(0.01)
    raise RuntimeError(sql)


def wait(pred, limit, step=0.002):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if pred():
            return True
        time.sleep(step)
    return False


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", default=os.path.join(here, "..", "..", "build", "tools", "vx-invoke"))
    ap.add_argument("--samples", type=int, default=40)
    ap.add_argument("--batch", type=int, default=500)
    a = ap.parse_args()

    with tempfile.TemporaryDirectory(prefix="tw-hf-bench-") as root:
        data, folder, outside = (os.path.join(root, n) for n in ("data", "eingang", "draussen"))
        for d in (folder, outside):
            os.makedirs(d)
        env = dict(os.environ, VX_DATA_DIR=data)
        proc = subprocess.Popen([a.tool, "--worker"], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, text=True, env=env)
        try:
            send(proc, "set_current_user", {"userId": "bench"})
            send(proc, "set_setting", {"key": "hotfolders",
                                       "value": json.dumps([{"id": "hf", "path": folder, "enabled": True}])})
            send(proc, "reload_hotfolders", {})
            dbp = os.path.join(data, "tarnwerk.db")
            if not wait(lambda: os.path.exists(dbp), 30):
                sys.exit("the tool did not start")
            db = sqlite3.connect(dbp, timeout=5)

            def drop(name, text):
                src = os.path.join(outside, name)
                with open(src, "wb") as f:
                    f.write(one_page_pdf(text))
                os.rename(src, os.path.join(folder, name))

            latencies = []
            for i in range(a.samples):
                name = f"einzeln{i}.pdf"
                drop(name, f"Einzelstueck {i}")
                t0 = time.monotonic()
                claimed = lambda: scalar(db, "SELECT j.stage FROM jobs j JOIN documents d ON d.id = j.document_id "
                                             "WHERE d.name = ?", name) not in (None, "queued")
                if not wait(claimed, 60):
                    sys.exit(f"{name} was not claimed")
                latencies.append(time.monotonic() - t0)
                wait(lambda: scalar(db, "SELECT count(*) FROM jobs WHERE stage IN "
                                        "('queued','parsing','detecting','redacting','saving')") == 0, 60)
            latencies.sort()
            p = lambda q: latencies[min(len(latencies) - 1, int(round(q * (len(latencies) - 1))))]
            print(f"drop-to-claim over {len(latencies)} files: p50 {p(0.5)*1000:.0f} ms, p95 {p(0.95)*1000:.0f} ms, "
                  f"mean {statistics.mean(latencies)*1000:.0f} ms")

            before = scalar(db, "SELECT count(*) FROM documents")
            for i in range(a.batch):
                with open(os.path.join(outside, f"stapel{i}.pdf"), "wb") as f:
                    f.write(one_page_pdf(f"Stapel {i}"))
            t0 = time.monotonic()
            for i in range(a.batch):
                os.rename(os.path.join(outside, f"stapel{i}.pdf"), os.path.join(folder, f"stapel{i}.pdf"))
            if not wait(lambda: scalar(db, "SELECT count(*) FROM documents") == before + a.batch, 600, 0.02):
                sys.exit("the batch was not taken in")
            intake = time.monotonic() - t0
            if not wait(lambda: scalar(db, "SELECT count(*) FROM jobs WHERE stage IN "
                                           "('queued','parsing','detecting','redacting','saving')") == 0, 1800, 0.05):
                sys.exit("the batch's jobs did not end")
            total = time.monotonic() - t0
            print(f"{a.batch}-file batch: taken in after {intake:.1f} s, all jobs ended after {total:.1f} s "
                  f"({a.batch / total * 60:.0f} files/min)")
        finally:
            proc.stdin.close()
            try:
                proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                proc.kill()


if __name__ == "__main__":
    main()
