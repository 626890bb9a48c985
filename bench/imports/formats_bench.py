#!/usr/bin/python3
"""Throughput of the Outlook message and spreadsheet imports and of the PDF/A copy:
spreadsheet cells per second and .msg megabytes per second through `normalize_document`,
and PDF/A pages per second through `convert_pdfa` beside a bare Ghostscript run with the
same arguments (same definition file, same input without its document information).

    /usr/bin/python3 bench/imports/formats_bench.py [build-dir] [--rows N] [--msg-kib N]

Each run is one process measured from start to end (/usr/bin/time), so process start-up is
counted on every side. A measurement, not a test: nothing is asserted.
"""
import argparse
import glob
import importlib.util
import json
import os
import subprocess
import sys
import tempfile

import xlsxwriter

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
from import_bench import pages_of, run_child  # noqa: E402

# The test files' own compound-file writer makes the messages here as well.
_spec = importlib.util.spec_from_file_location("format_fixtures",
                                               os.path.join(ROOT, "tests/fixtures/formats/make_format_fixtures.py"))
fixtures = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(fixtures)


def invoke(tool, env, cmd, args):
    """One command through the headless tool; answers (answer or error, seconds, peak MiB)."""
    out, seconds, rss = run_child([tool], (json.dumps({"cmd": cmd, "args": args}) + "\n").encode(), env)
    answer = None
    for line in out.splitlines():
        j = json.loads(line)
        if "ok" in j:
            answer = j["ok"]
        elif "error" in j:
            answer = {"error": j["error"]}
    return answer, seconds, rss


def workbook(path, rows):
    wb = xlsxwriter.Workbook(path)
    ws = wb.add_worksheet("Buchungen")
    for r in range(rows):
        ws.write_number(r, 0, r + 1)
        ws.write_string(r, 1, f"Mandant {r} Mustermann")
        ws.write_string(r, 2, "DE89370400440532013000")
        ws.write_number(r, 3, 1234.5 + r)
        ws.write_formula(r, 4, f"=D{r + 1}*0.19", None, (1234.5 + r) * 0.19)
        ws.write_number(r, 5, 45352 + r % 365)
        ws.write_boolean(r, 6, r % 2 == 0)
        ws.write_string(r, 7, "Zahlung erhalten")
    wb.close()
    return rows * 8


def message(body_bytes):
    line = "Sehr geehrte Frau Musterfrau, die IBAN DE89 3704 0044 0532 0130 00 gehört zum Vorgang.\n"
    text = (line * (body_bytes // (2 * len(line)) + 1))[: body_bytes // 2]
    tree = {
        "__properties_version1.0": fixtures.props(32, []),
        "__substg1.0_001A001F": fixtures.u("IPM.Note"),
        "__substg1.0_0037001F": fixtures.u("Langer Verlauf"),
        "__substg1.0_0C1A001F": fixtures.u("Erika Mustermann"),
        "__substg1.0_0C1F001F": fixtures.u("erika@example.org"),
        "__recip_version1.0_#00000000": fixtures.recipient(1, "Max Beispiel", "max@example.org"),
        "__substg1.0_1000001F": fixtures.u(text),
    }
    return fixtures.cfb(tree)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build", nargs="?", default=os.path.join(ROOT, "build"))
    ap.add_argument("--rows", type=int, default=20000)
    ap.add_argument("--msg-kib", type=int, default=1024)
    args = ap.parse_args()
    tool = os.path.join(args.build, "tools", "vx-invoke")

    with tempfile.TemporaryDirectory() as work:
        env = dict(os.environ, VX_DATA_DIR=os.path.join(work, "data"), VX_LOG="error")
        print(f"{'input':<34}{'size':>12}{'seconds':>10}{'rate':>16}{'peak MiB':>10}")

        book = os.path.join(work, "buchungen.xlsx")
        cells = workbook(book, args.rows)
        answer, seconds, rss = invoke(tool, env, "normalize_document", {"path": book})
        ok = isinstance(answer, dict) and "pdfPath" in answer
        rate = f"{cells / seconds:,.0f} cells/s" if ok else str(answer)[:40]
        print(f"{'normalize_document .xlsx':<34}{cells:>8} cls{seconds:>10.2f}{rate:>16}{rss:>10.0f}")

        msg = os.path.join(work, "verlauf.msg")
        with open(msg, "wb") as f:
            f.write(message(args.msg_kib * 1024))
        mb = os.path.getsize(msg) / 1e6
        answer, seconds, rss = invoke(tool, env, "normalize_document", {"path": msg})
        pdf = answer.get("pdfPath") if isinstance(answer, dict) else None
        rate = f"{mb / seconds:.2f} MB/s" if pdf else str(answer)[:40]
        print(f"{'normalize_document .msg':<34}{mb:>9.2f} MB{seconds:>10.2f}{rate:>16}{rss:>10.0f}")

        # PDF/A of the message's pages, then Ghostscript alone on the same input.
        if not pdf:
            return 1
        pages = pages_of(pdf)
        out = os.path.join(work, "archiv.pdf")
        answer, seconds, rss = invoke(tool, env, "convert_pdfa", {"inPath": pdf, "outPath": out, "profile": "2b",
                                                                   "gsPath": "", "removeInput": False})
        ok = os.path.exists(out) and not (isinstance(answer, dict) and "error" in answer)
        rate = f"{pages / seconds:.1f} pages/s" if ok else str(answer)[:40]
        print(f"{'convert_pdfa 2b':<34}{pages:>7} pages{seconds:>10.2f}{rate:>16}{rss:>10.0f}")

        gs = subprocess.run(["gs", "--version"], capture_output=True, text=True).stdout.strip()
        data = f"/usr/share/ghostscript/{gs}"
        icc = os.path.join(data, "iccprofiles", "srgb.icc")
        templates = glob.glob(os.path.join(data, "lib", "PDFA_def.ps"))
        if not templates:
            print("bare gs: no PDFA_def.ps found")
            return 0
        with open(templates[0], encoding="latin-1") as f:
            tmpl = f.read()
        start = tmpl.index("/ICCProfile (") + len("/ICCProfile ")
        definition = tmpl[:start] + f"({icc})" + tmpl[tmpl.index(")", start) + 1:]
        def_path = os.path.join(work, "pdfa_def.ps")
        with open(def_path, "w", encoding="latin-1") as f:
            f.write(definition)
        bare_in = os.path.join(work, "ohne_info.pdf")
        subprocess.run(["qpdf", "--empty", "--pages", pdf, "--", bare_in], check=True)
        bare_out = os.path.join(work, "bare.pdf")
        _, seconds, rss = run_child(["gs", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dPDFA=2", "-dPDFACompatibilityPolicy=2",
                                     "-sColorConversionStrategy=RGB", "-sDEVICE=pdfwrite", f"--permit-file-read={icc}",
                                     f"-sOutputFile={bare_out}", def_path, bare_in])
        ok = os.path.exists(bare_out)
        rate = f"{pages / seconds:.1f} pages/s" if ok else "failed"
        print(f"{'bare gs, same arguments':<34}{pages:>7} pages{seconds:>10.2f}{rate:>16}{rss:>10.0f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
