import { describe, expect, it, vi } from 'vitest';

const sent: { cmd: string; args: Record<string, unknown>; options?: unknown }[] = [];
let fail = false;
vi.mock('./ipc', () => ({
  invoke: vi.fn(async (cmd: string, args: Record<string, unknown> = {}, options?: unknown) => {
    sent.push({ cmd, args, options });
    if (fail) throw { code: 'corrupt_pdf', message: 'Die PDF-Datei ist beschädigt.' };
    return null;
  }),
  listen: vi.fn(async () => () => {}),
  utf8ToBase64: (s: string) => btoa(String.fromCharCode(...new TextEncoder().encode(s))),
}));

const cmds = await import('./commands');
const { useWorkProgressStore } = await import('./events');

describe('readSidecarError', () => {
  it('reads the error form, plain texts and anything else', () => {
    expect(cmds.readSidecarError({ code: 'wrong_password', message: 'Falsches Passwort.' })).toEqual({
      code: 'wrong_password',
      message: 'Falsches Passwort.',
    });
    expect(cmds.readSidecarError({ message: 'ohne Code' })).toEqual({ code: 'unknown', message: 'ohne Code' });
    expect(cmds.readSidecarError({ code: 7, message: 7 })).toEqual({ code: 'unknown', message: '[object Object]' });
    expect(cmds.readSidecarError('x')).toEqual({ code: 'unknown', message: 'x' });
    expect(cmds.readSidecarError(42)).toEqual({ code: 'unknown', message: 'Unbekannter Fehler.' });
    expect(cmds.readSidecarError(null)).toEqual({ code: 'unknown', message: 'Unbekannter Fehler.' });
    expect(cmds.sidecarErrorMessage('', 'Ersatz')).toBe('Ersatz');
  });
});

describe('wrappers', () => {
  it('redact sends every default', async () => {
    sent.length = 0;
    await cmds.redact({ inPath: '/a.pdf', outPath: '/b.pdf', pages: [] });
    expect(sent[0]).toEqual({
      cmd: 'redact',
      args: {
        inPath: '/a.pdf',
        outPath: '/b.pdf',
        pages: [],
        ocrPages: [],
        anonymize: false,
        redactionStyle: 'black',
        resiscan: false,
        watermark: null,
        password: null,
        keptValues: [],
        caseId: null,
      },
      options: undefined,
    });
  });

  it('fixed and defaulted arguments', async () => {
    sent.length = 0;
    await cmds.detectGhostscript('  ');
    await cmds.detectGhostscript(' /usr/bin/gs ');
    await cmds.setDocumentStatus('d1', 'review');
    await cmds.createFolder('Akte');
    await cmds.verifyAuditChain();
    await cmds.renderThumbnail('/a.pdf');
    await cmds.upsertDictionary({ id: 'w', name: 'n', sensitivityType: 'name', confidence: 90, entries: ['a'] });
    await cmds.convertPdfA('/i', '/o', 'pdfa-2b');
    expect(sent.map((s) => s.args)).toEqual([
      { overridePath: null },
      { overridePath: '/usr/bin/gs' },
      { id: 'd1', status: 'review', errorMessage: null },
      { name: 'Akte', parentId: null },
      { documentId: null },
      { path: '/a.pdf', maxWidth: 200, password: null },
      { id: 'w', name: 'n', sensitivityType: 'name', confidence: 90, entries: ['a'], enabled: true },
      { inPath: '/i', outPath: '/o', profile: 'pdfa-2b', removeInput: true, gsPath: '' },
    ]);
  });

  it('saveBinaryFile sends the bytes as body and the path as base64 of its UTF-8 bytes', async () => {
    sent.length = 0;
    const bytes = new Uint8Array([1, 2, 3]);
    await cmds.saveBinaryFile('/tmp/Bericht Müller.pdf', bytes);
    expect(sent[0]!.cmd).toBe('save_binary_file');
    expect(sent[0]!.options).toEqual({ body: bytes, headers: { 'x-vx-path': 'L3RtcC9CZXJpY2h0IE3DvGxsZXIucGRm' } });
  });

  it('parsing, detection and redaction clear the progress when they settle, also on failure', async () => {
    fail = true;
    useWorkProgressStore.getState().set({ stage: 'parse', current: 1, total: 3, label: '' });
    await expect(cmds.parsePdf('/x.pdf')).rejects.toEqual({ code: 'corrupt_pdf', message: 'Die PDF-Datei ist beschädigt.' });
    expect(useWorkProgressStore.getState().active).toBe(false);
    fail = false;
    useWorkProgressStore.getState().set({ stage: 'detect', current: 1, total: 3, label: '' });
    await cmds.detectPii({});
    expect(useWorkProgressStore.getState().active).toBe(false);
  });
});
