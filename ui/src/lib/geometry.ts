// Text geometry over the back end's parse result. All character offsets count Unicode
// scalar values, the way the back end builds page texts and word offsets; JavaScript
// string indices (UTF-16 units) must never leak into them.

export interface TextItem {
  text: string;
  x: number;
  y: number;
  width: number;
  height: number;
  pageNumber: number;
  charStart: number;
  charEnd: number;
}

export interface ParsedPage {
  pageNumber: number;
  width: number;
  height: number;
  text: string;
  items: TextItem[];
  imageRegions?: unknown[];
}

export interface ParsedDocument {
  pages: ParsedPage[];
  pageCount?: number;
}

export interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface FoundSuggestion {
  id: string;
  sensitivityType: string;
  detectedText: string | null;
  confidence: number;
  pageNumber: number;
  bboxX: number;
  bboxY: number;
  bboxWidth: number;
  bboxHeight: number;
  status: 'suggested';
  source: 'find';
  bboxDegraded: boolean;
}

function scalars(s: string): string[] {
  return Array.from(s);
}

export function scalarLength(s: string): number {
  let n = 0;
  for (const _ of s) n += 1;
  return n;
}

export function charRangeBox(words: readonly TextItem[], pageNumber: number, start: number, end: number): Box | null {
  let left = Infinity;
  let top = Infinity;
  let right = -Infinity;
  let bottom = -Infinity;
  for (const w of words) {
    if (w.pageNumber !== pageNumber || !(w.charEnd > start) || !(w.charStart < end) || !(w.width > 0)) continue;
    const n = Math.max(1, scalarLength(w.text));
    const f = Math.max(start, w.charStart) - w.charStart;
    const p = Math.min(end, w.charEnd) - w.charStart;
    const v = Math.min(1, Math.max(0, f / n));
    const u = Math.min(1, Math.max(v, p / n));
    left = Math.min(left, w.x + w.width * v);
    right = Math.max(right, w.x + w.width * u);
    top = Math.min(top, w.y);
    bottom = Math.max(bottom, w.y + w.height);
  }
  if (left === Infinity) return null;
  return { x: left, y: top, width: right - left, height: bottom - top };
}

export function newId(): string {
  const c = globalThis.crypto;
  if (c && typeof c.randomUUID === 'function') return c.randomUUID();
  const hex = (n: number) => Array.from({ length: n }, () => Math.floor(Math.random() * 16).toString(16)).join('');
  return `${hex(8)}-${hex(4)}-4${hex(3)}-a${hex(3)}-${hex(12)}`;
}

// Positions of non-overlapping hits of `needle` in `hay`, both given as lower-cased scalar
// lists; comparing scalar by scalar keeps every position a scalar offset even where
// lower-casing one scalar yields several.
function findHits(hay: readonly string[], needle: readonly string[]): number[] {
  const hits: number[] = [];
  const m = needle.length;
  let b = 0;
  while (b + m <= hay.length) {
    let match = true;
    for (let i = 0; i < m; i++) {
      if (hay[b + i] !== needle[i]) {
        match = false;
        break;
      }
    }
    if (match) {
      hits.push(b);
      b += m;
    } else {
      b += 1;
    }
  }
  return hits;
}

export function findTextSuggestions(
  parse: ParsedDocument,
  query: string,
  scope: 'page' | 'document',
  page?: number | null,
): { suggestions: FoundSuggestion[]; pages: number[] } {
  const q = query.trim();
  const needle = scalars(q).map((c) => c.toLowerCase());
  const suggestions: FoundSuggestion[] = [];
  const pages: number[] = [];
  if (needle.length < 2) return { suggestions, pages };
  for (const pg of parse.pages ?? []) {
    if (scope === 'page' && page != null && pg.pageNumber !== page) continue;
    const hay = scalars(pg.text ?? '').map((c) => c.toLowerCase());
    for (const b of findHits(hay, needle)) {
      const box = charRangeBox(pg.items ?? [], pg.pageNumber, b, b + needle.length);
      if (!box) continue;
      suggestions.push({
        id: newId(),
        sensitivityType: 'other',
        detectedText: q,
        confidence: 100,
        pageNumber: pg.pageNumber,
        bboxX: Math.round(box.x),
        bboxY: Math.round(box.y),
        bboxWidth: Math.round(box.width),
        bboxHeight: Math.round(box.height),
        status: 'suggested',
        source: 'find',
        bboxDegraded: false,
      });
      if (!pages.includes(pg.pageNumber)) pages.push(pg.pageNumber);
    }
  }
  return { suggestions, pages };
}

// The text of a box after it was moved or resized: the words whose centre it now
// covers, in reading order. A box trimmed to part of a line keeps only those words, not
// the value it was first found with (which would name the wrong person in the mapping
// and give the trimmed value a token of its own). Null when it covers no word (a
// picture, a page without a text layer): the caller keeps the text it had.
export function textCoveredBy(words: readonly TextItem[], pageNumber: number, rect: Box): string | null {
  const covered = words.filter((w) => {
    if (w.pageNumber !== pageNumber || !(w.width > 0)) return false;
    const cx = w.x + w.width / 2;
    const cy = w.y + w.height / 2;
    return cx >= rect.x && cx <= rect.x + rect.width && cy >= rect.y && cy <= rect.y + rect.height;
  });
  return readingOrderText(covered);
}

// The words top to bottom, left to right, joined by single blanks; null when empty.
function readingOrderText(words: TextItem[]): string | null {
  if (words.length === 0) return null;
  words.sort((a, b) => a.y - b.y || a.x - b.x);
  const text = words
    .map((w) => w.text)
    .join(' ')
    .replace(/\s+/gu, ' ')
    .trim();
  return text === '' ? null : text;
}

export function textUnderRect(words: readonly TextItem[], pageNumber: number, rect: Box): string | null {
  const hit = words.filter(
    (w) =>
      w.pageNumber === pageNumber &&
      w.width > 0 &&
      w.x < rect.x + rect.width &&
      w.x + w.width > rect.x &&
      w.y < rect.y + rect.height &&
      w.y + w.height > rect.y,
  );
  return readingOrderText(hit);
}
