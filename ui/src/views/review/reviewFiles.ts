// The files the review view writes and reads: the data extract, the review snapshot and
// its restore. Dialog answers of null mean the user cancelled; nothing happens then.
import { translate, useLanguageStore, type TextKey } from '../../i18n';
import { saveTextFile, sidecarErrorMessage } from '../../lib/commands';
import { buildDataExtract, dataExtractCsv, dataExtractJson } from '../../lib/compliance/dataExtract';
import {
  buildSnapshot,
  parseSnapshot,
  serializeSnapshot,
  snapshotMatchesDocument,
  type RedactionSnapshot,
} from '../../lib/compliance/snapshot';
import { openFileDialog, saveFileDialog } from '../../lib/dialogs';
import { shell } from '../../lib/ipc';
import { toast } from '../../app/toasts';
import { typeLabel, useReviewStore } from './reviewStore';

const tr = (key: TextKey) => translate(useLanguageStore.getState().lang, key);

export function baseName(documentName: string): string {
  return documentName.replace(/\.pdf$/i, '');
}

function failed(e: unknown) {
  toast({ kind: 'error', title: sidecarErrorMessage(e, tr('review.exportFailed')) });
}

export async function saveDataExtract(format: 'json' | 'csv') {
  const doc = useReviewStore.getState().document;
  if (!doc) return;
  try {
    const path = await saveFileDialog({
      defaultPath: `${baseName(doc.originalName)}-datenauszug.${format}`,
      filters: [{ name: format === 'json' ? 'JSON' : 'CSV', extensions: [format] }],
    });
    if (path === null) return;
    const extract = buildDataExtract(doc.originalName, new Date(), useReviewStore.getState().suggestions, typeLabel);
    await saveTextFile(path, format === 'json' ? dataExtractJson(extract) : dataExtractCsv(extract));
  } catch (e) {
    failed(e);
  }
}

export async function saveSnapshot() {
  const doc = useReviewStore.getState().document;
  if (!doc) return;
  try {
    const path = await saveFileDialog({
      defaultPath: `${baseName(doc.originalName)}-snapshot.json`,
      filters: [{ name: 'JSON', extensions: ['json'] }],
    });
    if (path === null) return;
    const snapshot = buildSnapshot(doc.originalName, new Date(), useReviewStore.getState().suggestions);
    await saveTextFile(path, serializeSnapshot(snapshot));
    toast({ kind: 'success', title: tr('review.snapshotSaved') });
  } catch (e) {
    failed(e);
  }
}

async function readTextFile(path: string): Promise<string> {
  const bin = atob(await shell<string>('read_file', { path }));
  const bytes = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
  return new TextDecoder().decode(bytes);
}

// Reads and checks a snapshot the user picks. Answers it with whether the current list
// must be confirmed away first, or null when there is nothing to load.
export async function pickSnapshot(): Promise<{ snapshot: RedactionSnapshot; ask: boolean } | null> {
  const doc = useReviewStore.getState().document;
  if (!doc) return null;
  let text: string;
  try {
    const path = await openFileDialog({ filters: [{ name: 'JSON', extensions: ['json'] }] });
    if (path === null) return null;
    text = await readTextFile(path);
  } catch (e) {
    toast({ kind: 'error', title: sidecarErrorMessage(e, tr('review.snapshotInvalid')) });
    return null;
  }
  const parsed = parseSnapshot(text);
  if (!parsed.ok) {
    toast({ kind: 'error', title: parsed.error === '' ? tr('review.snapshotInvalid') : parsed.error });
    return null;
  }
  const matches = snapshotMatchesDocument(parsed.snapshot, doc.originalName);
  if (!matches) toast({ kind: 'warning', title: tr('review.snapshotMismatch') });
  const ask = useReviewStore.getState().suggestions.length > 0 || !matches;
  return { snapshot: parsed.snapshot, ask };
}

export function applySnapshot(snapshot: RedactionSnapshot) {
  useReviewStore.getState().setSuggestions(snapshot.suggestions);
  toast({ kind: 'success', title: tr('review.snapshotLoaded') });
}
