import { describe, expect, it } from 'vitest';
import { canonicalJson, recordChecksum } from './canonical';
import { tomDocumentRecord, tomLayout } from './tomDocument';

const facts = { organisation: '', retentionDays: 30, appVersion: '0.8.27', createdAt: '2026-03-14T09:30:00.000Z' };

describe('TOM document', () => {
  it('the record has its fixed members, and the checksum covers its canonical form', async () => {
    const r = tomDocumentRecord(facts);
    expect(canonicalJson(r)).toBe(
      '{"anonymizeAvailable":true,"appVersion":"0.8.27","createdAt":"2026-03-14T09:30:00.000Z","organisation":"","retentionDays":30,"schema":"tarnwerk-tom-document","version":1}',
    );
    expect(await recordChecksum(r)).toMatch(/^[0-9a-f]{64}$/);
  });

  it('the layout names the retention, leaves out an empty organisation and ends with the checksum', () => {
    const layout = tomLayout(tomDocumentRecord({ ...facts, retentionDays: 14 }), 'ab'.repeat(32));
    const texts = layout.items.map((i) => ('text' in i ? i.text : ''));
    expect(texts[0]).toBe('TOM-DOKUMENTATION');
    expect(texts[2]).toBe('Erstellt am:  2026-03-14T09:30:00.000Z    Tarnwerk Studio v0.8.27');
    expect(texts.some((t) => t.startsWith('Verantwortliche Stelle'))).toBe(false);
    expect(texts.find((t) => t.includes('beträgt 14 Tage (konfigurierbar)'))).toBeDefined();
    expect(texts.filter((t) => /^\d\. /.test(t))).toHaveLength(6);
    expect(texts.at(-1)).toBe('ab'.repeat(32));
    const withOrg = tomLayout(tomDocumentRecord({ ...facts, organisation: 'Kanzlei Weber' }), 'x');
    expect(withOrg.items.map((i) => ('text' in i ? i.text : ''))).toContain('Verantwortliche Stelle:  Kanzlei Weber');
  });
});
