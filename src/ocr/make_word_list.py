#!/usr/bin/python3
"""Builds the German word list of the OCR text measure from Debian's ngerman list.

Every entry becomes lower case; only purely alphabetic forms of 2 to 27 characters are
kept, each once, in the order of the source, one per line ending in CR LF.
Usage: make_word_list.py SOURCE OUTPUT
"""
import sys

def main() -> None:
    source, output = sys.argv[1], sys.argv[2]
    seen = set()
    lines = []
    with open(source, encoding="utf-8") as f:
        for raw in f:
            word = raw.strip().lower()
            if not 2 <= len(word) <= 27 or not word.isalpha() or word in seen:
                continue
            seen.add(word)
            lines.append(word)
    with open(output, "wb") as f:
        f.write("".join(w + "\r\n" for w in lines).encode("utf-8"))

if __name__ == "__main__":
    main()
