// The library's pure rules: which rows show, the figures, the batch card's counts, the
// event badge counts, batch names of a drop and the model groups of a repair.
import type { AuditEntry, DocumentRecord } from '../../lib/commands';

export const statusOf = (d: DocumentRecord) => String(d.status ?? '');

export function shownRows(docs: DocumentRecord[], folderId: string | null, search: string): DocumentRecord[] {
  const needle = search.trim().toLowerCase();
  return docs.filter(
    (d) => (folderId === null || d.folderId === folderId) && (needle === '' || String(d.name ?? '').toLowerCase().includes(needle)),
  );
}

export interface LibraryFigures {
  total: number;
  open: number;
  done: number;
  pages: number;
}

export function libraryFigures(docs: DocumentRecord[]): LibraryFigures {
  let open = 0;
  let done = 0;
  let pages = 0;
  for (const d of docs) {
    const s = statusOf(d);
    if (s === 'review' || s === 'processing') open++;
    if (s === 'exported' || s === 'completed') done++;
    if (typeof d.pageCount === 'number') pages += d.pageCount;
  }
  return { total: docs.length, open, done, pages };
}

export function batchCounts(rows: DocumentRecord[]) {
  const count = (s: string) => rows.filter((d) => statusOf(d) === s).length;
  return { ready: count('review'), running: count('processing'), waiting: count('uploaded'), failed: count('failed') };
}

export function eventCounts(rows: AuditEntry[]): Record<string, number> {
  const out: Record<string, number> = {};
  for (const r of rows) if (typeof r.documentId === 'string' && r.documentId !== '') out[r.documentId] = (out[r.documentId] ?? 0) + 1;
  return out;
}

// One dropped path without an extension is a folder: the batch takes its name.
export function droppedBatchName(dropped: string[]): string | null {
  if (dropped.length !== 1) return null;
  const path = dropped[0]!;
  if (/\.[A-Za-z0-9]+$/.test(path)) return null;
  const parts = path.split(/[/\\]/).filter((p) => p !== '');
  return parts.length > 0 ? parts[parts.length - 1]! : null;
}

export function defaultBatchName(now: Date = new Date()): string {
  return `Stapel ${new Intl.DateTimeFormat('de-DE', { dateStyle: 'short', timeStyle: 'short' }).format(now)}`;
}

export function needsModelRepair(errorMessage: unknown): boolean {
  const m = String(errorMessage ?? '').toLowerCase();
  return m.includes('integritätsprüfung') || m.includes('neu herunterladen');
}

export function repairGroups(errorMessage: unknown): string[] {
  const m = String(errorMessage ?? '').toLowerCase();
  if (m.includes('gliner')) return ['secure'];
  if (m.includes('paddle/') || m.includes('ocr/')) return ['ocr'];
  return ['secure', 'ocr'];
}

export function formatOpened(d: DocumentRecord): string {
  const ms = typeof d.lastOpenedAt === 'number' ? d.lastOpenedAt : typeof d.createdAt === 'number' ? d.createdAt : null;
  if (ms === null) return '—';
  return new Date(ms).toLocaleString('de-DE', { day: '2-digit', month: '2-digit', year: 'numeric', hour: '2-digit', minute: '2-digit' });
}

// Checking "Alle auswählen" adds the shown rows; unchecking removes only them.
export function toggleAllShown(selection: ReadonlySet<string>, shown: DocumentRecord[], check: boolean): Set<string> {
  const next = new Set(selection);
  for (const d of shown) {
    if (check) next.add(d.id);
    else next.delete(d.id);
  }
  return next;
}

export const allShownSelected = (selection: ReadonlySet<string>, shown: DocumentRecord[]) =>
  shown.length > 0 && shown.every((d) => selection.has(d.id));
