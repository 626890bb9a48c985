// The five back-end events and the small stores they feed.
import { createStore } from './store';
import { listen } from './ipc';

export interface WorkProgress {
  stage: string | null;
  current: number | null;
  total: number | null;
  label: string | null;
}

interface WorkProgressState {
  stage: string;
  current: number | null;
  total: number | null;
  label: string;
  active: boolean;
  set(p: WorkProgress): void;
  clear(): void;
}

const idle = { stage: 'idle', current: null, total: null, label: '', active: false };

export const useWorkProgressStore = createStore<WorkProgressState>((set) => ({
  ...idle,
  set: (p) =>
    set({
      stage: p.stage ?? 'idle',
      current: typeof p.current === 'number' ? p.current : null,
      total: typeof p.total === 'number' ? p.total : null,
      label: p.label ?? '',
      active: true,
    }),
  clear: () => set({ ...idle }),
}));

export const useDocumentChangedStore = createStore<{
  version: number;
  lastChangedId: string | null;
  notify(id: string): void;
}>((set, get) => ({
  version: 0,
  lastChangedId: null,
  notify: (id) => set({ version: get().version + 1, lastChangedId: id }),
}));

export interface UpdateProgress {
  phase: string;
  downloaded: number;
  total: number | null;
}

export const useUpdateProgressStore = createStore<{
  progress: UpdateProgress | null;
  setProgress(p: UpdateProgress): void;
}>((set) => ({ progress: null, setProgress: (p) => set({ progress: p }) }));

// Steps that report "done" without a wrapper settling (job work started elsewhere) still
// end the overlay after a moment.
const DONE_CLEAR_MS = 1500;
let workProgressSubscribed = false;
let clearTimer: ReturnType<typeof setTimeout> | null = null;

export function handleWorkProgress(payload: WorkProgress) {
  useWorkProgressStore.getState().set(payload);
  if (clearTimer !== null) {
    clearTimeout(clearTimer);
    clearTimer = null;
  }
  if (payload.stage === 'done') {
    clearTimer = setTimeout(() => {
      clearTimer = null;
      useWorkProgressStore.getState().clear();
    }, DONE_CLEAR_MS);
  }
}

export async function listenWorkProgress(): Promise<() => void> {
  if (workProgressSubscribed) return () => {};
  workProgressSubscribed = true;
  const off = await listen('work-progress', (p) => handleWorkProgress((p ?? {}) as WorkProgress));
  return () => {
    workProgressSubscribed = false;
    off();
  };
}

export const listenDocumentChanged = () =>
  listen('document-changed', (id) => useDocumentChangedStore.getState().notify(String(id)));

export const listenUpdateProgress = () =>
  listen('update-progress', (p) => useUpdateProgressStore.getState().setProgress(p as UpdateProgress));

export const listenOpenFileArg = (callback: (path: string) => void) =>
  listen('open-file-arg', (p) => {
    if (typeof p === 'string' && p !== '') callback(p);
  });

export const listenModelDownloadProgress = (callback: (payload: unknown) => void) =>
  listen('model-download-progress', callback);
