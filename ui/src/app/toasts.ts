// Toasts: at most three visible, newest last; each closes itself unless told not to.
import { createStore } from '../lib/store';

export type ToastKind = 'success' | 'error' | 'warning' | 'info';

export interface Toast {
  id: string;
  kind: ToastKind;
  title: string;
  description?: string;
  action?: { label: string; onClick(): void };
  // null: stays until closed.
  durationMs: number | null;
  onDismiss?(): void;
  onAutoClose?(): void;
  // The document the toast belongs to (null: the whole program). A toast raised while a
  // document is open in the review is that document's, unless the caller says otherwise.
  scope: string | null;
}

export type ToastInput = Omit<Toast, 'id' | 'durationMs' | 'scope'> & { id?: string; durationMs?: number | null; scope?: string | null };

const timers = new Map<string, ReturnType<typeof setTimeout>>();
let counter = 0;

// `scope`: the document open in the review, or null elsewhere.
export const useToastStore = createStore<{ toasts: Toast[]; scope: string | null; inReview: boolean }>(() => ({
  toasts: [],
  scope: null,
  inReview: false,
}));

// The review tells which document it shows. The toasts of another document do not
// follow the user: they close when a different document (or no document) is shown.
export function setToastScope(scope: string | null) {
  const { toasts, scope: before } = useToastStore.getState();
  if (before === scope) return;
  for (const t of toasts) if (t.scope !== null && t.scope !== scope) remove(t.id);
  useToastStore.setState({ scope, inReview: scope !== null });
}

function remove(id: string) {
  const t = timers.get(id);
  if (t) clearTimeout(t);
  timers.delete(id);
  useToastStore.setState((s) => ({ toasts: s.toasts.filter((x) => x.id !== id) }));
}

export function toast(input: ToastInput): string {
  const id = input.id ?? `t${++counter}`;
  const entry: Toast = {
    ...input,
    id,
    durationMs: input.durationMs === undefined ? 6000 : input.durationMs,
    scope: input.scope === undefined ? useToastStore.getState().scope : input.scope,
  };
  useToastStore.setState((s) => ({ toasts: [...s.toasts.filter((x) => x.id !== id), entry] }));
  // A toast shown again under its id starts its time anew.
  const earlier = timers.get(id);
  if (earlier) clearTimeout(earlier);
  timers.delete(id);
  if (entry.durationMs !== null) {
    timers.set(
      id,
      setTimeout(() => {
        remove(id);
        entry.onAutoClose?.();
      }, entry.durationMs),
    );
  }
  return id;
}

export function dismissToast(id: string) {
  const t = useToastStore.getState().toasts.find((x) => x.id === id);
  remove(id);
  t?.onDismiss?.();
}

export function closeToastQuietly(id: string) {
  remove(id);
}

export function isToastShown(id: string): boolean {
  return useToastStore.getState().toasts.some((t) => t.id === id);
}
