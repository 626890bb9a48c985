// Opening a file handed over from the command line, the context menu or a second launch.
import {
  appendAudit,
  createDocument,
  deleteDocument,
  normalizeDocument,
  readSidecarError,
  setDocumentStatus,
  updateDocumentFields,
  type ParseResult,
} from './commands';
import { askPassword, parseProtected } from './passwords';

export interface OpenedDocument {
  id: string;
  originalName: string;
  sourcePath: string;
  pageCount: number;
  status: string;
}

// The review store seeds itself from here once it exists.
type ReviewSeed = (parse: ParseResult, doc: OpenedDocument) => void;
let reviewSeed: ReviewSeed = () => {};
export function setReviewSeed(fn: ReviewSeed) {
  reviewSeed = fn;
}

export function fileNameOf(path: string): string {
  const parts = path.split(/[/\\]/);
  const last = parts[parts.length - 1];
  return last === undefined || last === '' ? path : last;
}

export interface Normalized {
  pdfPath: string;
  normalizedName: string;
  sourceFormat: string;
  warnings: string[];
}

// Every way into the library passes here first: the rest of the program reads PDFs only.
// A PDF comes back unchanged; images, e-mails, spreadsheets and word-processor files come
// back as a PDF in the data folder. A refusal (size, format, a damaged or empty file)
// rejects with the back end's own German message.
export async function normalizeImport(path: string): Promise<Normalized> {
  const r = (await normalizeDocument(path)) as Partial<Normalized> | null;
  if (!r || typeof r.pdfPath !== 'string' || r.pdfPath === '') throw { code: 'unknown', message: 'Import: keine Antwort des Programms.' };
  return {
    pdfPath: r.pdfPath,
    normalizedName: typeof r.normalizedName === 'string' && r.normalizedName !== '' ? r.normalizedName : fileNameOf(path),
    sourceFormat: typeof r.sourceFormat === 'string' ? r.sourceFormat : 'pdf',
    warnings: Array.isArray(r.warnings) ? r.warnings.map(String) : [],
  };
}

// A damaged PDF that the engine could repair enters the library as a clean copy in the
// import folder, named by the original's hash with this ending; the row and the review
// read it to say that the file was damaged.
const REPAIRED_COPY = /[/\\][0-9a-f]{20}_repariert\.pdf$/;

export function isRepairedCopy(path: unknown): boolean {
  return typeof path === 'string' && REPAIRED_COPY.test(path);
}

// The upload detail the document's history shows for an import.
export function uploadDetail(n: Normalized, extra: Record<string, unknown> = {}): Record<string, unknown> {
  return { ...extra, sourceFormat: n.sourceFormat, normalized: n.sourceFormat !== 'pdf', warnings: n.warnings };
}

// Takes one file into the library; answers its id and the import's notes, rejects with the
// failing command's error. The document exists before the parse so that the parse can
// cache its result for it; a file that cannot be read leaves no row behind.
export async function importFile(path: string): Promise<{ id: string; name: string; warnings: string[] }> {
  const n = await normalizeImport(path);
  const id = crypto.randomUUID();
  const name = n.normalizedName;
  await createDocument({ id, originalPath: n.pdfPath, name, pageCount: 0, status: 'uploaded', folderId: null });
  let parse: ParseResult;
  try {
    // A protected file asks for its password here; the page editor finds it again.
    parse = (await parseProtected(n.pdfPath, askPassword, id)).parse;
  } catch (e) {
    await deleteDocument(id).catch(() => {});
    throw e;
  }
  const pageCount = typeof parse.pageCount === 'number' ? parse.pageCount : 0;
  await updateDocumentFields(id, { pageCount });
  await setDocumentStatus(id, 'review');
  appendAudit(id, 'upload', JSON.stringify(uploadDetail(n, { source: 'context-menu' }))).catch(() => {});
  reviewSeed(parse, { id, originalName: name, sourcePath: n.pdfPath, pageCount, status: 'review' });
  return { id, name, warnings: n.warnings };
}

export type OpenOutcome = { id: string; name: string; warnings: string[]; error?: undefined } | { id: null; error: string };

// A file handed over from outside: its refusal reason goes back to the caller for the toast.
export async function openFromCommandLine(path: string): Promise<OpenOutcome> {
  try {
    return await importFile(path);
  } catch (e) {
    return { id: null, error: readSidecarError(e).message };
  }
}
