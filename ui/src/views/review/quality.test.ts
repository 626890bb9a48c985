import { describe, expect, it } from 'vitest';
import { clampPanelWidth, panelWidthFromStored, qualityScore } from './quality';

describe('qualityScore', () => {
  it.each([
    // open, degraded, engine, score, tier
    [3, 0, 'none', 79, 'review_recommended'],
    [15, 6, 'gliner', 65, 'review_recommended'],
    [0, 0, 'xlmr-pii', 100, 'very_safe'],
    [0, 0, ' Regex_Only ', 85, 'good'],
    [0, 0, '', 85, 'good'],
    [50, 50, 'regex', 50, 'review_recommended'],
    [2, 0, 'bert', 96, 'very_safe'],
    [3, 0, 'bert', 94, 'good'],
  ])('%i open, %i degraded, engine %j → %i', (open, degraded, engine, score, tier) => {
    const q = qualityScore(open, degraded, engine);
    expect(q.score).toBe(score);
    expect(q.tier).toBe(tier);
  });

  it('names every penalty it applied, in order', () => {
    expect(qualityScore(15, 6, 'none').reasons).toEqual([
      { kind: 'pending_review', count: 15 },
      { kind: 'bbox_degraded', count: 6 },
      { kind: 'regex_only' },
    ]);
    expect(qualityScore(0, 0, 'gliner').reasons).toEqual([]);
  });
});

describe('panel width', () => {
  it.each([
    ['900', 560],
    ['100', 280],
    ['400', 400],
    ['breit', 360],
    ['', 360],
    ['Infinity', 360],
    [null, 360],
  ])('stored %j opens at %i', (stored, width) => {
    expect(panelWidthFromStored(stored)).toBe(width);
  });

  it('clamps a dragged width', () => {
    expect(clampPanelWidth(1200)).toBe(560);
    expect(clampPanelWidth(-5)).toBe(280);
    expect(clampPanelWidth(Number.NaN)).toBe(360);
  });
});
