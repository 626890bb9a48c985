// What "Stellen ebenfalls schwärzen" does with the residual findings of a withheld export:
// every place a residual stands that no accepted box covers becomes an accepted box. A
// residual is matched by its place, never by its text alone: an accepted box with the same
// text elsewhere on the page (the name in the address beside the same name in the
// signature) leaves the second place open, and taking it as the match changes nothing.
import { findTextSuggestions, newId, type Box, type ParsedDocument } from '../../../lib/geometry';
import type { Suggestion } from '../reviewStore';
import type { PageValue } from './exportLogic';

// A residual entry of the redact result: the place is present when the re-scan knew it.
export interface ResidualEntry extends PageValue {
  x?: number;
  y?: number;
  width?: number;
  height?: number;
}

export interface RescuePlan {
  // Open suggestions standing on a residual place: accepted as they are.
  accept: string[];
  // New accepted boxes for places no suggestion covers.
  add: Suggestion[];
  // Residuals for which no open place was found: the user marks them by hand.
  unplaced: PageValue[];
}

// A place counts as covered by a box holding this share of its area.
const COVERED_SHARE = 0.6;

function placeOf(r: ResidualEntry): Box | null {
  const { x, y, width, height } = r;
  if (![x, y, width, height].every((v) => typeof v === 'number' && Number.isFinite(v))) return null;
  return width! > 0 && height! > 0 ? { x: x!, y: y!, width: width!, height: height! } : null;
}

function overlapArea(a: Box, b: Box): number {
  const w = Math.min(a.x + a.width, b.x + b.width) - Math.max(a.x, b.x);
  const h = Math.min(a.y + a.height, b.y + b.height) - Math.max(a.y, b.y);
  return w > 0 && h > 0 ? w * h : 0;
}

const boxOf = (s: Suggestion): Box => ({ x: s.bboxX, y: s.bboxY, width: s.bboxWidth, height: s.bboxHeight });
const covers = (box: Box, place: Box) => overlapArea(box, place) >= COVERED_SHARE * place.width * place.height;
const redacted = (s: Suggestion) => s.status === 'accepted' || s.status === 'manual';

// The places of one residual on the input page: where the re-scan saw it (narrowed to the
// input's words of that text when they lie there), else every occurrence of its text.
function placesOf(r: ResidualEntry, parse: ParsedDocument | null): Box[] {
  const found = parse ? findTextSuggestions(parse, r.text, 'page', r.pageNumber).suggestions.map(boxOf) : [];
  const seen = placeOf(r);
  if (seen === null) return found;
  const there = found.filter((f) => overlapArea(f, seen) > 0);
  return there.length > 0 ? there : [seen];
}

export function planResidualRescue(residuals: ResidualEntry[], suggestions: Suggestion[], parse: ParsedDocument | null): RescuePlan {
  const plan: RescuePlan = { accept: [], add: [], unplaced: [] };
  // Boxes redacted after this rescue, so that two residuals of one place add it once.
  const boxes = suggestions.filter(redacted).map((s) => ({ page: s.pageNumber, box: boxOf(s), fresh: false }));
  const taken = new Set<string>();
  for (const r of residuals) {
    let opened = 0;
    for (const place of placesOf(r, parse)) {
      const under = boxes.find((b) => b.page === r.pageNumber && covers(b.box, place));
      if (under) {
        // Boxed by this rescue already (a surname inside a whole name): resolved all the same.
        if (under.fresh) opened += 1;
        continue;
      }
      const open = suggestions.find(
        (s) => s.pageNumber === r.pageNumber && s.status === 'suggested' && !taken.has(s.id) && covers(boxOf(s), place),
      );
      if (open) {
        taken.add(open.id);
        plan.accept.push(open.id);
        boxes.push({ page: r.pageNumber, box: boxOf(open), fresh: true });
      } else {
        plan.add.push({
          id: newId(),
          sensitivityType: r.sensitivityType !== '' ? r.sensitivityType : 'other',
          detectedText: r.text,
          confidence: 100,
          pageNumber: r.pageNumber,
          bboxX: place.x,
          bboxY: place.y,
          bboxWidth: place.width,
          bboxHeight: place.height,
          status: 'accepted',
          source: 'find',
          bboxDegraded: false,
        });
        boxes.push({ page: r.pageNumber, box: place, fresh: true });
      }
      opened += 1;
    }
    if (opened === 0) plan.unplaced.push({ pageNumber: r.pageNumber, sensitivityType: r.sensitivityType, text: r.text });
  }
  return plan;
}
