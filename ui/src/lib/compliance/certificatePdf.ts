// The local-processing certificate as a file a user can check later: the PDF carries its
// own record (canonical JSON in the document's XMP metadata) next to the checksum printed
// on the page. Checking recomputes the record's checksum and looks for it, and for the
// two file hashes the record names, among the printed hashes; a record or a page that was
// changed afterwards no longer agrees with the other.
import type { AvvCertificateRecord } from './exportDocuments';
import { recordChecksum } from './canonical';

// The namespace the record is stored under in the XMP packet.
export const CERTIFICATE_RECORD_NAMESPACE = 'urn:tarnwerk:avv-certificate#';

export type CertificatePdfResult =
  | { kind: 'notPdf' }
  | { kind: 'noRecord' }
  | {
      kind: 'checked';
      record: AvvCertificateRecord;
      checksum: string;
      valid: boolean;
      reason: 'ok' | 'checksum' | 'hashes';
    };

const PDF_MAGIC = '%PDF-';

export function looksLikePdf(bytes: Uint8Array): boolean {
  if (bytes.length < PDF_MAGIC.length) return false;
  // The header may follow a few bytes of junk; readers look within the first kilobyte.
  const head = latin1(bytes.subarray(0, Math.min(bytes.length, 1024)));
  return head.includes(PDF_MAGIC);
}

function latin1(bytes: Uint8Array): string {
  let out = '';
  for (let i = 0; i < bytes.length; i += 0x8000) out += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return out;
}

function unescapeXml(s: string): string {
  return s
    .replace(/&lt;/g, '<')
    .replace(/&gt;/g, '>')
    .replace(/&quot;/g, '"')
    .replace(/&apos;/g, "'")
    .replace(/&amp;/g, '&');
}

const isRecordShape = (v: unknown): v is AvvCertificateRecord => {
  if (typeof v !== 'object' || v === null || Array.isArray(v)) return false;
  const r = v as Record<string, unknown>;
  const hash = (x: unknown) => x === null || (typeof x === 'string' && /^[0-9a-f]{64}$/.test(x));
  return (
    r.schema === 'tarnwerk-avv-certificate' &&
    r.version === 1 &&
    typeof r.documentName === 'string' &&
    hash(r.originalSha256) &&
    hash(r.redactedSha256) &&
    typeof r.createdAt === 'string'
  );
};

// The record stored in the PDF, or null when there is none in the form this program writes.
export function embeddedCertificateRecord(bytes: Uint8Array): unknown | null {
  const text = latin1(bytes);
  const ns = text.indexOf(`xmlns:jspdf="${CERTIFICATE_RECORD_NAMESPACE}"`);
  if (ns < 0) return null;
  const open = '<jspdf:metadata>';
  const start = text.indexOf(open, ns);
  const end = start < 0 ? -1 : text.indexOf('</jspdf:metadata>', start);
  if (start < 0 || end < 0) return null;
  // The packet holds UTF-8; the latin1 view keeps one character per byte.
  const raw = unescapeXml(text.slice(start + open.length, end));
  const utf8 = Uint8Array.from(raw, (c) => c.charCodeAt(0) & 0xff);
  try {
    return JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(utf8));
  } catch {
    return null;
  }
}

// Hashes printed on the pages: 64 hexadecimal digits as a whole text string.
function printedHashes(bytes: Uint8Array): Set<string> {
  return new Set([...latin1(bytes).matchAll(/\(([0-9a-f]{64})\)\s*Tj/g)].map((m) => m[1] as string));
}

export async function checkCertificatePdf(bytes: Uint8Array): Promise<CertificatePdfResult> {
  if (!looksLikePdf(bytes)) return { kind: 'notPdf' };
  const record = embeddedCertificateRecord(bytes);
  if (!isRecordShape(record)) return { kind: 'noRecord' };
  const checksum = await recordChecksum(record);
  const printed = printedHashes(bytes);
  if (!printed.has(checksum)) return { kind: 'checked', record, checksum, valid: false, reason: 'checksum' };
  for (const h of [record.originalSha256, record.redactedSha256])
    if (h !== null && !printed.has(h)) return { kind: 'checked', record, checksum, valid: false, reason: 'hashes' };
  return { kind: 'checked', record, checksum, valid: true, reason: 'ok' };
}
