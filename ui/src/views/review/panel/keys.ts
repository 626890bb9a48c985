// The panel's window keys: Enter moves through the open suggestions, a and r decide,
// Shift+A and Shift+R decide everything open.
import { useReviewStore } from '../reviewStore';
import { decideGroup } from './decide';
import type { PanelModel } from './grouping';

export function isTypingTarget(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el || typeof el.tagName !== 'string') return false;
  const tag = el.tagName.toUpperCase();
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || el.isContentEditable === true;
}

// Answers whether the key was taken.
export function panelKey(key: string, shift: boolean, simple: boolean, model: PanelModel): boolean {
  const list = model.focusList;
  if (list.length === 0) return false;
  const lower = key.toLowerCase();
  const status = lower === 'a' ? 'accepted' : lower === 'r' ? 'rejected' : null;
  if (key !== 'Enter' && status === null) return false;
  const store = useReviewStore.getState();
  const focusedId = store.focusedId;

  if (simple) {
    if (shift && status) {
      decideGroup(model.open, status);
      return true;
    }
    const groups = model.openGroups;
    const at = groups.findIndex((g) => g.items.some((s) => s.id === focusedId));
    if (key === 'Enter') {
      const next = groups[(at + 1) % groups.length];
      if (next) store.setFocused(next.items[0]!.id);
      return true;
    }
    const gi = Math.max(at, 0);
    const group = groups[gi];
    if (!group || !status) return false;
    decideGroup(group.items, status);
    if (groups.length > 1) useReviewStore.getState().setFocused(groups[(gi + 1) % groups.length]!.items[0]!.id, { sync: false });
    return true;
  }

  if (shift && status) {
    useReviewStore.getState().batchStatus(
      model.open.map((s) => s.id),
      status,
    );
    return true;
  }
  const at = focusedId === null ? -1 : list.findIndex((s) => s.id === focusedId);
  // A focus outside the list (decided with the mouse, filtered away) stops the keys.
  if (focusedId !== null && at < 0) return false;
  if (key === 'Enter') {
    store.setFocused(list[(at + 1) % list.length]!.id);
    return true;
  }
  if (!status) return false;
  const ti = Math.max(at, 0);
  const target = list[ti]!;
  const next = list[(ti + 1) % list.length]!;
  store.setStatus(target.id, status);
  if (next.id !== target.id) useReviewStore.getState().setFocused(next.id);
  return true;
}
