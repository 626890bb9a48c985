import { describe, expect, it, vi } from 'vitest';

// The program's answers to `normalize_document`, by path.
const answers: Record<string, { ok: unknown } | { error: { code: string; message: string } }> = {
  '/in/notiz.txt': { error: { code: 'unknown', message: 'Nicht unterstütztes Desktop-Dateiformat.' } },
  '/in/leer': { error: { code: 'unknown', message: 'Datei lesen: keine gewöhnliche Datei (Ordner, Gerät, FIFO oder Socket) — nicht gelesen' } },
  '/in/weg.pdf': { error: { code: 'not_found', message: 'Die Datei wurde nicht gefunden.' } },
  '/in/ohne-endung': { ok: { pdfPath: '/in/ohne-endung', normalizedName: 'ohne-endung', sourceFormat: 'pdf', warnings: [] } },
};
vi.mock('../../lib/ipc', () => ({
  invoke: vi.fn(async (cmd: string, args: { path: string }) => {
    const a = cmd === 'normalize_document' ? answers[args.path] : undefined;
    if (!a) throw { code: 'unknown', message: `unexpected ${cmd} ${args.path}` };
    if ('error' in a) throw a.error;
    return a.ok;
  }),
  listen: vi.fn(async () => () => {}),
  utf8ToBase64: (s: string) => s,
}));

const { refusedDrops } = await import('./libraryOps');

describe('refusedDrops', () => {
  it('names every dropped path the expansion left out with the program’s reason', async () => {
    const dropped = ['/in/brief.pdf', '/in/Akte', '/in/Akte2/', '/in/notiz.txt', '/in/leer', '/in/weg.pdf', '/in/ohne-endung'];
    // Folders are covered by the files found in them; a sibling with a longer name is not.
    const expanded = ['/in/brief.pdf', '/in/Akte/a.pdf', '/in/Akte2/b.pdf', '/in/leer-doch/c.pdf'];
    const r = await refusedDrops(dropped, expanded, 'Enthält keine Datei, die sich importieren lässt.');
    expect(r.refused).toEqual([
      { name: 'notiz.txt', reason: 'Nicht unterstütztes Desktop-Dateiformat.' },
      { name: 'leer', reason: 'Enthält keine Datei, die sich importieren lässt.' },
      { name: 'weg.pdf', reason: 'Die Datei wurde nicht gefunden.' },
    ]);
    // One the import takes after all is imported, not dropped in silence.
    expect(r.accepted).toEqual(['/in/ohne-endung']);
  });
});
