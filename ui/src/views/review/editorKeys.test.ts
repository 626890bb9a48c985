import { describe, expect, it } from 'vitest';
import { boxesInBand, editorKeyCommand, nextOpenPage, nextRiskyPage, riskyPages } from './editorKeys';
import type { Suggestion } from './reviewStore';

const ctx = { page: 2, total: 5, drawMode: false, focusedIsManual: false };
const key = (k: string, mods: { shift?: boolean; ctrl?: boolean; meta?: boolean } = {}, target: unknown = null) => ({
  key: k,
  shiftKey: !!mods.shift,
  ctrlKey: !!mods.ctrl,
  metaKey: !!mods.meta,
  target: target as EventTarget | null,
});

describe('editorKeyCommand', () => {
  it.each([
    ['Ctrl+Shift+Z', key('Z', { ctrl: true, shift: true }), 'redo'],
    ['Ctrl+Y', key('y', { ctrl: true }), 'redo'],
    ['Meta+Z', key('z', { meta: true }), 'undo'],
    ['Shift+Z', key('Z', { shift: true }), 'redo'],
    ['z alone', key('z'), 'none'],
    ['Ctrl+S', key('s', { ctrl: true }), 'none'],
    ['Ctrl+0 (the shell zoom)', key('0', { ctrl: true }), 'none'],
    ['Escape', key('Escape'), 'clearFocus'],
    ['+', key('+'), 'zoomIn'],
    ['=', key('='), 'zoomIn'],
    ['-', key('-'), 'zoomOut'],
    ['_', key('_'), 'zoomOut'],
    ['0', key('0'), 'zoomReset'],
    ['9', key('9'), 'fitPage'],
    ['D', key('D'), 'toggleDraw'],
    ['v', key('v'), 'togglePreview'],
    ['n', key('n'), 'nextReview'],
    ['Shift+N', key('N', { shift: true }), 'nextOpen'],
    ['f', key('f'), 'focusFind'],
    ['?', key('?', { shift: true }), 'toggleHelp'],
    ['Shift+/', key('/', { shift: true }), 'toggleHelp'],
    ['Delete on a detected box', key('Delete'), 'none'],
    ['a (the panel’s key)', key('a'), 'none'],
  ])('%s', (_name, e, kind) => expect(editorKeyCommand(e, ctx).kind).toBe(kind));

  it('turns pages within the document and leaves draw mode first', () => {
    expect(editorKeyCommand(key('ArrowLeft'), ctx)).toEqual({ kind: 'page', page: 1 });
    expect(editorKeyCommand(key('PageDown'), ctx)).toEqual({ kind: 'page', page: 3 });
    expect(editorKeyCommand(key('ArrowLeft'), { ...ctx, page: 1 })).toEqual({ kind: 'page', page: 1 });
    expect(editorKeyCommand(key('ArrowRight'), { ...ctx, page: 5 })).toEqual({ kind: 'page', page: 5 });
    expect(editorKeyCommand(key('Escape'), { ...ctx, drawMode: true }).kind).toBe('leaveDraw');
    expect(editorKeyCommand(key('Backspace'), { ...ctx, focusedIsManual: true }).kind).toBe('deleteFocused');
  });

  it('ignores keys typed into fields', () => {
    for (const tagName of ['INPUT', 'TEXTAREA', 'SELECT'])
      expect(editorKeyCommand(key('n', {}, { tagName }), ctx).kind).toBe('none');
    expect(editorKeyCommand(key('n', {}, { tagName: 'DIV', isContentEditable: true }), ctx).kind).toBe('none');
    expect(editorKeyCommand(key('n', {}, { tagName: 'DIV', isContentEditable: false }), ctx).kind).toBe('nextReview');
  });
});

let n = 0;
const s = (page: number, status: Suggestion['status'], over: Partial<Suggestion> = {}): Suggestion =>
  ({
    id: `s${n++}`,
    sensitivityType: 'name',
    detectedText: 'x',
    confidence: 95,
    pageNumber: page,
    bboxX: 0,
    bboxY: 0,
    bboxWidth: 10,
    bboxHeight: 10,
    status,
    source: 'regex',
    bboxDegraded: false,
    ...over,
  }) as Suggestion;

describe('page risk', () => {
  it('orders high before medium, then by page, and wraps', () => {
    const list = [
      s(1, 'suggested', { bboxDegraded: true }),
      s(2, 'accepted'),
      s(3, 'accepted', { confidence: 50 }),
      ...[1, 2, 3, 4].map(() => s(4, 'suggested')),
      s(6, 'suggested'),
    ];
    expect(riskyPages(list)).toEqual([1, 4, 3, 6]);
    // Only high-risk pages before the current page and a medium one after it: the medium.
    expect(nextRiskyPage([1, 2, 7], 5)).toBe(7);
    expect(nextRiskyPage(riskyPages(list), 4)).toBe(6);
    expect(nextRiskyPage(riskyPages(list), 6)).toBe(1);
    expect(nextRiskyPage([], 1)).toBeNull();
  });

  it('Shift+N goes to the next page with an open suggestion, else wraps, never to itself', () => {
    const list = [s(2, 'suggested'), s(5, 'suggested'), s(7, 'rejected')];
    expect(nextOpenPage(list, 2)).toBe(5);
    expect(nextOpenPage(list, 5)).toBe(2);
    expect(nextOpenPage([s(3, 'suggested')], 3)).toBeNull();
    expect(nextOpenPage([s(3, 'accepted')], 1)).toBeNull();
  });

  it('the rubber band selects open boxes that overlap it, not those it only touches', () => {
    const boxes = [
      s(1, 'suggested', { id: 'in', bboxX: 10, bboxY: 10 }),
      s(1, 'suggested', { id: 'touch', bboxX: 30, bboxY: 10 }),
      s(1, 'accepted', { id: 'decided', bboxX: 12, bboxY: 12 }),
    ];
    expect(boxesInBand(boxes, { x: 0, y: 0, width: 30, height: 30 }, 1)).toEqual(['in']);
    expect(boxesInBand(boxes, { x: 0, y: 0, width: 61, height: 30 }, 2)).toEqual(['in', 'touch']);
  });
});
