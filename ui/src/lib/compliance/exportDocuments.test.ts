import { describe, expect, it } from 'vitest';
import { recordChecksum } from './canonical';
import {
  avvCertificateRecord,
  buildCertificatePdf,
  buildProtocolPdf,
  buildVvtPdf,
  protocolLayout,
  redactionProtocolRecord,
  vvtEntryRecord,
  vvtLayout,
  type ExportFacts,
  type Layout,
  type TextBlock,
} from './exportDocuments';

const facts: ExportFacts = {
  documentName: 'Akte Müller.pdf',
  originalSha256: 'a'.repeat(64),
  redactedSha256: null,
  redactions: 3,
  pagesAffected: 2,
  verificationPassed: true,
  modeLabel: 'Schwärzung',
  createdAt: '2026-12-17T04:10:00.123Z',
  appVersion: '0.8.27',
};

const texts = (l: Layout) => l.items.filter((i): i is TextBlock => 'text' in i).map((i) => i.text);

describe('redaction protocol', () => {
  it('prints the confidence range and both breakdowns for its entries', () => {
    const rec = redactionProtocolRecord(facts, 'Schwärzung — Schwarz', [
      { page: 2, type: 'IBAN', confidence: 99 },
      { page: 1, type: 'Name', confidence: 62 },
      { page: 2, type: 'Name', confidence: 80 },
      { page: 1, type: 'E-Mail', confidence: 95 },
    ]);
    const t = texts(protocolLayout(rec, 'c'.repeat(64)));
    expect(t).toContain('Erkennungssicherheit:  62–99 %');
    // Most first; IBAN and E-Mail tie and keep the order of first occurrence.
    const breakdown = t.filter((x) => x.startsWith('  '));
    expect(breakdown).toEqual(['  Name:  2', '  IBAN:  1', '  E-Mail:  1']);
    expect(t).toContain('S.1: 2   S.2: 2');
    expect(t).toContain('nicht erfasst');
    expect(t.at(-1)).toBe('c'.repeat(64));
  });

  it('without redactions has no range and no breakdowns', () => {
    const t = texts(protocolLayout(redactionProtocolRecord(facts, 'Anonymisierung — Schwarz', []), 'x'));
    expect(t.some((x) => x.startsWith('Erkennungssicherheit'))).toBe(false);
    expect(t).not.toContain('Aufschlüsselung nach Kategorie');
    expect(t).not.toContain('Verteilung nach Seite');
  });

  it('a long protocol continues on further pages; the PDF is uncompressed A4 dated at createdAt', async () => {
    const entries = Array.from({ length: 300 }, (_, i) => ({ page: i + 1, type: `Typ ${i}`, confidence: 70 }));
    const bytes = await buildProtocolPdf(redactionProtocolRecord(facts, 'Schwärzung — Pixel', entries), 'x');
    const text = new TextDecoder('latin1').decode(bytes);
    expect(text.startsWith('%PDF-')).toBe(true);
    expect(text).not.toContain('/FlateDecode');
    expect(text).toContain("/CreationDate (D:20261217041000");
    expect(text).toMatch(/\/MediaBox \[0 0 595\.2\d* 841\.8\d*\]/);
    expect((text.match(/\/Type \/Page\b/g) ?? []).length).toBeGreaterThan(1);
  });
});

describe('certificate and Art. 30 record', () => {
  it('the certificate stays on one page and marks a failed verification in red', async () => {
    const rec = avvCertificateRecord({ ...facts, verificationPassed: false });
    const text = new TextDecoder('latin1').decode(await buildCertificatePdf(rec, 'x'));
    expect((text.match(/\/Type \/Page\b/g) ?? []).length).toBe(1);
    expect(text).toContain('0.667 0.118 0.118 rg');
  });

  // Baselines of every line, in PDF space (origin bottom left, A4 = 841.89 high).
  const baselines = (pdf: string) => [...pdf.matchAll(/[\d.]+ ([\d.-]+) Td/g)].map((m) => Number(m[1]));

  it('every document keeps all its lines inside the page and breaks where needed', async () => {
    const long = { ...facts, documentName: 'Akte '.repeat(600) };
    const categories = Array.from({ length: 40 }, (_, i) => `Kategorie ${i}`);
    for (const bytes of [
      await buildCertificatePdf(avvCertificateRecord(long), 'x'),
      await buildVvtPdf(vvtEntryRecord(long, categories, 30), 'x'),
      await buildVvtPdf(vvtEntryRecord(facts, categories, 30), 'x'),
    ]) {
      const text = new TextDecoder('latin1').decode(bytes);
      const ys = baselines(text);
      expect(ys.length).toBeGreaterThan(10);
      // The lowest descender (a quarter of a 16-point line below its baseline) stays
      // clear of the page's bottom edge, the highest line below its top.
      for (const y of ys) {
        expect(y).toBeGreaterThan(40);
        expect(y).toBeLessThan(841.89 - 40);
      }
    }
    const longVvt = new TextDecoder('latin1').decode(await buildVvtPdf(vvtEntryRecord(long, categories, 30), 'x'));
    expect((longVvt.match(/\/Type \/Page\b/g) ?? []).length).toBeGreaterThan(1);
  });

  it('the record sorts its categories, the page keeps their first-occurrence order', async () => {
    const rec = vvtEntryRecord(facts, ['Name', 'IBAN', 'E-Mail'], 30);
    expect(rec.categories).toEqual(['E-Mail', 'IBAN', 'Name']);
    expect(texts(vvtLayout(rec, 'x', ['Name', 'IBAN', 'E-Mail']))).toContain('Name, IBAN, E-Mail');
    const again = vvtEntryRecord(facts, ['E-Mail', 'Name', 'IBAN'], 30);
    expect(await recordChecksum(again)).toBe(await recordChecksum(rec));
    expect(texts(vvtLayout(vvtEntryRecord(facts, [], 30), 'x'))).toContain('Keine Kategorien erfasst (manuell prüfen).');
  });
});
