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
}

export type ToastInput = Omit<Toast, 'id' | 'durationMs'> & { id?: string; durationMs?: number | null };

const timers = new Map<string, ReturnType<typeof setTimeout>>();
let counter = 0;

export const useToastStore = createStore<{ toasts: Toast[] }>(() => ({ toasts: [] }));

function remove(id: string) {
  const t = timers.get(id);
  if (t) clearTimeout(t);
  timers.delete(id);
  useToastStore.setState((s) => ({ toasts: s.toasts.filter((x) => x.id !== id) }));
}

export function toast(input: ToastInput): string {
  const id = input.id ?? `t${++counter}`;
  const entry: Toast = { ...input, id, durationMs: input.durationMs === undefined ? 6000 : input.durationMs };
  useToastStore.setState((s) => ({ toasts: [...s.toasts.filter((x) => x.id !== id), entry] }));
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
