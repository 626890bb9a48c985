#!/usr/bin/python3
"""Writes a file of generated letters in DejaVu Sans (Debian's fonts-dejavu-core) with
PyMuPDF, one letter a page, for the letter benchmark:

    /usr/bin/python3 bench/letters/dejavu_letters.py PAGES SEED OUT.pdf

Each letter has its own font size between 8 and 10 pt and lines at 1.2 times that size:
the spacing of ordinary office letters, where a word box of the parser reaches into the
next line and where the spacing numbers of one line often equal a removed word of
another. Dates, places and licence plates stand in the running text. The same seed
gives the same file.
"""
import random
import sys

import fitz

FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
PLACES = ["Leipzig", "Düsseldorf", "München", "Berlin", "Köln", "Hamburg", "Dresden", "Stuttgart", "Hannover",
          "Nürnberg", "Bremen", "Frankfurt"]
GIVEN = ["Thomas", "Sabine", "Michael", "Petra", "Andreas", "Claudia", "Jürgen", "Monika", "Katrin", "Tobias"]
SURNAMES = ["Müller", "Schmidt", "Schneider", "Fischer", "Weber", "Meyer", "Wagner", "Becker", "Köhler", "Krause"]
STREETS = ["Lindenstraße", "Hauptstraße", "Bahnhofstraße", "Gartenweg", "Schulstraße", "Am Mühlbach"]
SENTENCES = [
    "Wir nehmen Bezug auf die Ausführungen in unserem Schriftsatz vom {D}, an denen wir vollumfänglich festhalten.",
    "Das Fahrzeug mit dem Kennzeichen {K} wurde am {D} ordnungsgemäß an den Käufer übergeben.",
    "Die Besprechung in {P} am {D} hat gezeigt, dass einige Positionen noch erläutert werden müssen.",
    "Bitte reichen Sie die fehlenden Unterlagen bis zum {D} bei unserem Büro in {P} ein.",
    "Der Termin vor dem Amtsgericht {P} ist auf den {D} verlegt worden.",
    "Die Zulassung des Fahrzeugs {K} endete nach Auskunft der Behörde in {P} am {D}.",
    "Für Rückfragen steht Ihnen unser Büro werktags von neun bis sechzehn Uhr zur Verfügung.",
    "Die Kosten werden wie vereinbart mit der nächsten Rechnung abgerechnet.",
    "Wir weisen darauf hin, dass die Frist für die Stellungnahme nicht verlängert werden kann.",
]


def letter(rng):
    def date(first, last):
        return "%02d.%02d.%d" % (rng.randint(1, 28), rng.randint(1, 12), rng.randint(first, last))

    def plate():
        return "%s-%s %d" % (rng.choice(["S", "B", "M", "K", "HH", "DD", "L"]),
                             "".join(rng.choice("ABCDEFGHKLMNPRSTUVWXZ") for _ in range(rng.randint(1, 2))),
                             rng.randint(1, 9999))

    def sentence():
        s = rng.choice(SENTENCES)
        while "{D}" in s or "{P}" in s or "{K}" in s:
            s = s.replace("{D}", date(2019, 2025), 1).replace("{P}", rng.choice(PLACES), 1).replace("{K}", plate(), 1)
        return s

    given, surname, place = rng.choice(GIVEN), rng.choice(SURNAMES), rng.choice(PLACES)
    head = ["Kanzlei Nordlicht Rechtsanwälte - Am Markt 3 - %05d %s" % (rng.randint(1000, 99999), rng.choice(PLACES)),
            "", "%s %s" % (given, surname), "%s %d" % (rng.choice(STREETS), rng.randint(1, 120)),
            "%05d %s" % (rng.randint(1000, 99999), place), "", "%s, den %s" % (rng.choice(PLACES), date(2024, 2025)),
            "", "Ihr Schreiben vom %s" % date(2023, 2025), "", "Sehr geehrte Damen und Herren,", ""]
    paragraphs = [" ".join(sentence() for _ in range(rng.randint(3, 5))) for _ in range(rng.randint(4, 6))]
    return head, paragraphs, ["Mit freundlichen Grüßen", "", "%s %s" % (rng.choice(GIVEN), rng.choice(SURNAMES))]


def wrap(font, text, size, width):
    lines, line = [], ""
    for word in text.split():
        candidate = (line + " " + word).strip()
        if line and font.text_length(candidate, fontsize=size) > width:
            lines.append(line)
            line = word
        else:
            line = candidate
    return lines + ([line] if line else [])


def main():
    pages, seed, out = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    rng = random.Random(seed)
    doc = fitz.open()
    font = fitz.Font(fontfile=FONT)
    for _ in range(pages):
        page = doc.new_page(width=595.28, height=841.89)
        size = rng.choice([8.0, 8.6, 9.0, 9.5, 10.0])
        leading = 1.2 * size
        head, paragraphs, close = letter(rng)
        lines = head[:]
        for p in paragraphs:
            lines += wrap(font, p, size, 595.28 - 2 * 64) + [""]
        lines += close
        y = 90.0
        for text in lines:
            if text and y < 800:
                page.insert_text((64, y), text, fontsize=size, fontname="dv", fontfile=FONT)
            y += leading
    doc.save(out, garbage=3, deflate=True)


if __name__ == "__main__":
    main()
