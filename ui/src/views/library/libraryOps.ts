// Import and open: the steps the library runs for a picked file and for a row.
import {
  appendAudit,
  createDocument,
  createFolder,
  deleteDocument,
  deleteNormalizedImport,
  touchDocument,
  getSetting,
  loadParse,
  readSidecarError,
  renderThumbnail,
  setDocumentStatus,
  setSetting,
  updateDocumentFields,
  type DocumentRecord,
  type ParseResult,
} from '../../lib/commands';
import { fileNameOf, normalizeImport, uploadDetail } from '../../lib/open_file';
export { isRepairedCopy } from '../../lib/open_file';
import { knownPassword, parseProtected, type PasswordAsk } from '../../lib/passwords';
import { useReviewStore } from '../review/reviewStore';
import type { ParsedDocument } from '../../lib/geometry';

export type { PasswordAsk };

// The password loop; a password typed earlier in this session is tried first. The result
// is cached for the document by the parse itself.
export function parseWithPassword(
  path: string,
  ask: PasswordAsk,
  documentId: string,
): Promise<{ parse: ParseResult; password: string | null }> {
  return parseProtected(path, ask, documentId);
}

export async function createLibraryDocument(
  path: string,
  name: string | null,
  detail: unknown,
  folderId: string | null,
): Promise<string> {
  const id = crypto.randomUUID();
  await createDocument({ id, originalPath: path, name: name ?? fileNameOf(path), pageCount: 0, status: 'uploaded', folderId });
  await appendAudit(id, 'upload', detail == null ? null : JSON.stringify(detail));
  return id;
}

export async function importSingleFile(
  path: string,
  folderId: string | null,
): Promise<{ id: string; row: DocumentRecord; warnings: string[] }> {
  const n = await normalizeImport(path);
  const id = await createLibraryDocument(n.pdfPath, n.normalizedName, uploadDetail(n), folderId);
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  if (cut > 0) setSetting('library_last_dir', path.slice(0, cut)).catch(() => {});
  return {
    id,
    row: { id, name: n.normalizedName, originalPath: n.pdfPath, status: 'uploaded', pageCount: 0, folderId },
    warnings: n.warnings,
  };
}

export async function lastDir(): Promise<string | null> {
  try {
    return await getSetting('library_last_dir');
  } catch {
    return null;
  }
}

// Opens a library row for review: parses when needed (asking for a password) and fills
// the review store.
export async function openForReview(row: DocumentRecord, ask: PasswordAsk): Promise<void> {
  const path = String(row.originalPath ?? '');
  const status = String(row.status ?? '');
  let parse: ParseResult | null = null;
  let password: string | null = null;
  if (status !== 'uploaded') {
    try {
      parse = await loadParse(row.id);
    } catch {
      parse = null;
    }
  }
  if (!parse) {
    const r = await parseWithPassword(path, ask, row.id);
    parse = r.parse;
    password = r.password;
    if (status === 'uploaded') await setDocumentStatus(row.id, 'review').catch(() => {});
  } else {
    // The cached parse does not say whether the file is protected; the page editor asks
    // when no password of this session fits.
    password = knownPassword(path);
  }
  // The library's page column and its page total read the stored count.
  const pages = typeof parse.pageCount === 'number' ? parse.pageCount : 0;
  if (pages > 0 && row.pageCount !== pages) await updateDocumentFields(row.id, { pageCount: pages }).catch(() => {});
  const store = useReviewStore.getState();
  store.reset();
  store.setParseResult(parse as unknown as ParsedDocument);
  store.setDocument({
    id: row.id,
    originalName: row.name,
    sourcePath: path,
    pageCount: typeof parse.pageCount === 'number' ? parse.pageCount : 0,
    status: 'review',
    folderId: typeof row.folderId === 'string' ? row.folderId : null,
  });
  if (password !== null) store.setPassword(password);
  await touchDocument(row.id);
  await appendAudit(row.id, 'open', null);
}

// Deletes one document with its account-scope audit event (the document's own events go
// with it). The clean-up of a converted import never keeps the document: a failure there
// is logged and the deletion goes on.
export async function deleteLibraryDocument(
  id: string,
  row: DocumentRecord | undefined,
  events: number,
  bulk: boolean,
): Promise<void> {
  const detail: Record<string, unknown> = { name: row ? row.name : id, docId: id, events };
  if (bulk) detail.bulk = true;
  await appendAudit(null, 'delete', JSON.stringify(detail)).catch(() => {});
  if (row && typeof row.originalPath === 'string' && row.originalPath !== '') {
    try {
      await deleteNormalizedImport(row.originalPath);
    } catch (e) {
      console.warn('[library] normalised import not removed', readSidecarError(e).message);
    }
  }
  await deleteDocument(id);
}

