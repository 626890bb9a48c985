// Box geometry of moves and resizes, in page units.
import type { Suggestion } from './reviewStore';

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}
export type DragMode = 'move' | 'nw' | 'ne' | 'sw' | 'se';

export const MIN_BOX_SIZE = 10;
export const UNDO_DEPTH = 50;

function union(rs: readonly Rect[]): Rect {
  const x = Math.min(...rs.map((r) => r.x));
  const y = Math.min(...rs.map((r) => r.y));
  const r = Math.max(...rs.map((b) => b.x + b.width));
  const b = Math.max(...rs.map((q) => q.y + q.height));
  return { x, y, width: r - x, height: b - y };
}

function resizeRect(u: Rect, mode: Exclude<DragMode, 'move'>, a: number, b: number): Rect {
  let { x, y, width, height } = u;
  if (mode === 'se') {
    width += a;
    height += b;
  } else if (mode === 'nw') {
    x += a;
    y += b;
    width -= a;
    height -= b;
  } else if (mode === 'ne') {
    y += b;
    width += a;
    height -= b;
  } else {
    x += a;
    width -= a;
    height += b;
  }
  return { x, y, width: Math.max(MIN_BOX_SIZE, width), height: Math.max(MIN_BOX_SIZE, height) };
}

// Applies a pointer delta (page units) to the dragged boxes.
export function transformBoxes(boxes: readonly Rect[], mode: DragMode, a: number, b: number): Rect[] {
  if (boxes.length === 0) return [];
  if (mode === 'move') return boxes.map((r) => ({ ...r, x: r.x + a, y: r.y + b }));
  const old = union(boxes);
  const next = resizeRect(old, mode, a, b);
  const sx = next.width / Math.max(old.width, 1);
  const sy = next.height / Math.max(old.height, 1);
  return boxes.map((r) => ({
    x: next.x + (r.x - old.x) * sx,
    y: next.y + (r.y - old.y) * sy,
    width: Math.max(1, r.width * sx),
    height: Math.max(1, r.height * sy),
  }));
}

export interface UndoEntry {
  before: Record<string, Rect>;
  after: Record<string, Rect>;
  // A box drawn by hand: undo takes it away again, redo puts it back as it was drawn.
  created?: Suggestion;
}

export function pushUndo(stack: readonly UndoEntry[], entry: UndoEntry): UndoEntry[] {
  const next = [...stack, entry];
  return next.length > UNDO_DEPTH ? next.slice(next.length - UNDO_DEPTH) : next;
}
