import { describe, expect, it } from 'vitest';
import type { DocumentRecord } from '../../lib/commands';
import {
  allShownSelected,
  batchCounts,
  droppedBatchName,
  eventCounts,
  libraryFigures,
  needsModelRepair,
  repairGroups,
  shownRows,
  toggleAllShown,
} from './libraryLogic';

const doc = (id: string, name: string, status: string, folderId: string | null = null, pageCount = 1): DocumentRecord => ({
  id,
  name,
  status,
  folderId,
  pageCount,
});
const docs = [
  doc('a', 'Mietvertrag Müller.pdf', 'review', 'f1', 3),
  doc('b', 'Arztbrief.pdf', 'processing', 'f1', 2),
  doc('c', 'Vollmacht MÜLLER.pdf', 'exported', null, 4),
  doc('d', 'Rechnung.pdf', 'failed', 'f2', 0),
];

describe('library rows and figures', () => {
  it('filters by folder and by the trimmed, case-blind search, keeping the order', () => {
    expect(shownRows(docs, null, '  müller ').map((d) => d.id)).toEqual(['a', 'c']);
    expect(shownRows(docs, 'f1', 'MÜLLER').map((d) => d.id)).toEqual(['a']);
    expect(shownRows(docs, 'f2', '')).toHaveLength(1);
    expect(shownRows(docs, null, 'nichts')).toEqual([]);
  });

  it('counts the figures over all documents and the batch card over the shown ones', () => {
    expect(libraryFigures(docs)).toEqual({ total: 4, open: 2, done: 1, pages: 9 });
    expect(batchCounts(docs.slice(0, 2))).toEqual({ ready: 1, running: 1, waiting: 0, failed: 0 });
  });

  it('counts events per document, leaving out account-wide rows', () => {
    const rows = [{ documentId: 'a' }, { documentId: 'a' }, { documentId: null }, { documentId: 'b' }, {}].map((r, i) => ({
      id: i,
      action: 'open',
      detail: null,
      createdAt: 0,
      ...r,
    }));
    expect(eventCounts(rows)).toEqual({ a: 2, b: 1 });
  });

  it('"Alle auswählen" touches only the shown rows', () => {
    const shown = shownRows(docs, 'f1', '');
    const sel = toggleAllShown(new Set(['d']), shown, true);
    expect([...sel].sort()).toEqual(['a', 'b', 'd']);
    expect(allShownSelected(sel, shown)).toBe(true);
    expect([...toggleAllShown(sel, shown, false)]).toEqual(['d']);
    expect(allShownSelected(new Set(), [])).toBe(false);
  });
});

describe('imports and repairs', () => {
  it.each([
    [['/home/k/Akte 2024'], 'Akte 2024'],
    [['/home/k/Akte 2024/'], 'Akte 2024'],
    [['C:\\Akten\\Mandant'], 'Mandant'],
    [['/home/k/brief.pdf'], null],
    [['/home/k/a', '/home/k/b'], null],
  ])('batch name of a drop of %j is %s', (dropped, name) => expect(droppedBatchName(dropped)).toBe(name));

  it.each([
    ['Integritätsprüfung von gliner2/model.onnx fehlgeschlagen', true, ['secure']],
    ['Bitte PaddleOCR neu herunterladen: paddle/det.onnx', true, ['ocr']],
    ['INTEGRITÄTSPRÜFUNG fehlgeschlagen', true, ['secure', 'ocr']],
    ['PDF beschädigt', false, ['secure', 'ocr']],
  ])('%s → repair %s, groups %j', (msg, repair, groups) => {
    expect(needsModelRepair(msg)).toBe(repair);
    expect(repairGroups(msg)).toEqual(groups);
  });
});
