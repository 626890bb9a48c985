// Pages are drawn by pdf.js in the web view; the bytes come through the shell's file
// read, which only hands out files the user chose. Nothing else is taken from pdf.js:
// words, boxes and offsets are the back end's.
import * as pdfjs from 'pdfjs-dist';
import workerUrl from 'pdfjs-dist/build/pdf.worker.min.mjs?url';
import { shell } from '../../lib/ipc';

pdfjs.GlobalWorkerOptions.workerSrc = workerUrl;

// Documents often name the standard fonts (Helvetica, Times, Courier) without embedding
// them. The web view has none of these installed and would draw a wider substitute, so
// the page text would run out of its boxes; pdf.js's own metric-compatible fonts ship
// with the program and are read from its assets instead.
const STANDARD_FONT_URLS = new Map(
  Object.entries(
    import.meta.glob('../../../node_modules/pdfjs-dist/standard_fonts/*.{pfb,ttf}', {
      query: '?url',
      import: 'default',
      eager: true,
    }) as Record<string, string>,
  ).map(([path, url]) => [path.slice(path.lastIndexOf('/') + 1), url]),
);

class BundledStandardFonts {
  async fetch({ filename }: { filename: string }): Promise<Uint8Array> {
    const url = STANDARD_FONT_URLS.get(filename);
    if (!url) throw new Error(`[pdf] no bundled standard font ${filename}`);
    const res = await fetch(url);
    if (!res.ok) throw new Error(`[pdf] standard font ${filename}: ${res.status}`);
    return new Uint8Array(await res.arrayBuffer());
  }
}

export type PdfDocument = pdfjs.PDFDocumentProxy;
export type PdfPage = pdfjs.PDFPageProxy;

function base64ToBytes(b64: string): Uint8Array {
  const bin = atob(b64);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

export async function readFileBytes(path: string): Promise<Uint8Array> {
  return base64ToBytes(await shell<string>('read_file', { path }));
}

export async function openPdf(path: string, password: string | null): Promise<PdfDocument> {
  const data = await readFileBytes(path);
  return pdfjs.getDocument({
    data,
    password: password ?? undefined,
    isEvalSupported: false,
    useSystemFonts: false,
    useWorkerFetch: false,
    StandardFontDataFactory: BundledStandardFonts,
  }).promise;
}

// pdf.js's answer to a missing ('need') or wrong password; null for every other failure.
export function isPasswordError(e: unknown): 'need' | 'wrong' | null {
  if (typeof e !== 'object' || e === null || (e as { name?: string }).name !== 'PasswordException') return null;
  return (e as { code?: number }).code === pdfjs.PasswordResponses.INCORRECT_PASSWORD ? 'wrong' : 'need';
}

export function isCancelled(e: unknown): boolean {
  return typeof e === 'object' && e !== null && (e as { name?: string }).name === 'RenderingCancelledException';
}
