#!/usr/bin/env python3
"""Rebuilds the record of a compliance PDF from known facts and checks its printed checksum.

Usage: compliance_checksum.py <kind> <compliance.pdf> <original.pdf> <output.pdf> <facts.json>

kind is one of certificate, vvt, protocol. The facts file holds what the test knows about
the export (documentName, redactions, pagesAffected, verificationPassed, modeLabel,
appVersion and, per kind, categories / retentionDays / redactionStyle / entries). The
time of writing is taken from the "Erstellt am" line of the PDF's text; both file hashes
are computed here. Exits 0 when the checksum printed in the PDF equals the SHA-256 of the
canonical JSON of the rebuilt record.
"""
import hashlib
import json
import re
import subprocess
import sys


def sha256_file(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def canonical(value):
    return json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=False)


def created_at(lines):
    # "Erstellt am:  <time>" on one line, or the label alone with the value on the next.
    for i, line in enumerate(lines):
        if line.startswith("Erstellt am"):
            rest = line[len("Erstellt am"):].lstrip(":").strip()
            return rest or next(x for x in lines[i + 1:] if x)
    sys.exit("no creation time in the text")


def main():
    kind, pdf, original, output, facts_path = sys.argv[1:6]
    with open(facts_path, encoding="utf-8") as f:
        facts = json.load(f)
    text = subprocess.run(["pdftotext", "-enc", "UTF-8", pdf, "-"], check=True, capture_output=True).stdout.decode("utf-8")
    lines = [l.strip() for l in text.splitlines()]
    created = created_at(lines)
    start = next(i for i, l in enumerate(lines) if l.startswith("Prüfsumme"))
    printed = next(l for l in lines[start:] if re.fullmatch(r"[0-9a-f]{64}", l))

    base = {
        "version": 1,
        "documentName": facts["documentName"],
        "originalSha256": sha256_file(original),
        "redactedSha256": sha256_file(output),
        "verificationPassed": facts["verificationPassed"],
        "createdAt": created,
        "appVersion": facts["appVersion"],
    }
    if kind == "certificate":
        record = dict(base, schema="tarnwerk-avv-certificate", redactions=facts["redactions"],
                      pagesAffected=facts["pagesAffected"], modeLabel=facts["modeLabel"])
    elif kind == "vvt":
        record = dict(base, schema="tarnwerk-vvt-entry", categories=sorted(facts["categories"]),
                      redactions=facts["redactions"], pagesAffected=facts["pagesAffected"],
                      modeLabel=facts["modeLabel"], retentionDays=facts["retentionDays"])
    elif kind == "protocol":
        record = dict(base, schema="tarnwerk-redaction-protocol", redactionStyle=facts["redactionStyle"],
                      entries=facts["entries"], totalRedactions=facts["redactions"],
                      pagesAffected=facts["pagesAffected"])
    else:
        sys.exit(f"unknown kind {kind}")
    computed = hashlib.sha256(canonical(record).encode("utf-8")).hexdigest()
    if computed != printed:
        print(f"{kind}: printed {printed}, rebuilt {computed} from {canonical(record)}", file=sys.stderr)
        sys.exit(1)
    print(f"{kind}: checksum {computed} matches")


if __name__ == "__main__":
    main()
