#!/usr/bin/python3
"""Writes tests/fixtures/detect/identifier_oracle.tsv: generated identifiers with the
verdicts of python-stdnum, the independent implementation the detection validators
are checked against. Run with Debian's /usr/bin/python3 (python3-stdnum).

Columns: kind, value, stdnum verdict (1/0), second verdict (1/0; kind-specific).
  iban   : stdnum.iban.is_valid(check_country=False)      | -
  luhn   : stdnum.luhn.is_valid                            | -
  taxid  : stdnum.de.idnr.is_valid                         | stdnum.iso7064.mod_11_10.is_valid
"""
import os
import random

from stdnum import iban, luhn
from stdnum.de import idnr
from stdnum.iso7064 import mod_11_10

rng = random.Random(20240317)
rows = []


def digits(n):
    return ''.join(rng.choice('0123456789') for _ in range(n))


def letters(n):
    return ''.join(rng.choice('ABCDEFGHIJKLMNOPQRSTUVWXYZ') for _ in range(n))


bban_makers = {
    'DE': lambda: digits(18),
    'AT': lambda: digits(16),
    'NL': lambda: letters(4) + digits(10),
    'GB': lambda: letters(4) + digits(14),
    'CH': lambda: digits(17),
    'BE': lambda: digits(12),
}
for _ in range(300):
    cc = rng.choice(sorted(bban_makers))
    bban = bban_makers[cc]()
    number = cc + iban.calc_check_digits(cc + '00' + bban) + bban
    if rng.random() < 0.5:
        pos = rng.randrange(4, len(number))
        ch = number[pos]
        repl = rng.choice([c for c in '0123456789' if c != ch]) if ch.isdigit() else \
            rng.choice([c for c in 'ABCDEFGHIJKLMNOPQRSTUVWXYZ' if c != ch])
        number = number[:pos] + repl + number[pos + 1:]
    rows.append(('iban', number, int(iban.is_valid(number, check_country=False)), 0))

for _ in range(300):
    length = rng.randrange(13, 20)
    body = rng.choice('3456') + digits(length - 2)
    number = body + luhn.calc_check_digit(body)
    if rng.random() < 0.5:
        number = number[:-1] + str((int(number[-1]) + rng.randrange(1, 10)) % 10)
    rows.append(('luhn', number, int(luhn.is_valid(number)), 0))
rows.append(('luhn', '0' * 16, int(luhn.is_valid('0' * 16)), 0))

for _ in range(600):
    kind = rng.random()
    if kind < 0.4:
        # one digit twice, the others once: the shape both sides accept
        first10 = rng.sample('0123456789', 9)
        first10.insert(rng.randrange(0, 10), rng.choice(first10))
    elif kind < 0.6:
        first10 = rng.sample('0123456789', 10)   # no repeat: stdnum refuses
    else:
        first10 = [rng.choice('0123456789') for _ in range(10)]
    body = ''.join(first10)
    if body[0] == '0':
        body = '1' + body[1:]
    number = body + mod_11_10.calc_check_digit(body)
    if rng.random() < 0.3:
        number = number[:-1] + str((int(number[-1]) + rng.randrange(1, 10)) % 10)
    rows.append(('taxid', number, int(idnr.is_valid(number)), int(mod_11_10.is_valid(number))))

out = os.path.join(os.path.dirname(__file__), '..', '..', 'tests', 'fixtures', 'detect', 'identifier_oracle.tsv')
with open(out, 'w') as f:
    for r in rows:
        f.write('\t'.join(str(x) for x in r) + '\n')
print(len(rows), 'rows ->', os.path.normpath(out))
