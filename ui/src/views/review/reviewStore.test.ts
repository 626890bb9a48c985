import { beforeEach, describe, expect, it } from 'vitest';
import { boxKey, suggestionFromPersist, suggestionToPersist, useReviewStore, type Suggestion } from './reviewStore';

const doc = {
  pages: [
    {
      pageNumber: 1,
      width: 595,
      height: 842,
      text: 'Max Muster',
      items: [
        { text: 'Max', x: 10, y: 10, width: 30, height: 10, pageNumber: 1, charStart: 0, charEnd: 3 },
        { text: 'Muster', x: 50, y: 10, width: 60, height: 10, pageNumber: 1, charStart: 4, charEnd: 10 },
      ],
    },
  ],
};

describe('review store', () => {
  beforeEach(() => useReviewStore.getState().reset());

  it('find-and-redact adds a box once and still reports its pages', () => {
    const s = useReviewStore.getState();
    s.setParseResult(doc);
    expect(s.findAndRedact('muster', 'document')).toEqual({ added: 1, pages: [1] });
    expect(useReviewStore.getState().findAndRedact(' MUSTER ', 'document')).toEqual({ added: 0, pages: [1] });
    expect(useReviewStore.getState().suggestions).toHaveLength(1);
  });

  it('find-and-redact without a parse result does nothing', () => {
    expect(useReviewStore.getState().findAndRedact('muster', 'document')).toEqual({ added: 0, pages: [] });
  });

  it('removing a focused, selected box clears both', () => {
    const s = useReviewStore.getState();
    s.setParseResult(doc);
    s.findAndRedact('max', 'document');
    const id = useReviewStore.getState().suggestions[0]!.id;
    useReviewStore.getState().toggleSelected(id);
    useReviewStore.getState().removeSuggestion(id);
    const after = useReviewStore.getState();
    expect(after.focusedId).toBeNull();
    expect(after.selectedIds.size).toBe(0);
  });
});

describe('stored form', () => {
  const s: Suggestion = {
    id: 'a',
    sensitivityType: 'email',
    detectedText: 'x@y.de',
    confidence: 90,
    pageNumber: 2,
    bboxX: 1.5,
    bboxY: 2,
    bboxWidth: 3,
    bboxHeight: 4,
    status: 'accepted',
    source: 'ner',
    bboxDegraded: true,
  };

  it('round-trips without the degraded mark, and an empty source loads as regex', () => {
    const p = suggestionToPersist(s);
    expect(p).toMatchObject({ page: 2, bboxW: 3, bboxH: 4 });
    expect(p).not.toHaveProperty('bboxDegraded');
    expect(suggestionFromPersist(p)).toEqual({ ...s, bboxDegraded: false, dictionaryNie: undefined });
    expect(suggestionFromPersist({ ...p, source: '' }).source).toBe('regex');
  });

  it('box key is page and plain numbers', () => {
    expect(boxKey(s)).toBe('2:1.5,2,3,4');
  });
});
