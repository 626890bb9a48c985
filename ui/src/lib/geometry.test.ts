import { describe, expect, it } from 'vitest';
import { charRangeBox, findTextSuggestions, textCoveredBy, textUnderRect, type ParsedPage, type TextItem } from './geometry';

const w = (text: string, x: number, y: number, width: number, charStart: number, page = 1, height = 10): TextItem => ({
  text,
  x,
  y,
  width,
  height,
  pageNumber: page,
  charStart,
  charEnd: charStart + Array.from(text).length,
});

// "0123456789 Zweite" on line one, "Dritte" on line two.
const words = [w('0123456789', 10, 20, 100, 0), w('Zweite', 120, 20, 60, 11), w('Dritte', 10, 40, 60, 18), w('Null', 200, 20, 0, 25)];

describe('charRangeBox', () => {
  it.each([
    ['first half of a 10-character word', 0, 5, { x: 10, y: 20, width: 50, height: 10 }],
    ['second half', 5, 10, { x: 60, y: 20, width: 50, height: 10 }],
    ['two words on two lines', 11, 24, { x: 10, y: 20, width: 170, height: 30 }],
    ['range over the separating blank only', 10, 11, null],
    ['word of zero width only', 25, 29, null],
    ['other page', 0, 5, null, 2],
  ] as [string, number, number, object | null, number?][])('%s', (_name, start, end, expected, page = 1) => {
    const box = charRangeBox(words, page, start, end);
    if (expected === null) expect(box).toBeNull();
    else expect(box).toEqual(expected);
  });

  it('shares a word by scalar values, not UTF-16 units', () => {
    // "😀ab": three scalars, four UTF-16 units.
    const emoji = [w('😀ab', 0, 0, 30, 0)];
    expect(charRangeBox(emoji, 1, 1, 3)).toEqual({ x: 10, y: 0, width: 20, height: 10 });
  });
});

const page = (n: number, items: TextItem[], text: string): ParsedPage => ({ pageNumber: n, width: 595, height: 842, text, items });

describe('findTextSuggestions', () => {
  const doc = {
    pages: [
      page(1, [w('abab', 0, 0, 40, 0), w('aaa', 0, 20, 30, 5)], 'abab aaa'),
      page(2, [w('Max', 0, 0, 30, 0, 2), w('MAX', 50, 0, 30, 4, 2), w('max', 100, 0, 0, 8, 2)], 'Max MAX max'),
      // The emoji takes two UTF-16 units but one offset.
      page(3, [w('😀', 0, 0, 10, 0, 3), w('Müller', 20, 0, 60, 2, 3)], '😀 Müller'),
    ],
  };

  it.each([
    ['two-letter text repeated back to back', 'ab', 'document', null, [[1, 0, 10]], [1]],
    ['doubled letter in a run of three', 'aa', 'document', null, [[1, 0, 20]], [1]],
    ['one character finds nothing', ' a ', 'document', null, [], []],
    ['case-insensitive, hit on zero-width word dropped', '  mAx ', 'document', null, [[2, 0, 30], [2, 50, 30]], [2]],
    ['page scope', 'ab', 'page', 2, [], []],
    ['scalar offsets after an astral character', 'müller', 'page', 3, [[3, 20, 60]], [3]],
  ] as const)('%s', (_name, query, scope, pg, boxes, pages) => {
    const res = findTextSuggestions(doc, query, scope, pg);
    const got = res.suggestions.map((s) => [s.pageNumber, s.bboxX, s.bboxWidth]);
    // "abab" finds two hits: at 0 and at 2.
    const want = query === 'ab' && scope === 'document' ? [[1, 0, 20], [1, 20, 20]] : boxes;
    expect(got).toEqual(want);
    expect(res.pages).toEqual(pages);
  });

  it('stores the trimmed query as typed and marks the box as a find', () => {
    const [s] = findTextSuggestions(doc, '  mAx ', 'document').suggestions;
    expect(s).toMatchObject({ detectedText: 'mAx', sensitivityType: 'other', confidence: 100, status: 'suggested', source: 'find', bboxDegraded: false });
    expect(s.id).toMatch(/^[0-9a-f-]{36}$/);
  });
});

describe('textUnderRect', () => {
  it.each([
    ['words top to bottom, left to right', { x: 0, y: 0, width: 200, height: 60 }, '0123456789 Zweite Dritte'],
    ['touching an edge only', { x: 110, y: 0, width: 10, height: 60 }, null],
    ['nothing under it', { x: 300, y: 300, width: 5, height: 5 }, null],
    ['zero-width word ignored', { x: 195, y: 15, width: 20, height: 20 }, null],
  ] as const)('%s', (_name, rect, expected) => {
    expect(textUnderRect(words, 1, rect)).toBe(expected);
  });

  it('collapses white space', () => {
    expect(textUnderRect([w(' a\t', 0, 0, 10, 0), w('b  c ', 20, 0, 10, 4)], 1, { x: 0, y: 0, width: 50, height: 10 })).toBe('a b c');
  });
});

describe('textCoveredBy', () => {
  // "Kontoinhaber Jürgen Weiß" on one line, "IBAN" below.
  const line = [w('Kontoinhaber', 10, 20, 90, 0), w('Jürgen', 105, 20, 45, 13), w('Weiß', 155, 20, 35, 20), w('IBAN', 10, 40, 30, 25)];
  it.each([
    ['trimmed to the name', { x: 103, y: 18, width: 90, height: 14 }, 'Jürgen Weiß'],
    ['trim that still grazes the label', { x: 95, y: 18, width: 98, height: 14 }, 'Jürgen Weiß'],
    ['cut into the last letter', { x: 103, y: 18, width: 80, height: 14 }, 'Jürgen Weiß'],
    ['grown over the next line', { x: 0, y: 15, width: 200, height: 40 }, 'Kontoinhaber Jürgen Weiß IBAN'],
    ['over no word', { x: 300, y: 300, width: 20, height: 20 }, null],
  ] as const)('%s', (_name, rect, expected) => {
    expect(textCoveredBy(line, 1, rect)).toBe(expected);
  });
});
