// Pages are drawn by pdf.js in the web view; the bytes come through the shell's file
// read, which only hands out files the user chose. Nothing else is taken from pdf.js:
// words, boxes and offsets are the back end's.
import * as pdfjs from 'pdfjs-dist';
import workerUrl from 'pdfjs-dist/build/pdf.worker.min.mjs?url';
import { shell } from '../../lib/ipc';

pdfjs.GlobalWorkerOptions.workerSrc = workerUrl;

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
  return pdfjs.getDocument({ data, password: password ?? undefined, isEvalSupported: false }).promise;
}

export function isCancelled(e: unknown): boolean {
  return typeof e === 'object' && e !== null && (e as { name?: string }).name === 'RenderingCancelledException';
}
