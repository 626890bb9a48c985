// The page editor's keyboard commands and its page-risk order ("Nächste prüfen").
import type { Suggestion } from './reviewStore';

export type EditorCommand =
  | { kind: 'none' }
  | { kind: 'undo' }
  | { kind: 'redo' }
  | { kind: 'leaveDraw' }
  | { kind: 'clearFocus' }
  | { kind: 'page'; page: number }
  | { kind: 'zoomIn' }
  | { kind: 'zoomOut' }
  | { kind: 'zoomReset' }
  | { kind: 'fitPage' }
  | { kind: 'toggleDraw' }
  | { kind: 'togglePreview' }
  | { kind: 'nextOpen' }
  | { kind: 'nextReview' }
  | { kind: 'focusFind' }
  | { kind: 'toggleHelp' }
  | { kind: 'deleteFocused' };

export interface EditorKeyContext {
  page: number;
  total: number;
  drawMode: boolean;
  focusedIsManual: boolean;
}

type KeyLike = Pick<KeyboardEvent, 'key' | 'shiftKey' | 'ctrlKey' | 'metaKey' | 'target'>;

export function isTypingTarget(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el || typeof el.tagName !== 'string') return false;
  const tag = el.tagName.toUpperCase();
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || el.isContentEditable === true;
}

const NONE: EditorCommand = { kind: 'none' };

export function editorKeyCommand(e: KeyLike, ctx: EditorKeyContext): EditorCommand {
  if (isTypingTarget(e.target)) return NONE;
  const mod = e.ctrlKey || e.metaKey;
  const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
  if (mod && ((e.shiftKey && key === 'z') || key === 'y')) return { kind: 'redo' };
  if (mod && key === 'z') return { kind: 'undo' };
  if (e.shiftKey && key === 'z') return { kind: 'redo' };
  if (mod) return NONE;
  const clamp = (n: number) => Math.min(Math.max(n, 1), Math.max(ctx.total, 1));
  switch (key) {
    case 'Escape':
      return ctx.drawMode ? { kind: 'leaveDraw' } : { kind: 'clearFocus' };
    case 'ArrowLeft':
    case 'PageUp':
      return { kind: 'page', page: clamp(ctx.page - 1) };
    case 'ArrowRight':
    case 'PageDown':
      return { kind: 'page', page: clamp(ctx.page + 1) };
    case '+':
    case '=':
      return { kind: 'zoomIn' };
    case '-':
    case '_':
      return { kind: 'zoomOut' };
    case '0':
      return { kind: 'zoomReset' };
    case '9':
      return { kind: 'fitPage' };
    case 'd':
      return { kind: 'toggleDraw' };
    case 'v':
      return { kind: 'togglePreview' };
    case 'n':
      return e.shiftKey ? { kind: 'nextOpen' } : { kind: 'nextReview' };
    case 'f':
      return { kind: 'focusFind' };
    case '?':
      return { kind: 'toggleHelp' };
    case '/':
      return e.shiftKey ? { kind: 'toggleHelp' } : NONE;
    case 'Delete':
    case 'Backspace':
      return ctx.focusedIsManual ? { kind: 'deleteFocused' } : NONE;
    default:
      return NONE;
  }
}

export type PageRisk = 'high' | 'medium' | 'clean';

const LOW_CONFIDENCE = 70;
const MANY_OPEN = 3;

export function pageRisks(suggestions: readonly Suggestion[]): Map<number, PageRisk> {
  const stats = new Map<number, { open: number; low: number; degraded: number }>();
  for (const s of suggestions) {
    const st = stats.get(s.pageNumber) ?? { open: 0, low: 0, degraded: 0 };
    if (s.status === 'suggested') st.open++;
    if (s.confidence < LOW_CONFIDENCE) st.low++;
    if (s.bboxDegraded) st.degraded++;
    stats.set(s.pageNumber, st);
  }
  const out = new Map<number, PageRisk>();
  for (const [page, st] of stats)
    out.set(page, st.degraded > 0 || st.open > MANY_OPEN ? 'high' : st.open > 0 || st.low > 0 ? 'medium' : 'clean');
  return out;
}

// The pages still worth a look: high risk first, then medium, each by page number.
export function riskyPages(suggestions: readonly Suggestion[]): number[] {
  const rank = { high: 0, medium: 1, clean: 2 } as const;
  return [...pageRisks(suggestions)]
    .filter(([, r]) => r !== 'clean')
    .sort(([pa, ra], [pb, rb]) => rank[ra] - rank[rb] || pa - pb)
    .map(([p]) => p);
}

export function nextRiskyPage(risky: readonly number[], current: number): number | null {
  if (risky.length === 0) return null;
  return risky.find((p) => p > current) ?? risky[0]!;
}

export function nextOpenPage(suggestions: readonly Suggestion[], current: number): number | null {
  const pages = [...new Set(suggestions.filter((s) => s.status === 'suggested').map((s) => s.pageNumber))].sort((a, b) => a - b);
  if (pages.length === 0) return null;
  const next = pages.find((p) => p > current) ?? pages[0]!;
  return next === current ? null : next;
}

// Open boxes whose screen rectangles overlap the band; touching edges do not count.
export function boxesInBand(
  boxes: readonly Suggestion[],
  band: { x: number; y: number; width: number; height: number },
  zoom: number,
): string[] {
  return boxes
    .filter((s) => s.status === 'suggested')
    .filter((s) => {
      const x = s.bboxX * zoom;
      const y = s.bboxY * zoom;
      return x < band.x + band.width && x + s.bboxWidth * zoom > band.x && y < band.y + band.height && y + s.bboxHeight * zoom > band.y;
    })
    .map((s) => s.id);
}
