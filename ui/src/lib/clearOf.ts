// Where a floating layer (toasts, the selection bar) goes so that it does not lie over the
// boxes the user is working on: its usual place, unless that covers them and the other
// place covers less.
export interface Span {
  top: number;
  bottom: number;
  left: number;
  right: number;
}

const overlap = (a: Span, b: Span) =>
  Math.max(0, Math.min(a.right, b.right) - Math.max(a.left, b.left)) * Math.max(0, Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top));

export function clearOf<P extends string>(boxes: readonly Span[], usual: P, at: Span, other: P, atOther: Span | null): P {
  const cover = (r: Span) => boxes.reduce((sum, b) => sum + overlap(r, b), 0);
  const there = cover(at);
  if (there === 0 || !atOther) return usual;
  return cover(atOther) < there ? other : usual;
}
