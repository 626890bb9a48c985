// What the queue panel shows of a `queue_status` answer: names, durations, the average
// line and the phase timings of finished jobs.
import type { TextKey } from '../../i18n';
import { createStore } from '../../lib/store';

export interface QueueItem {
  id: string;
  documentId: string;
  documentName?: string | null;
  source?: string;
  stage: string;
  parseMs?: number | null;
  detectMs?: number | null;
  redactMs?: number | null;
  totalMs?: number | null;
}

export interface QueueStatus {
  active: QueueItem[];
  queued: QueueItem[];
  recent: QueueItem[];
}

// The last status the panel received; the library's row cancel finds a document's job
// id here.
export const useQueueStatusStore = createStore<{ status: QueueStatus | null; set(s: QueueStatus): void }>((set) => ({
  status: null,
  set: (status) => set({ status }),
}));

const num = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);

function readItem(v: unknown): QueueItem | null {
  if (typeof v !== 'object' || v === null) return null;
  const o = v as Record<string, unknown>;
  if (typeof o.id !== 'string') return null;
  return {
    id: o.id,
    documentId: typeof o.documentId === 'string' ? o.documentId : o.id,
    documentName: typeof o.documentName === 'string' ? o.documentName : null,
    source: typeof o.source === 'string' ? o.source : 'manual',
    stage: typeof o.stage === 'string' ? o.stage : '',
    parseMs: num(o.parseMs),
    detectMs: num(o.detectMs),
    redactMs: num(o.redactMs),
    totalMs: num(o.totalMs),
  };
}

export function readQueueStatus(v: unknown): QueueStatus | null {
  if (typeof v !== 'object' || v === null) return null;
  const o = v as Record<string, unknown>;
  const list = (x: unknown) => (Array.isArray(x) ? x.map(readItem).filter((i): i is QueueItem => i !== null) : []);
  return { active: list(o.active), queued: list(o.queued), recent: list(o.recent) };
}

// The job id the queue holds for a document; the document id when the queue has none
// (the front end enqueues under the document's id).
export function jobIdOf(status: QueueStatus | null, documentId: string): string {
  if (status)
    for (const item of [...status.active, ...status.queued])
      if (item.documentId === documentId) return item.id;
  return documentId;
}

export function formatDuration(ms: number | null | undefined): string | null {
  if (typeof ms !== 'number' || !Number.isFinite(ms)) return null;
  if (ms < 1000) return `${Math.round(ms)}ms`;
  if (ms < 60000) return `${(ms / 1000).toFixed(1)}s`;
  return `${(ms / 60000).toFixed(1)}min`;
}

export function jobName(item: QueueItem): string {
  if (item.documentName) return item.documentName;
  const id = item.documentId || item.id;
  return id.length <= 10 ? id : `${id.slice(0, 8)}…`;
}

const STAGES = new Set([
  'queued',
  'parsing',
  'detecting',
  'redacting',
  'saving',
  'done',
  'failed',
  'cancelled',
  'interrupted',
  'review',
  'exported',
]);

export function stageText(stage: string, t: (k: TextKey) => string): string {
  return STAGES.has(stage) ? t(`queue.stage.${stage}` as TextKey) : stage;
}

export const RESTARTABLE = new Set(['failed', 'interrupted', 'cancelled']);

// "Ø 1.2s · Parsen 300ms · Erkennen 900ms (2)"; null with fewer than two timed jobs.
export function averageLine(recent: QueueItem[], t: (k: TextKey) => string): string | null {
  const timed = recent.filter((r) => typeof r.totalMs === 'number');
  if (timed.length < 2) return null;
  const avg = (xs: number[]) => Math.round(xs.reduce((a, b) => a + b, 0) / xs.length);
  const total = avg(timed.map((r) => r.totalMs as number));
  const parse = avg(timed.map((r) => r.parseMs ?? 0));
  const detect = avg(timed.map((r) => r.detectMs ?? 0));
  let line = `Ø ${formatDuration(total)} · ${t('queue.phaseParse')} ${formatDuration(parse)} · ${t('queue.phaseDetect')} ${formatDuration(detect)}`;
  const redacts = timed.map((r) => r.redactMs).filter((x): x is number => typeof x === 'number');
  if (redacts.length > 0) line += ` · ${t('queue.phaseRedact')} ${formatDuration(avg(redacts))}`;
  return `${line} (${timed.length})`;
}

export function phaseLine(item: QueueItem, t: (k: TextKey) => string): string | null {
  const parts: string[] = [];
  if (typeof item.parseMs === 'number') parts.push(`${t('queue.phaseParse')} ${formatDuration(item.parseMs)}`);
  if (typeof item.detectMs === 'number') parts.push(`${t('queue.phaseDetect')} ${formatDuration(item.detectMs)}`);
  if (typeof item.redactMs === 'number') parts.push(`${t('queue.phaseRedact')} ${formatDuration(item.redactMs)}`);
  return parts.length > 0 ? parts.join(' · ') : null;
}
