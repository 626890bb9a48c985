import { describe, expect, it } from 'vitest';
import { pushUndo, transformBoxes, UNDO_DEPTH, type UndoEntry } from './transform';

describe('transformBoxes', () => {
  it.each([
    ['nw', { x: 20, y: 0, width: 10, height: 10 }],
    ['sw', { x: 20, y: 0, width: 10, height: 10 }],
  ] as const)('%s corner 20 units right on a 12-wide box keeps the floor width and moves x fully', (mode, want) => {
    expect(transformBoxes([{ x: 0, y: 0, width: 12, height: 10 }], mode, 20, 0)).toEqual([want]);
  });

  it('scales gaps and sizes of several boxes with their union', () => {
    const out = transformBoxes(
      [
        { x: 0, y: 0, width: 10, height: 10 },
        { x: 20, y: 0, width: 10, height: 10 },
        { x: 40, y: 0, width: 10, height: 10 },
      ],
      'se',
      50,
      0,
    );
    expect(out.map((r) => [r.x, r.width])).toEqual([
      [0, 20],
      [40, 20],
      [80, 20],
    ]);
  });

  it('moves every box by the delta', () => {
    expect(transformBoxes([{ x: 1, y: 2, width: 3, height: 4 }], 'move', 5, -1)).toEqual([{ x: 6, y: 1, width: 3, height: 4 }]);
  });
});

it('undo keeps only the newest entries', () => {
  let stack: UndoEntry[] = [];
  for (let i = 0; i < UNDO_DEPTH + 1; i++) stack = pushUndo(stack, { before: { [i]: { x: i, y: 0, width: 1, height: 1 } }, after: {} });
  expect(stack).toHaveLength(UNDO_DEPTH);
  expect(Object.keys(stack[0]!.before)).toEqual(['1']);
});
