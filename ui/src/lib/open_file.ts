// Opening a file handed over from the command line, the context menu or a second launch.
import { appendAudit, createDocument, saveParse, type ParseResult } from './commands';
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

// Takes one file into the library; rejects with the failing command's error.
export async function importFile(path: string): Promise<string> {
  {
    // A protected file asks for its password here; the page editor finds it again.
    const { parse } = await parseProtected(path, askPassword);
    const id = crypto.randomUUID();
    const name = fileNameOf(path);
    const pageCount = typeof parse.pageCount === 'number' ? parse.pageCount : 0;
    await createDocument({ id, originalPath: path, name, pageCount, status: 'review', folderId: null });
    await saveParse(id, parse);
    appendAudit(id, 'upload', JSON.stringify({ source: 'context-menu' })).catch(() => {});
    reviewSeed(parse, { id, originalName: name, sourcePath: path, pageCount, status: 'review' });
    return id;
  }
}

export async function openFromCommandLine(path: string): Promise<string | null> {
  try {
    return await importFile(path);
  } catch {
    return null;
  }
}