export interface ImportedNotes {
  name: string;
  warnings: string[];
}

export interface RefusedImport {
  name: string;
  reason: string;
}

// Creates the batch's folder and one document per file, each normalised like a single
// import (a batch of e-mails or images must reach review too). A file that is refused is
// left out and answered with its reason, so the view can say why it has no row.
export async function importBatchFiles(
  paths: string[],
  name: string,
  fallbackFolder: string | null,
): Promise<{ folderId: string | null; ids: string[]; refused: RefusedImport[]; notes: ImportedNotes[] }> {
  let folderId: string | null = null;
  try {
    const f = await createFolder(name);
    folderId = typeof f?.id === 'string' ? f.id : null;
  } catch {
    folderId = null;
  }
  const ids: string[] = [];
  const refused: RefusedImport[] = [];
  const notes: ImportedNotes[] = [];
  for (const p of paths) {
    try {
      const n = await normalizeImport(p);
      ids.push(await createLibraryDocument(n.pdfPath, n.normalizedName, { batch: name }, folderId ?? fallbackFolder));
      if (n.warnings.length > 0) notes.push({ name: n.normalizedName, warnings: n.warnings });
    } catch (e) {
      refused.push({ name: fileNameOf(p), reason: readSidecarError(e).message });
    }
  }
  return { folderId, ids, refused, notes };
}

// The dropped paths that the expansion left out (a file of a type the program does not
// take, a folder without one it takes, a path that is gone), each with its reason: every
// dropped file is either imported or named. The import itself gives the reason, so a
// file is refused with the same words as through the open dialog. One it unexpectedly
// accepts is answered as a file to import.
export async function refusedDrops(
  dropped: readonly string[],
  expanded: readonly string[],
  folderReason: string,
): Promise<{ accepted: string[]; refused: RefusedImport[] }> {
  const accepted: string[] = [];
  const refused: RefusedImport[] = [];
  for (const p of dropped) {
    const covered = expanded.some((f) => f === p || f.startsWith(p.endsWith('/') ? p : `${p}/`));
    if (covered) continue;
    try {
      await normalizeImport(p);
      accepted.push(p);
    } catch (e) {
      const reason = readSidecarError(e).message;
      refused.push({ name: fileNameOf(p.replace(/[/\\]+$/, '')), reason: NOT_A_FILE.test(reason) ? folderReason : reason });
    }
  }
  return { accepted, refused };
}

// The program's words for a dropped folder (or other non-file) it could not read as a file.
const NOT_A_FILE = /keine gewöhnliche Datei/;

// An import the user broke off (the password prompt cancelled) leaves no row behind.
export async function discardImport(row: DocumentRecord): Promise<void> {
  if (typeof row.originalPath === 'string' && row.originalPath !== '') await deleteNormalizedImport(row.originalPath).catch(() => {});
  await deleteDocument(row.id).catch(() => {});
}

// Thumbnails stay for the life of the front end; the oldest goes when 200 are held.
const THUMB_LIMIT = 200;
const thumbCache = new Map<string, string>();

export function cachedThumbnail(path: string): string | undefined {
  return thumbCache.get(path);
}

export function storeThumbnail(path: string, url: string) {
  thumbCache.delete(path);
  if (thumbCache.size >= THUMB_LIMIT) {
    const oldest = thumbCache.keys().next().value;
    if (oldest !== undefined) thumbCache.delete(oldest);
  }
  thumbCache.set(path, url);
}

async function renderThumbnailUrl(path: string): Promise<string> {
  const r = await renderThumbnail(path, 160, knownPassword(path));
  const url = typeof r === 'string' ? r : String((r as { dataUrl?: unknown })?.dataUrl ?? '');
  if (!url.startsWith('data:image/')) throw new Error('no thumbnail');
  return url;
}

export async function loadThumbnail(path: string): Promise<string> {
  const hit = cachedThumbnail(path);
  if (hit) return hit;
  const url = await renderThumbnailUrl(path);
  storeThumbnail(path, url);
  return url;
}
