import { describe, expect, it } from 'vitest';
import { addDocument, buildCaseMappingText, buildDsarReport, distinctDocuments, safeFileStem, sortAggregation, totalOccurrences, withheldKey, type DsarAggregation } from './dsarReport';

const s = (sensitivityType: string, detectedText: string | null, page: number, status = 'suggested') => ({
  sensitivityType,
  detectedText,
  page,
  status,
});
const label = (t: string) => ({ name: 'Name', email: 'E-Mail', iban: 'IBAN' })[t] ?? t;
const NOW = new Date('2026-03-01T10:00:00.000Z');

function caseOfThree(): DsarAggregation {
  const agg: DsarAggregation = new Map();
  addDocument(agg, 'a.pdf', [s('email', 'x@y.de', 1), s('name', 'Max Muster', 1, 'accepted'), s('name', ' Max Muster ', 2, 'manual')]);
  addDocument(agg, 'b.pdf', [s('name', 'max muster', 1), s('name', 'Max Muster', 3), s('iban', 'DE89', 1, 'rejected')]);
  addDocument(agg, 'a.pdf', [s('name', 'Max Muster', 1), s('email', '', 2)]);
  return sortAggregation(agg);
}

describe('DSAR aggregation', () => {
  it('merges outer blanks, keeps letter case apart, skips rejected values and sorts largest first', () => {
    const agg = caseOfThree();
    expect([...agg.keys()]).toEqual(['name', 'email']);
    const names = agg.get('name')!;
    expect(names.map((v) => [v.value, v.occurrences.length])).toEqual([
      ['Max Muster', 4],
      ['max muster', 1],
    ]);
    // Two documents of the same name count once in the row figure.
    expect(distinctDocuments(names[0]!)).toBe(2);
    expect(agg.get('email')!.map((v) => v.value)).toEqual(['x@y.de', '(leer)']);
    expect(totalOccurrences(agg)).toBe(7);
  });

  it('writes the report with counts and pages, and the withheld line only when something is withheld', () => {
    const agg = caseOfThree();
    const full = buildDsarReport('Fall Müller', 3, agg, new Set(), label, NOW);
    expect(full.split('\n').slice(0, 8)).toEqual([
      '# DSAR-Auskunft (Art. 15 DSGVO)',
      '',
      '**Betroffener / Fall:** Fall Müller',
      '**Dokumente im Fall:** 3',
      '**Erstellt (lokal):** 2026-03-01T10:00:00.000Z',
      '',
      '> Automatisch aggregiert aus den erkannten Vorschlägen der Dokumente. Vor Versand als Auskunft auf Vollständigkeit prüfen.',
      '',
    ]);
    expect(full).toContain('## Name (2)\n\n- **Max Muster** — 4× (a.pdf:S.1, a.pdf:S.2, b.pdf:S.3, a.pdf:S.1)\n- **max muster** — 1× (b.pdf:S.1)\n');
    expect(full).not.toContain('DE89');
    expect(full.endsWith('---\n**Gesamt (Vorkommen):** 7')).toBe(true);
    expect(full).not.toContain('zurückbehalten');

    const withheld = new Set([withheldKey('email', 'x@y.de'), withheldKey('email', '(leer)'), withheldKey('name', 'max muster')]);
    const part = buildDsarReport('Fall', 3, agg, withheld, label, NOW);
    expect(part).not.toContain('## E-Mail');
    expect(part).toContain('## Name (1)');
    expect(part.endsWith('**Gesamt (Vorkommen):** 4\n**Nach Art. 15 Abs. 4 DSGVO zurückbehalten (Rechte Dritter):** 3')).toBe(true);
  });

  it('sanitises file names and writes the case mapping', () => {
    expect(safeFileStem('Müller / Schmidt GmbH')).toBe('M_ller___Schmidt_GmbH');
    expect(safeFileStem('Alle Dokumente')).toBe('Alle_Dokumente');
    const entries = [{ token: '[NAME_1]', sensitivityType: 'name', original: 'Max', caseId: 'c', customLabel: null, role: null }];
    expect(buildCaseMappingText('Akte', entries, NOW)).toBe(
      'VERTRAULICH — Fall-Zuordnungsdatei (Pseudonymisierung)\nErstellt: 2026-03-01T10:00:00.000Z\nFall: Akte\n\nToken\tTyp\tOriginal\n[NAME_1]\tname\tMax\n',
    );
    expect(buildCaseMappingText('Akte', [], NOW).endsWith('Token\tTyp\tOriginal\n\n')).toBe(true);
  });
});
