import { describe, expect, it } from 'vitest';
import { boxAppearance, boxRing } from './boxAppearance';

describe('box appearance', () => {
  it.each([
    ['accepted', false, { border: '2px solid #000', background: 'rgba(0, 0, 0, 0.8)' }],
    ['manual', true, { background: '#000', border: 'none' }],
    ['suggested', false, { border: '2px solid rgba(0, 0, 0, 0.5)', background: 'rgba(0, 0, 0, 0.1)' }],
    ['rejected', false, { border: '2px solid rgba(0, 0, 0, 0.5)', background: 'rgba(0, 0, 0, 0.1)' }],
    ['suggested', true, null],
    ['rejected', true, null],
  ] as const)('%s in preview %s', (status, preview, want) => {
    expect(boxAppearance(status, preview)).toEqual(want);
  });

  it('a highlighted box rings yellow above the others, then focus, then selection', () => {
    expect(boxRing({ focused: true, highlighted: true, selected: true })).toEqual({ outline: '2px solid #facc15', outlineOffset: '1px', zIndex: '2' });
    expect(boxRing({ focused: true, highlighted: false, selected: true }).outline).toBe('2px solid #2563eb');
    expect(boxRing({ focused: false, highlighted: false, selected: true }).outline).toBe('2px solid #1F6C9F');
    expect(boxRing({ focused: false, highlighted: false, selected: false })).toEqual({ outline: 'none' });
  });
});
