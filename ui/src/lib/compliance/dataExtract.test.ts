import { describe, expect, it } from 'vitest';
import { buildDataExtract, dataExtractCsv, dataExtractJson } from './dataExtract';

const labels: Record<string, string> = { name: 'Name', email: 'E-Mail', iban: 'IBAN' };
const labelOf = (t: string) => labels[t] ?? t;
const s = (sensitivityType: string, detectedText: string | null, status: string, pageNumber = 1, confidence = 90) =>
  ({ sensitivityType, detectedText, status, pageNumber, confidence }) as const;

describe('data extract', () => {
  const list = [
    s('email', 'a@b.de', 'accepted'),
    s('name', 'Erika', 'accepted', 2, 80),
    s('name', 'Hans', 'suggested'),
    s('iban', 'DE00', 'rejected'),
    s('name', null, 'manual', 3, 100),
    s('iban', 'DE02', 'accepted'),
  ] as const;

  it('lists accepted and manual entries in review order and counts them per label, ties by first occurrence', () => {
    const x = buildDataExtract('Akte.pdf', new Date(Date.UTC(2026, 5, 1)), list as never, labelOf);
    expect(x.entries).toEqual([
      { type: 'E-Mail', value: 'a@b.de', page: 1, confidence: 90 },
      { type: 'Name', value: 'Erika', page: 2, confidence: 80 },
      { type: 'Name', value: null, page: 3, confidence: 100 },
      { type: 'IBAN', value: 'DE02', page: 1, confidence: 90 },
    ]);
    expect(x.summary).toEqual([
      { type: 'Name', count: 2 },
      { type: 'E-Mail', count: 1 },
      { type: 'IBAN', count: 1 },
    ]);
    expect(x.extractedAt).toBe('2026-06-01T00:00:00.000Z');
    expect(x.legalBasis).toBe('Art. 20 DSGVO');
    expect(dataExtractJson(x).split('\n')[1]).toBe('  "schema": "tarnwerk-data-extract",');
  });

  it('quotes CSV fields with quote, comma, line feed or semicolon, joins lines by CR LF without a final break', () => {
    const x = buildDataExtract(
      'a.pdf',
      new Date(0),
      [
        s('name', 'Müller; Hans', 'accepted'),
        s('name', 'Zeile\rzwei', 'accepted'),
        s('name', 'Er sagte "ja"', 'accepted'),
        s('name', 'a,b', 'accepted'),
        s('name', 'x\ny', 'accepted'),
        s('name', null, 'manual', 4, 100),
      ] as never,
      labelOf,
    );
    expect(dataExtractCsv(x)).toBe(
      [
        'Typ,Wert,Seite,Konfidenz (%)',
        'Name,"Müller; Hans",1,90',
        'Name,Zeile\rzwei,1,90',
        'Name,"Er sagte ""ja""",1,90',
        'Name,"a,b",1,90',
        'Name,"x\ny",1,90',
        'Name,,4,100',
      ].join('\r\n'),
    );
  });
});
