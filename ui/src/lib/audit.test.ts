import { describe, expect, it } from 'vitest';
import { auditActionLabel, auditDetailText, auditReportFileName, auditReportText, auditEventLine } from './audit';

describe('audit texts', () => {
  it('labels actions, falling back to German and then the action word', () => {
    expect(auditActionLabel('detect', 'de')).toBe('Erkannt');
    expect(auditActionLabel('auto_export', 'en')).toBe('Exported automatically');
    expect(auditActionLabel('upload', 'fr')).toBe('Importé');
    expect(auditActionLabel('model_download', 'en')).toBe('Models downloaded');
    expect(auditActionLabel('rotate', 'fr')).toBe('rotate');
  });

  it('summarises details per action', () => {
    const cases: [string, string | null, string][] = [
      ['detect', null, '—'],
      ['detect', '', '—'],
      ['detect', 'freier Text', 'freier Text'],
      ['detect', '[1,2]', '[1,2]'],
      ['detect', '{"total":12,"ner":"gliner"}', '12 Vorschläge · GLINER'],
      ['detect', '{"total":"x"}', '0 Vorschläge'],
      ['export', '{"redactions":3,"mode":"redact"}', '3 Schwärzungen · Schwärzen'],
      ['auto_export', '{"redactions":3,"mode":"anonymize","verified":true,"remaining":2}', '3 Schwärzungen · Anonymisieren · verifiziert · 2 Reste prüfen'],
      ['export', '{"redactions":1,"verified":false,"remaining":0}', '1 Schwärzung · Schwärzen · Verifizierung fehlgeschlagen'],
      ['auto_review', '{"reason":"ocr_requires_review"}', 'OCR-Seite erfordert Prüfung'],
      ['auto_review', '{"reason":"barcode"}', 'barcode'],
      ['auto_review', '{"reason":""}', '{"reason":""}'],
      ['delete', '{"name":"a.pdf","events":0}', 'a.pdf'],
      ['delete', '{"name":"a.pdf","events":4}', 'a.pdf · 4 Ereignisse'],
      ['delete', '{"events":4}', 'Dokument entfernt'],
      ['detect', '{"total":2,"ner":"none"}', '2 Vorschläge · Nur Regex'],
      // A stored record of another action is not shown member by member.
      ['upload', '{"source":"context-menu"}', '—'],
      ['model_download', '{"endpoint":"http://x","ok":true,"summary":"3 Dateien"}', '✓'],
      ['model_download', '{"error":"Prüfsumme falsch","ok":false}', '✗ Prüfsumme falsch'],
    ];
    for (const [action, detail, want] of cases) expect(auditDetailText(action, detail, 'de'), `${action} ${detail}`).toBe(want);
    expect(auditEventLine({ action: 'open', detail: null }, 'de')).toBe('Geöffnet');
  });

  it('writes the report, also for a document without events', () => {
    const now = new Date(2026, 0, 2, 3, 4);
    const empty = auditReportText('a.pdf', [], now).split('\n');
    expect(empty[0]).toBe('VERTRAULICH — Tarnwerk Audit-Bericht');
    expect(empty[1]).toBe('='.repeat(40));
    expect(empty[5]).toBe('Ereignisse:  0');
    expect(empty[6]).toBe('Hashkette:   0 Ereignis(se) · Kopf —');
    expect(empty[10]).toBe('(keine Ereignisse)');
    expect(empty.at(-1)).toBe('Dieses Dokument wurde lokal verarbeitet (§203 StGB). Keine Daten haben das Gerät verlassen.');
    const report = auditReportText(
      'a.pdf',
      [
        { id: 2, action: 'export', detail: '{"redactions":1}', createdAt: 0, eventHash: null },
        { id: 1, action: 'open', detail: null, createdAt: 0, eventHash: 'abc' },
      ],
      now,
    ).split('\n');
    expect(report[6]).toBe('Hashkette:   1 Ereignis(se) · Kopf abc');
    expect(report[10]).toMatch(/^\[.+\] Exportiert — 1 Schwärzung · Schwärzen$/);
    expect(report[11]).toMatch(/^\[.+\] Geöffnet$/);
    expect(auditReportFileName('Akte.PDF')).toBe('audit_Akte.txt');
    expect(auditReportFileName('Akte.pdf.bak')).toBe('audit_Akte.pdf.bak.txt');
  });
});
