import { describe, expect, it } from 'vitest';
import {
  MAX_CERTIFICATE_BYTES,
  auditEventHash,
  compareFileWithHash,
  readCertificateFile,
  verifyCertificateChain,
  type CertificateAuditEvent,
} from './certificate';

const ZERO = '0'.repeat(64);

async function sha256OfText(text: string): Promise<string> {
  const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(text));
  return Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, '0')).join('');
}
const SCOPE = 'document:d1';

// Chains the events as the store does: each names the previous event's hash.
async function chain(actions: string[], scope = SCOPE): Promise<CertificateAuditEvent[]> {
  const out: CertificateAuditEvent[] = [];
  let previous = ZERO;
  for (const [i, action] of actions.entries()) {
    const e: CertificateAuditEvent = {
      chainVersion: 1,
      chainScope: scope,
      previousHash: previous,
      createdAt: 1_700_000_000_000 + i,
      userId: 'u1',
      documentId: 'd1',
      action,
      details: i % 2 === 0 ? null : `{"n":${i},"name":"Müller \\"A\\""}`,
    };
    e.eventHash = await auditEventHash(e);
    previous = e.eventHash as string;
    out.push(e);
  }
  return out;
}

function certificate(events: CertificateAuditEvent[], extra: Record<string, unknown> = {}, chainExtra: Record<string, unknown> = {}) {
  const head = events.length > 0 ? events[events.length - 1]?.eventHash : null;
  const anchor = events.length > 0 ? events[0]?.previousHash : null;
  return {
    schemaVersion: 1,
    type: 'tarnwerk-redaction-certificate',
    generatedAt: '2026-01-01T00:00:00.000Z',
    document: { id: 'd1', name: 'akte.pdf' },
    auditChain: { algorithm: 'SHA-256', scope: SCOPE, anchorHash: anchor, headHash: head, events, ...chainExtra },
    ...extra,
  };
}

describe('audit event hash', () => {
  it('hashes the same bytes as the store: version, scope, links, time, user, document, action, detail and seven nulls', async () => {
    const detail = '{"redactions":2,"name":"Ä/ö\\n\u0001"}';
    const storeInput =
      `[1,"document:d1","${ZERO}",1700000000000,"u1","d1","export",` +
      `"{\\"redactions\\":2,\\"name\\":\\"Ä/ö\\\\n\\u0001\\"}",null,null,null,null,null,null,null]`;
    const want = await sha256OfText(storeInput);
    const event = {
      chainVersion: 1,
      chainScope: 'document:d1',
      previousHash: ZERO,
      createdAt: 1_700_000_000_000,
      userId: 'u1',
      documentId: 'd1',
      action: 'export',
      details: detail,
      eventHash: 'ignored',
      unrelated: 'ignored too',
    };
    expect(await auditEventHash(event)).toBe(want);
  });
});

