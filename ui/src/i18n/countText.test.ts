import { describe, expect, it } from 'vitest';
import { countText } from './index';

describe('countText', () => {
  it('picks the singular and plural of each language by its rule', () => {
    const cases: [string, number, string][] = [
      ['de', 1, '1 Stelle entschieden'],
      ['de', 0, '0 Stellen entschieden'],
      ['de', 3, '3 Stellen entschieden'],
      ['en', 1, '1 item decided'],
      ['en', 0, '0 items decided'],
      // French takes the singular for 0 and 1.
      ['fr', 0, '0 élément décidé'],
      ['fr', 1, '1 élément décidé'],
      ['fr', 2, '2 éléments décidés'],
      // An unknown language falls back to the German forms and rule.
      ['xx', 1, '1 Stelle entschieden'],
    ];
    for (const [lang, n, text] of cases) expect(countText(lang, 'suggest.undoneBatch', n), `${lang} ${n}`).toBe(text);
  });

  it('fills the other values and reads unit words without a number', () => {
    expect(countText('de', 'export.pendingBody', 19)).toMatch(/^19 Vorschläge sind noch nicht entschieden und werden NICHT/);
    expect(countText('de', 'export.pendingBody', 1)).toMatch(/^1 Vorschlag ist noch nicht entschieden und wird NICHT/);
    expect(countText('fr', 'audit.redactions', 1)).toBe('caviardage');
    expect(countText('en', 'suggest.acceptOccurrences', 2)).toBe('Accept 2 occurrences');
    expect(countText('de', 'pdf.selectedBoxes', 1)).toBe('1 Kasten');
  });
});
