import { describe, expect, it } from 'vitest';
import type { Suggestion } from '../../views/review/reviewStore';
import { buildSnapshot, parseSnapshot, serializeSnapshot, snapshotMatchesDocument } from './snapshot';

const suggestion: Suggestion = {
  id: 's1',
  sensitivityType: 'name',
  detectedText: 'Erika Mustermann',
  confidence: 92,
  pageNumber: 2,
  bboxX: 10,
  bboxY: 20,
  bboxWidth: 30,
  bboxHeight: 8,
  status: 'accepted',
  source: 'ner',
  bboxDegraded: false,
};

describe('review snapshot', () => {
  it('round-trips through its two-space text with every member of the suggestions', () => {
    const snap = buildSnapshot('Akte.pdf', new Date(Date.UTC(2026, 0, 2, 3, 4, 5, 6)), [suggestion]);
    const text = serializeSnapshot(snap);
    expect(text.split('\n')[1]).toBe('  "schema": "tarnwerk-redaction-snapshot",');
    expect(snap.savedAt).toBe('2026-01-02T03:04:05.006Z');
    const back = parseSnapshot(text);
    expect(back).toEqual({ ok: true, snapshot: snap });
  });

  it('recounts the suggestions instead of trusting the stored count', () => {
    const text = JSON.stringify({ schema: 'tarnwerk-redaction-snapshot', version: 1, documentName: 'a', savedAt: 'x', suggestionCount: 9, suggestions: [{ id: 'q' }] });
    const r = parseSnapshot(text);
    expect(r.ok && r.snapshot.suggestionCount).toBe(1);
  });

  const base = { schema: 'tarnwerk-redaction-snapshot', version: 1, documentName: 'a.pdf', savedAt: '2026-01-01T00:00:00.000Z', suggestions: [] };
  it.each([
    ['[1, 2]', 'snapshot is not a JSON object'],
    ['null', 'snapshot is not a JSON object'],
    [JSON.stringify({ ...base, schema: 'tarnwerk-data-extract' }), 'not a tarnwerk redaction snapshot (wrong schema)'],
    [JSON.stringify({ ...base, version: 2 }), 'unsupported snapshot version: 2'],
    [JSON.stringify({ ...base, version: '1' }), 'unsupported snapshot version: 1'],
    [JSON.stringify({ ...base, documentName: 7 }), 'missing documentName'],
    [JSON.stringify({ ...base, savedAt: undefined }), 'missing savedAt'],
    [JSON.stringify({ ...base, suggestions: {} }), 'suggestions is not an array'],
    [JSON.stringify({ ...base, suggestions: [{ id: 'a' }, { id: 3 }] }), 'malformed suggestion entry'],
    [JSON.stringify({ ...base, suggestions: [null] }), 'malformed suggestion entry'],
  ])('refuses %s with %j', (text, message) => {
    expect(parseSnapshot(text)).toEqual({ ok: false, error: message });
  });

  it('reports the parser’s own message for text that is not JSON', () => {
    const r = parseSnapshot('{"schema": ');
    expect(r.ok).toBe(false);
    let own = '';
    try {
      JSON.parse('{"schema": ');
    } catch (e) {
      own = (e as Error).message;
    }
    expect(!r.ok && r.error).toBe(own);
  });

  it('matches a document by its exact name', () => {
    expect(snapshotMatchesDocument({ documentName: 'Akte.pdf' }, 'Akte.pdf')).toBe(true);
    expect(snapshotMatchesDocument({ documentName: 'Akte.pdf' }, 'akte.pdf')).toBe(false);
  });
});
