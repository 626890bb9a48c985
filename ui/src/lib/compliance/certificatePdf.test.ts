import { describe, expect, it } from 'vitest';
import { recordChecksum } from './canonical';
import { checkCertificatePdf, embeddedCertificateRecord } from './certificatePdf';
import { avvCertificateRecord, buildCertificatePdf, buildProtocolPdf, redactionProtocolRecord, type ExportFacts } from './exportDocuments';

const facts: ExportFacts = {
  documentName: 'Akte Müller „Ärztin“.pdf',
  originalSha256: 'a'.repeat(64),
  redactedSha256: 'b'.repeat(64),
  redactions: 3,
  pagesAffected: 2,
  verificationPassed: true,
  modeLabel: 'Schwärzung',
  createdAt: '2026-12-17T04:10:00.123Z',
  appVersion: '0.8.27',
};

async function ownCertificate(f: ExportFacts = facts): Promise<Uint8Array> {
  const rec = avvCertificateRecord(f);
  return buildCertificatePdf(rec, await recordChecksum(rec));
}

// The record sits XML-escaped in the metadata. Replaces text of the same byte length, so the file's cross-reference offsets stay right.
function patch(bytes: Uint8Array, from: string, to: string): Uint8Array {
  const enc = (s: string) => Uint8Array.from(s, (c) => c.charCodeAt(0));
  const text = new TextDecoder('latin1').decode(bytes);
  const at = text.indexOf(from);
  expect(at, from).toBeGreaterThanOrEqual(0);
  expect(to.length).toBe(from.length);
  const out = bytes.slice();
  out.set(enc(to), at);
  return out;
}

describe('certificate PDF', () => {
  it('carries its own record, non-ASCII names included, and checks as valid', async () => {
    const bytes = await ownCertificate();
    expect(embeddedCertificateRecord(bytes)).toEqual(avvCertificateRecord(facts));
    const r = await checkCertificatePdf(bytes);
    expect(r.kind === 'checked' && [r.valid, r.reason]).toEqual([true, 'ok']);
    // Null hashes ("nicht erfasst") are not looked for on the page.
    const unread = await checkCertificatePdf(await ownCertificate({ ...facts, originalSha256: null, redactedSha256: null }));
    expect(unread.kind === 'checked' && unread.valid).toBe(true);
  });

  it('finds a changed record, a changed printed checksum and a changed printed hash', async () => {
    const bytes = await ownCertificate();
    const cases: [string, Uint8Array, string][] = [
      ['record', patch(bytes, '&quot;redactions&quot;:3', '&quot;redactions&quot;:9'), 'checksum'],
      ['printed checksum', patch(bytes, `(${await recordChecksum(avvCertificateRecord(facts))})`, `(${'0'.repeat(64)})`), 'checksum'],
      ['printed hash', patch(bytes, `(${'b'.repeat(64)})`, `(${'c'.repeat(64)})`), 'hashes'],
    ];
    for (const [what, tampered, reason] of cases) {
      const r = await checkCertificatePdf(tampered);
      expect(r.kind === 'checked' && [r.valid, r.reason], what).toEqual([false, reason]);
    }
  });

  it('tells other PDFs and other files apart', async () => {
    const rec = redactionProtocolRecord(facts, 'Schwärzung — Schwarz', []);
    expect((await checkCertificatePdf(await buildProtocolPdf(rec, await recordChecksum(rec)))).kind).toBe('noRecord');
    expect((await checkCertificatePdf(new TextEncoder().encode('{"schema":"x"}'))).kind).toBe('notPdf');
    expect((await checkCertificatePdf(new Uint8Array(0))).kind).toBe('notPdf');
    // A record whose JSON was broken is no record.
    const broken = patch(await ownCertificate(), '&quot;version&quot;:1', '&quot;version&quot;:}');
    expect((await checkCertificatePdf(broken)).kind).toBe('noRecord');
  });
});
