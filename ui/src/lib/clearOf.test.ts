import { describe, expect, it } from 'vitest';
import { clearOf } from './clearOf';

const span = (top: number, bottom: number, left = 0, right = 100) => ({ top, bottom, left, right });

describe('clearOf', () => {
  it.each([
    ['nothing held', [], 'usual'],
    ['a box clear of the usual place', [span(0, 10)], 'usual'],
    ['a box under the usual place', [span(85, 95)], 'other'],
    ['a box beside the layer', [span(85, 95, 150, 200)], 'usual'],
    // The other place covers as much: moving would gain nothing.
    ['boxes under both places', [span(85, 95), span(5, 15)], 'usual'],
  ] as const)('%s', (_, boxes, want) => {
    expect(clearOf(boxes, 'usual', span(80, 100), 'other', span(0, 20))).toBe(want);
  });

  it('stays in its usual place when there is no other', () => {
    expect(clearOf([span(85, 95)], 'usual', span(80, 100), 'other', null)).toBe('usual');
  });
});