describe('verifyCertificateChain', () => {
  it('answers each verdict', async () => {
    const three = await chain(['open', 'detect', 'export']);
    const otherScope = (await chain(['open', 'detect'])).map((e, i) => (i === 1 ? { ...e, chainScope: 'document:d2' } : e));
    const tamperedAction = three.map((e, i) => (i === 2 ? { ...e, action: 'exporT' } : e));
    const brokenLink = three.filter((_, i) => i !== 1);
    const many = Array.from({ length: 10_001 }, () => ({}));
    const { anchorHash: _a, headHash: _h, ...noDeclaration } = certificate([]).auditChain;
    const cases: [string, unknown, { valid: boolean; checked: number; reason: string }][] = [
      ['empty chain with null head and anchor', certificate([]), { valid: true, checked: 0, reason: 'ok' }],
      ['empty chain without head and anchor', { ...certificate([]), auditChain: noDeclaration }, { valid: false, checked: 0, reason: 'declaration' }],
      ['intact chain of three', certificate(three), { valid: true, checked: 3, reason: 'ok' }],
      ['intact chain, wrong head', certificate(three, {}, { headHash: three[1]!.eventHash }), { valid: false, checked: 3, reason: 'declaration' }],
      ['intact chain, wrong anchor', certificate(three, {}, { anchorHash: null }), { valid: false, checked: 3, reason: 'declaration' }],
      ['second event in another scope', certificate(otherScope), { valid: false, checked: 1, reason: 'link' }],
      ['an event left out', certificate(brokenLink), { valid: false, checked: 1, reason: 'link' }],
      ['event that is not an object', certificate([three[0]!, null as unknown as CertificateAuditEvent]), { valid: false, checked: 1, reason: 'link' }],
      ['one changed character of an action', certificate(tamperedAction), { valid: false, checked: 2, reason: 'hash' }],
      ['member without a canonical form', certificate([{ ...three[0]!, retentionDays: Infinity }]), { valid: false, checked: 0, reason: 'hash' }],
      ['10001 events', certificate(many as CertificateAuditEvent[]), { valid: false, checked: 0, reason: 'schema' }],
      ['wrong type', certificate([], { type: 'tarnwerk-redaction-snapshot' }), { valid: false, checked: 0, reason: 'schema' }],
      ['schema version 2', certificate([], { schemaVersion: 2 }), { valid: false, checked: 0, reason: 'schema' }],
      ['schema version as text', certificate([], { schemaVersion: '1' }), { valid: false, checked: 0, reason: 'schema' }],
      ['document without name', certificate([], { document: { id: 'd1' } }), { valid: false, checked: 0, reason: 'schema' }],
      ['other algorithm', certificate([], {}, { algorithm: 'SHA-1' }), { valid: false, checked: 0, reason: 'schema' }],
      ['events not an array', certificate([], {}, { events: {} }), { valid: false, checked: 0, reason: 'schema' }],
      ['an array', [], { valid: false, checked: 0, reason: 'schema' }],
      ['null', null, { valid: false, checked: 0, reason: 'schema' }],
    ];
    for (const [name, cert, want] of cases) expect(await verifyCertificateChain(cert), name).toEqual(want);
  });
});

describe('certificate file', () => {
  const file = (text: string, size = new TextEncoder().encode(text).length) => ({ size, text: async () => text });

  it('refuses files above 10 MB before reading them, reads one of exactly 10 MB', async () => {
    const valid = JSON.stringify(certificate([]));
    expect(await readCertificateFile({ size: MAX_CERTIFICATE_BYTES + 1, text: () => Promise.reject(new Error('read')) })).toEqual({
      kind: 'tooLarge',
    });
    expect((await readCertificateFile(file(valid, MAX_CERTIFICATE_BYTES))).kind).toBe('checked');
  });

  it('reports parser messages, unknown schemas and chain verdicts', async () => {
    const notJson = await readCertificateFile(file('{nope'));
    expect(notJson.kind).toBe('invalid');
    expect(notJson.kind === 'invalid' && notJson.message.length > 0 && notJson.why).toBe('notJson');
    // Another kind of file is named as such, not by the parser's complaint about its first byte.
    expect(await readCertificateFile(file('%PDF-1.7\n'))).toEqual({ kind: 'invalid', message: '', why: 'notCertificate' });
    expect(await readCertificateFile(file('{"type":"x"}'))).toEqual({ kind: 'invalid', message: 'Schema nicht erkannt' });
    const tampered = certificate((await chain(['open'])).map((e) => ({ ...e, action: 'opeN' })));
    const read = await readCertificateFile(file(JSON.stringify(tampered)));
    expect(read.kind === 'checked' && read.verdict).toEqual({ valid: false, checked: 0, reason: 'hash' });
    expect(await readCertificateFile({ size: 2, text: () => Promise.reject('no message') })).toEqual({ kind: 'invalid', message: '' });
  });

  it('compares files with the declared hashes', async () => {
    const bytes = async () => new TextEncoder().encode('Inhalt').buffer as ArrayBuffer;
    const hash = await sha256OfText('Inhalt');
    expect(await compareFileWithHash(hash, bytes)).toBe('match');
    expect(await compareFileWithHash(hash.toUpperCase(), bytes)).toBe('mismatch');
    expect(await compareFileWithHash(ZERO, bytes)).toBe('mismatch');
    expect(await compareFileWithHash(undefined, bytes)).toBe('unavailable');
    expect(await compareFileWithHash(null, bytes)).toBe('unavailable');
  });
});
