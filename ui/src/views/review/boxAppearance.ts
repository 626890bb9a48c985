// How a review box looks over a page: decided boxes nearly black, open and rejected ones
// light, so that the page under an open suggestion stays readable. The preview shows only
// what the export will blacken.
import type { Suggestion } from './reviewStore';

export type BoxStyle = Record<string, string>;

export function boxAppearance(status: Suggestion['status'], preview: boolean): BoxStyle | null {
  const decided = status === 'accepted' || status === 'manual';
  if (preview) return decided ? { background: '#000', border: 'none' } : null;
  return decided
    ? { border: '2px solid #000', background: 'rgba(0, 0, 0, 0.8)' }
    : { border: '2px solid rgba(0, 0, 0, 0.5)', background: 'rgba(0, 0, 0, 0.1)' };
}

// The ring of the edited page's boxes; a highlighted box (just focused from elsewhere) is
// raised so that a box under it cannot hide it.
export function boxRing(state: { focused: boolean; highlighted: boolean; selected: boolean }): BoxStyle {
  const colour = state.highlighted ? '#facc15' : state.focused ? '#2563eb' : state.selected ? '#1F6C9F' : null;
  const ring: BoxStyle = colour ? { outline: `2px solid ${colour}`, outlineOffset: '1px' } : { outline: 'none' };
  if (state.highlighted) ring.zIndex = '2';
  return ring;
}
