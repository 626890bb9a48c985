// Redaction certificates: a JSON file that carries a document's audit events together
// with the chain's declared anchor and head. The checker recomputes every event hash
// exactly as the store's audit chain does, so a certificate proves its events without
// any access to the store that issued them.
import { canonicalJson, sha256Hex } from './canonical';

export const CERTIFICATE_TYPE = 'tarnwerk-redaction-certificate';
export const MAX_CERTIFICATE_EVENTS = 10_000;
export const MAX_CERTIFICATE_BYTES = 10 * 1024 * 1024;
export const SCHEMA_NOT_RECOGNISED = 'Schema nicht erkannt';

export interface CertificateAuditEvent {
  chainVersion?: unknown;
  chainScope?: unknown;
  previousHash?: unknown;
  createdAt?: unknown;
  userId?: unknown;
  documentId?: unknown;
  action?: unknown;
  details?: unknown;
  ipAddress?: unknown;
  userAgent?: unknown;
  retentionDays?: unknown;
  apiKeyId?: unknown;
  apiKeyName?: unknown;
  workspaceId?: unknown;
  actorRole?: unknown;
  eventHash?: unknown;
}

export interface RedactionCertificate {
  schemaVersion: 1;
  type: typeof CERTIFICATE_TYPE;
  generatedAt: string;
  document: { id: string; name: string; originalSha256?: unknown; redactedSha256?: unknown };
  auditChain: {
    algorithm: 'SHA-256';
    scope: string;
    anchorHash?: string | null;
    headHash?: string | null;
    events: CertificateAuditEvent[];
  };
}

export type ChainReason = 'schema' | 'link' | 'hash' | 'declaration' | 'ok';

export interface ChainVerdict {
  valid: boolean;
  checked: number;
  reason: ChainReason;
}

// The hashed members in hashing order; `eventHash` is the event's own result and so
// never part of its input.
const HASHED_MEMBERS = [
  'chainVersion',
  'chainScope',
  'previousHash',
  'createdAt',
  'userId',
  'documentId',
  'action',
  'details',
  'ipAddress',
  'userAgent',
  'retentionDays',
  'apiKeyId',
  'apiKeyName',
  'workspaceId',
  'actorRole',
] as const;

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

export function auditEventArray(event: CertificateAuditEvent): unknown[] {
  const e = event as Record<string, unknown>;
  return HASHED_MEMBERS.map((k) => (e[k] === undefined ? null : e[k]));
}

export async function auditEventHash(event: CertificateAuditEvent): Promise<string> {
  return sha256Hex(new TextEncoder().encode(canonicalJson(auditEventArray(event))));
}

export function isRedactionCertificate(value: unknown): value is RedactionCertificate {
  if (!isRecord(value)) return false;
  if (value.schemaVersion !== 1 || value.type !== CERTIFICATE_TYPE || typeof value.generatedAt !== 'string') return false;
  const doc = value.document;
  if (!isRecord(doc) || typeof doc.id !== 'string' || typeof doc.name !== 'string') return false;
  const chain = value.auditChain;
  if (!isRecord(chain) || chain.algorithm !== 'SHA-256' || typeof chain.scope !== 'string') return false;
  return Array.isArray(chain.events) && chain.events.length <= MAX_CERTIFICATE_EVENTS;
}

// Walks the events oldest first and stops at the first defect; every defect is an
// answer, never an exception.
export async function verifyCertificateChain(certificate: unknown): Promise<ChainVerdict> {
  if (!isRedactionCertificate(certificate)) return { valid: false, checked: 0, reason: 'schema' };
  const chain = certificate.auditChain;
  const events: unknown[] = chain.events;
  const first = events.length > 0 && isRecord(events[0]) ? events[0].previousHash : undefined;
  const anchor: unknown = events.length > 0 ? first : null;
  let previous: unknown = anchor;
  for (let k = 0; k < events.length; k++) {
    const raw = events[k];
    const event: CertificateAuditEvent = isRecord(raw) ? raw : {};
    if (event.chainScope !== chain.scope || event.previousHash !== previous) return { valid: false, checked: k, reason: 'link' };
    let hash: string;
    try {
      hash = await auditEventHash(event);
    } catch {
      // A member that has no canonical form (an overflowing number) cannot match.
      return { valid: false, checked: k, reason: 'hash' };
    }
    if (hash !== event.eventHash) return { valid: false, checked: k, reason: 'hash' };
    previous = event.eventHash;
  }
  const valid = previous === chain.headHash && anchor === chain.anchorHash;
  return { valid, checked: events.length, reason: valid ? 'ok' : 'declaration' };
}

// What reading a chosen certificate file came to; the card turns it into its texts.
// `notJson` and `notCertificate` name a refusal the card words in the user's language.
export type CertificateFileResult =
  | { kind: 'tooLarge' }
  | { kind: 'invalid'; message: string; why?: 'notJson' | 'notCertificate' }
  | { kind: 'checked'; certificate: RedactionCertificate; verdict: ChainVerdict };

export interface CertificateFileLike {
  size: number;
  text(): Promise<string>;
}

export async function readCertificateFile(file: CertificateFileLike): Promise<CertificateFileResult> {
  if (file.size > MAX_CERTIFICATE_BYTES) return { kind: 'tooLarge' };
  try {
    const text = await file.text();
    // A file that does not even start like JSON (a PDF, a picture) is not a certificate;
    // the parser's complaint about its first byte would only confuse.
    if (!/^\s*[{[]/.test(text)) return { kind: 'invalid', message: '', why: 'notCertificate' };
    let value: unknown;
    try {
      value = JSON.parse(text);
    } catch (e) {
      return { kind: 'invalid', message: e instanceof Error ? e.message : '', why: 'notJson' };
    }
    if (!isRedactionCertificate(value)) return { kind: 'invalid', message: SCHEMA_NOT_RECOGNISED };
    const verdict = await verifyCertificateChain(value);
    return { kind: 'checked', certificate: value, verdict };
  } catch (e) {
    return { kind: 'invalid', message: e instanceof Error ? e.message : '' };
  }
}

export type FileCompareState = 'idle' | 'match' | 'mismatch' | 'unavailable';

// Compares a file with the hash the certificate declares for it; the declared text is
// compared as written, so only lower-case hexadecimal can match.
export async function compareFileWithHash(expected: unknown, bytes: () => Promise<ArrayBuffer>): Promise<FileCompareState> {
  if (expected === undefined || expected === null) return 'unavailable';
  return (await sha256Hex(await bytes())) === expected ? 'match' : 'mismatch';
}
