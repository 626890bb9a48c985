import { describe, expect, it } from 'vitest';
import { countMatches, parseDictionaryText, suggestPattern } from './customPatterns';

describe('parseDictionaryText', () => {
  it('drops a CSV header, keeps the first column and reads quoted fields', () => {
    const r = parseDictionaryText('\uFEFFName;Stadt\r\n"Müller; Anna";Berlin\r\nBert Brandt;Köln\r\n\r\n  \r\n');
    expect(r.delimiter).toBe(';');
    expect(r.entries).toEqual(['Müller; Anna', 'Bert Brandt']);
  });

  it('takes whole lines without a delimiter and keeps a header word only on later lines', () => {
    const r = parseDictionaryText('Anna Maier\nname\nCarla\u0007  Xu');
    expect(r.delimiter).toBeNull();
    expect(r.entries).toEqual(['Anna Maier', 'name', 'Carla Xu']);
  });

  it('rejects short, long and case-only duplicate lines', () => {
    const r = parseDictionaryText(['A', 'x'.repeat(161), 'x'.repeat(160), 'Anna Müller', 'ANNA MÜLLER', '"He said ""hi"""'].join('\n'));
    // Without a delimiter the whole line is the entry, quotes included.
    expect(r.entries).toEqual(['x'.repeat(160), 'Anna Müller', '"He said ""hi"""']);
    expect([r.rejected, r.duplicates, r.truncated]).toEqual([2, 1, false]);
  });

  it('chooses the commonest delimiter, the earlier on a tie', () => {
    expect(parseDictionaryText('a,b;c\n').delimiter).toBe(';');
    expect(parseDictionaryText('a\tb\tc;d\n').delimiter).toBe('\t');
    expect(parseDictionaryText('"a;b",c\n').delimiter).toBe(',');
  });

  it('cuts a list at the maximum', () => {
    const names = Array.from({ length: 2500 }, (_, i) => `Name ${i}`);
    const r = parseDictionaryText(names.join('\n'), 2000);
    expect(r.entries.length).toBe(2000);
    expect(r.entries[1999]).toBe('Name 1999');
    expect([r.rejected, r.truncated]).toEqual([500, true]);
  });
});

describe('suggestPattern', () => {
  it.each([
    ['', '', ''],
    ['  INV-2026-001 ', '\\b[A-Z]{3}-\\d{4}-\\d{3}\\b', '3 Großbuchstaben · \'-\' · 4 Ziffern · \'-\' · 3 Ziffern'],
    ['Ab1', '\\b[A-Z][a-z]\\d\\b', '1 Großbuchstabe · 1 Kleinbuchstabe · 1 Ziffer'],
    ['Mü 12', '\\b[A-Z]ü\\s\\d{2}\\b', "1 Großbuchstabe · 'ü' · 1 Leerzeichen · 2 Ziffern"],
    ['a..b(c', '\\b[a-z]\\.{2}[a-z]\\([a-z]\\b', "1 Kleinbuchstabe · '.' ×2 · 1 Kleinbuchstabe · '(' · 1 Kleinbuchstabe"],
  ])('%j', (example, pattern, note) => {
    expect(suggestPattern(example)).toEqual({ pattern, note });
  });

  it('a suggested pattern finds its example', () => {
    expect(countMatches(suggestPattern('INV-2026-001').pattern, 'Rechnung INV-2026-001 und INV-2027-002')).toBe(2);
    expect(countMatches('(?=x)x', 'xx')).toBe(2);
    expect(countMatches('(', 'x')).toBeNull();
  });
});
