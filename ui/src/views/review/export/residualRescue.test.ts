import { describe, expect, it } from 'vitest';
import type { ParsedDocument, TextItem } from '../../../lib/geometry';
import type { Suggestion, SuggestionStatus } from '../reviewStore';
import { planResidualRescue, type ResidualEntry } from './residualRescue';

// One page of lines; each word 10 units per letter wide, lines 20 units apart.
function page(lines: string[]): ParsedDocument {
  const items: TextItem[] = [];
  let text = '';
  lines.forEach((line, row) => {
    let x = 50;
    for (const word of line.split(' ')) {
      const start = [...text].length;
      text += `${word} `;
      items.push({ text: word, x, y: 100 + 20 * row, width: 10 * [...word].length, height: 12, pageNumber: 1, charStart: start, charEnd: start + [...word].length + 1 });
      x += 10 * [...word].length + 5;
    }
    text = text.slice(0, -1) + '\n';
  });
  return { pages: [{ pageNumber: 1, width: 600, height: 800, text, items }] };
}

function box(status: SuggestionStatus, text: string, x: number, y: number, width: number): Suggestion {
  return { id: `${status}-${text}-${x}-${y}`, sensitivityType: 'name', detectedText: text, confidence: 90, pageNumber: 1, bboxX: x, bboxY: y, bboxWidth: width, bboxHeight: 12, status, source: 'regex', bboxDegraded: false };
}

const MAIL = page(['Betreff: Unterlagen Steuererklärung Özdemir', 'Name: Ayşe Özdemir', 'Viele Grüße', 'Ayşe Özdemir']);
// The accepted proposal: "Ayşe Özdemir" after "Name:" (second line).
const NAME_BOX = box('accepted', 'Ayşe Özdemir', 105, 120, 115);
const residual = (text: string, place?: Partial<ResidualEntry>): ResidualEntry => ({ pageNumber: 1, sensitivityType: 'name', text, ...place });
const places = (list: Suggestion[]) => list.map((s) => [s.bboxX, s.bboxY, s.bboxWidth, s.status, s.detectedText]);

describe('planResidualRescue', () => {
  it('boxes the signature, not the accepted name with the same text', () => {
    for (const r of [residual('Ayşe Özdemir'), residual('Ayşe Özdemir', { x: 50, y: 160, width: 115, height: 12 })]) {
      const plan = planResidualRescue([r], [NAME_BOX], MAIL);
      expect(plan.accept).toEqual([]);
      expect(places(plan.add)).toEqual([[50, 160, 115, 'accepted', 'Ayşe Özdemir']]);
      expect(plan.unplaced).toEqual([]);
    }
  });

  it('boxes a surname standing alone; inside a name boxed by the same rescue it counts as resolved', () => {
    const plan = planResidualRescue([residual('Ayşe Özdemir'), residual('Özdemir')], [NAME_BOX], MAIL);
    // The subject line's surname and the signature; the surname inside the signature is covered by its new box.
    expect(places(plan.add)).toEqual([
      [50, 160, 115, 'accepted', 'Ayşe Özdemir'],
      [395, 100, 70, 'accepted', 'Özdemir'],
    ]);
    expect(plan.unplaced).toEqual([]);
  });

  it('accepts an open suggestion standing on the place', () => {
    const open = box('suggested', 'Ayşe Özdemir', 50, 160, 115);
    const plan = planResidualRescue([residual('Ayşe Özdemir')], [NAME_BOX, open], MAIL);
    expect(plan).toEqual({ accept: [open.id], add: [], unplaced: [] });
  });

  it('names what it cannot place: a text the page does not hold, a place already boxed', () => {
    const cases: ResidualEntry[] = [
      residual('Bird'),
      residual('Bird', { x: 0, y: 0, width: Number.NaN, height: 12 }),
      // The re-scan saw it where an accepted box already lies: nothing to add there.
      residual('Ayşe Özdemir', { x: 110, y: 121, width: 100, height: 10 }),
    ];
    for (const r of cases) {
      const plan = planResidualRescue([r], [NAME_BOX], MAIL);
      expect(plan.add).toEqual([]);
      expect(plan.unplaced).toEqual([{ pageNumber: 1, sensitivityType: 'name', text: r.text }]);
    }
  });

  it('takes the place the re-scan names where the input page lacks the text (a scan read differently)', () => {
    const plan = planResidualRescue([residual('Bird', { x: 300, y: 400, width: 40, height: 12 })], [NAME_BOX], MAIL);
    expect(places(plan.add)).toEqual([[300, 400, 40, 'accepted', 'Bird']]);
  });
});
