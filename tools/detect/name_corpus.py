#!/usr/bin/python3
"""Recall and precision of name and address detection on a generated German corpus.

Letters are built from templates filled by Faker's de_DE locale (names, streets,
postcodes, towns), sent through the `detect` command of the headless tool with
regexOnly, and the suggestions are compared with the spans the templates inserted.

  /usr/bin/python3 tools/detect/name_corpus.py [--letters 300] [--seed 7] [--invoke build/tools/vx-invoke]

A suggestion counts as a hit when its type matches and its text and a true span
overlap as whitespace-normalised substrings (one contains the other). Recall is per
true span, precision per suggestion of that type.
"""
import argparse
import json
import os
import random
import subprocess
import sys
import tempfile

from faker import Faker

TEMPLATES = [
    "{sender_name}\n{sender_street}\n{sender_city}\n\nHerrn\n{name}\n{street}\n{city}\n\n"
    "Berlin, den 12.03.2024\n\nSehr geehrter Herr {last},\nvielen Dank für Ihr Schreiben.\n"
    "Mit freundlichen Grüßen\n{sender_name}\n",
    "{sender_name} · {sender_street} · {sender_city}\n\nFrau\n{name}\n{street}\n{city}\n\n"
    "Sehr geehrte Frau {last},\nwir bestätigen den Eingang Ihrer Unterlagen.\n\nMit freundlichen Grüßen\n{sender_name}\n",
    "Rechnung\n{name}\n{street}\n{city}\n\nRechnungsnummer 2024-0815\nBetrag 120,00 EUR\n",
    "Vollmacht\n\nHiermit bevollmächtige ich, {name}, wohnhaft {street}, {city}, "
    "die Kanzlei am Markt: {sender_last} und Partner mit meiner Vertretung.\n",
]


def build(fake, rng):
    t = rng.choice(TEMPLATES)
    first, last = fake.first_name(), fake.last_name()
    sfirst, slast = fake.first_name(), fake.last_name()
    street = "{} {}".format(fake.street_name(), rng.randint(1, 120))
    city = "{} {}".format(fake.postcode(), fake.city())
    sstreet = "{} {}".format(fake.street_name(), rng.randint(1, 120))
    scity = "{} {}".format(fake.postcode(), fake.city())
    values = dict(name=first + " " + last, last=last, street=street, city=city, sender_name=sfirst + " " + slast,
                  sender_last=slast, sender_street=sstreet, sender_city=scity)
    text = t.format(**values)
    truth = []
    for key, typ in (("name", "name"), ("sender_name", "name"), ("street", "address"), ("city", "address"),
                     ("sender_street", "address"), ("sender_city", "address")):
        if "{" + key + "}" in t:
            truth.append((typ, values[key]))
    if "{last}" in t:
        truth.append(("name", last))
    if "{sender_last}" in t:
        truth.append(("name", slast))
    return text, truth


def norm(s):
    return " ".join(s.split())


def overlaps(a, b):
    a, b = norm(a), norm(b)
    return bool(a) and bool(b) and (a in b or b in a)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--letters", type=int, default=300)
    ap.add_argument("--seed", type=int, default=7)
    ap.add_argument("--invoke", default=os.path.join(os.path.dirname(__file__), "..", "..", "build", "tools",
                                                     "vx-invoke"))
    args = ap.parse_args()
    rng = random.Random(args.seed)
    fake = Faker("de_DE")
    fake.seed_instance(args.seed)
    docs = [build(fake, rng) for _ in range(args.letters)]
    lines = []
    for i, (text, _) in enumerate(docs):
        parsed = {"pages": [{"pageNumber": 1, "width": 595.0, "height": 842.0, "text": text, "items": [],
                             "imageRegions": []}], "pageCount": 1, "ocrPages": [], "lowConfidenceOcr": []}
        lines.append(json.dumps({"cmd": "detect", "id": i, "args": {"parsed": parsed,
                                                                   "options": {"regexOnly": True}}}))
    with tempfile.TemporaryDirectory() as data:
        env = dict(os.environ, VX_DATA_DIR=data)
        out = subprocess.run([args.invoke], input="\n".join(lines) + "\n", capture_output=True, text=True, env=env,
                             check=True).stdout
    results = {}
    for line in out.splitlines():
        msg = json.loads(line)
        if "id" in msg and "ok" in msg:
            results[msg["id"]] = msg["ok"]["suggestions"]
    stats = {t: dict(truth=0, found=0, sugg=0, correct=0) for t in ("name", "address")}
    for i, (_, truth) in enumerate(docs):
        sugg = [s for s in results.get(i, []) if s["sensitivityType"] in stats]
        for typ, value in truth:
            stats[typ]["truth"] += 1
            if any(s["sensitivityType"] == typ and overlaps(s["detectedText"] or "", value) for s in sugg):
                stats[typ]["found"] += 1
        for s in sugg:
            typ = s["sensitivityType"]
            stats[typ]["sugg"] += 1
            if any(t == typ and overlaps(s["detectedText"] or "", v) for t, v in truth):
                stats[typ]["correct"] += 1
    print("letters: {} (seed {})".format(args.letters, args.seed))
    for typ, s in stats.items():
        recall = s["found"] / s["truth"] if s["truth"] else 0.0
        precision = s["correct"] / s["sugg"] if s["sugg"] else 0.0
        print("{:<8} recall {:.3f} ({}/{})  precision {:.3f} ({}/{})".format(typ, recall, s["found"], s["truth"],
                                                                          precision, s["correct"], s["sugg"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
