// The front end's side of the background job queue: which documents this window handed
// over and has not yet heard back about, and the progress of the last batch import.
// The map does not follow the back end's stages; the queue panel polls those.
import { cancelJob, enqueueJob, readSidecarError } from '../../lib/commands';
import { invoke, listen } from '../../lib/ipc';
import { createStore } from '../../lib/store';
import { toast } from '../../app/toasts';

export const BATCH_CLEAR_MS = 1500;

export interface JobEntry {
  documentId: string;
  stage: 'queued' | 'failed';
  error?: string;
}

export interface BatchProgress {
  total: number;
  settled: number;
}

interface JobsState {
  jobs: Record<string, JobEntry>;
  batch: BatchProgress | null;
  init(): Promise<void>;
  enqueue(row: { id: string }, options?: { auto?: boolean }): Promise<void>;
  cancel(jobId: string): Promise<void>;
  clear(documentId: string): void;
  settle(documentId: string): void;
  beginBatch(total: number): void;
  endBatch(): void;
}

export function appendDebugLine(line: string): void {
  invoke('append_debug_log', { line }).catch(() => {});
}

export async function debugLogPath(): Promise<string | null> {
  try {
    const p = await invoke<string | null>('debug_log_path');
    return typeof p === 'string' && p !== '' ? p : null;
  } catch {
    return null;
  }
}

export const useJobsStore = createStore<JobsState>((set, get) => ({
  jobs: {},
  batch: null,
  init: async () => {
    try {
      await listen('document-changed', (id) => get().settle(String(id)));
    } catch {
      // Without the event the entries stay until the next restart; nothing else breaks.
    }
  },
  enqueue: async (row, options) => {
    const existing = get().jobs[row.id];
    if (existing && existing.stage !== 'failed') return;
    set((s) => ({ jobs: { ...s.jobs, [row.id]: { documentId: row.id, stage: 'queued' } } }));
    try {
      await enqueueJob({ id: row.id, documentId: row.id, source: 'manual', modus: options?.auto ? 'auto' : null });
    } catch (e) {
      const message = readSidecarError(e).message;
      set((s) => ({ jobs: { ...s.jobs, [row.id]: { documentId: row.id, stage: 'failed', error: message } } }));
      toast({ kind: 'error', title: 'Warteschlange fehlgeschlagen', description: message });
      appendDebugLine(`[queue] enqueueJob FAILED: ${message}`);
    }
  },
  // Takes the queue's job id: jobs of a hot folder have their own. The entry stays until
  // the document's change event says the job has ended.
  cancel: async (jobId) => {
    await cancelJob(jobId).catch(() => {});
  },
  clear: (documentId) =>
    set((s) => {
      const jobs = { ...s.jobs };
      delete jobs[documentId];
      return { jobs };
    }),
  settle: (documentId) => {
    const s = get();
    if (!s.jobs[documentId]) return;
    const jobs = { ...s.jobs };
    delete jobs[documentId];
    const batch = s.batch && s.batch.settled < s.batch.total ? { ...s.batch, settled: s.batch.settled + 1 } : s.batch;
    set({ jobs, batch });
    // A finished batch shows its last count for a moment, then leaves the panel; a newer
    // batch that started meanwhile stays.
    if (batch && batch !== s.batch && batch.settled >= batch.total)
      setTimeout(() => {
        if (get().batch === batch) set({ batch: null });
      }, BATCH_CLEAR_MS);
  },
  beginBatch: (total) => set({ batch: { total, settled: 0 } }),
  endBatch: () => set({ batch: null }),
}));
