import { describe, expect, it } from 'vitest';
import type { Suggestion, SuggestionStatus } from '../reviewStore';
import {
  classifyExportError,
  defaultExportName,
  FOLLOW_UP,
  followUpPath,
  keptValuesFor,
  matchKey,
  openPending,
  pagesFor,
  partitionForExport,
  policyReady,
  residualKey,
  splitValueList,
  type ExportPolicy,
} from './exportLogic';

let n = 0;
function sug(status: SuggestionStatus, text: string | null, page = 1, type = 'name'): Suggestion {
  n += 1;
  return {
    id: `s${n}`,
    sensitivityType: type,
    detectedText: text,
    confidence: 90,
    pageNumber: page,
    bboxX: n,
    bboxY: 2,
    bboxWidth: 3,
    bboxHeight: 4,
    status,
    source: 'regex',
    bboxDegraded: false,
  };
}

const ids = (list: Suggestion[]) => list.map((s) => s.id);

describe('partitionForExport', () => {
  const accepted = sug('accepted', 'Max Mustermann');
  const manual = sug('manual', null);
  const open = sug('suggested', 'Erika Muster');
  const rejected = sug('rejected', 'Max Mustermann');
  const acceptedOwn = sug('accepted', 'anna  SCHMIDT');
  const openOwn = sug('suggested', 'Anna Schmidt');
  const all = [accepted, manual, open, rejected, acceptedOwn, openOwn];

  it('standard redacts decided boxes only and leaves open ones pending', () => {
    const p = partitionForExport(all, { mode: 'standard' });
    expect(ids(p.redactions)).toEqual(ids([accepted, manual, acceptedOwn]));
    expect(p.preserved).toEqual([]);
    expect(ids(openPending(p))).toEqual(ids([open, openOwn]));
  });

  it('recipient keeps the listed values of decided boxes and ignores undecided ones', () => {
    const p = partitionForExport(all, { mode: 'recipient', preserveValues: ['Anna Schmidt'] });
    expect(ids(p.redactions)).toEqual(ids([accepted, manual]));
    expect(ids(p.preserved)).toEqual(ids([acceptedOwn]));
    expect(ids(p.ignored)).toEqual(ids([open, rejected, openOwn]));
  });

  it('inverse DSAR redacts open boxes too, keeps the requester and never asks', () => {
    const p = partitionForExport(all, { mode: 'inverse_dsar', requesterValues: ['ANNA SCHMIDT'] });
    expect(ids(p.redactions)).toEqual(ids([accepted, manual, open]));
    expect(ids(p.preserved)).toEqual(ids([acceptedOwn, openOwn]));
    expect(ids(p.ignored)).toEqual(ids([rejected]));
    expect(openPending(p)).toEqual([]);
  });

  it('readiness: a blank recipient or an empty requester list blocks the export', () => {
    expect(policyReady({ mode: 'standard' }, '')).toBe(true);
    expect(policyReady({ mode: 'recipient', preserveValues: ['x'] }, '   ')).toBe(false);
    expect(policyReady({ mode: 'recipient', preserveValues: [] }, 'Kanzlei')).toBe(true);
    expect(policyReady({ mode: 'inverse_dsar', requesterValues: [] }, '')).toBe(false);
  });
});

describe('value lists', () => {
  it('splits at runs of commas, semicolons and line breaks, trimmed, without empties', () => {
    expect(splitValueList('Max Mustermann; Erika Muster\n\r\nAnna Schmidt,')).toEqual(['Max Mustermann', 'Erika Muster', 'Anna Schmidt']);
    expect(splitValueList(' ,;\n ')).toEqual([]);
  });

  it('matchKey folds case, white space runs and compatibility forms', () => {
    expect(matchKey('  MAX  Mustermann ')).toBe(matchKey('max mustermann'));
    expect(matchKey('ÄRZTIN\tÖZ')).toBe('ärztin öz');
    expect(matchKey('ﬁscher')).toBe('fischer');
    expect(matchKey('Max Mustermann')).not.toBe(matchKey('Max Musterman'));
  });
});

describe('defaultExportName', () => {
  const policy = (mode: ExportPolicy['mode']): ExportPolicy =>
    mode === 'recipient' ? { mode, preserveValues: [] } : mode === 'inverse_dsar' ? { mode, requesterValues: ['x'] } : { mode };
  it.each([
    ['standard', '', 'redacted_akte.pdf'],
    ['inverse_dsar', '', 'redacted_dsar_akte.pdf'],
    ['recipient', 'Müller & Söhne G.m.b.H.', 'redacted_M_ller_S_hne_G_m_b_H__akte.pdf'],
    ['recipient', 'Amtsgericht Berlin-Mitte, Abteilung 12 für Familiensachen', 'redacted_Amtsgericht_Berlin-Mitte_Abteilung_12_f__akte.pdf'],
  ] as const)('%s %j', (mode, recipient, want) => {
    expect(defaultExportName(policy(mode), recipient, 'akte.pdf', 'en')).toBe(want);
  });
  it('proposes the name in the interface language', () => {
    expect(defaultExportName(policy('standard'), '', 'akte.pdf')).toBe('geschwaerzt_akte.pdf');
    expect(defaultExportName(policy('inverse_dsar'), '', 'akte.pdf', 'fr')).toBe('caviarde_dsar_akte.pdf');
  });
});

describe('keptValuesFor', () => {
  it('keeps one entry per page and value, rejected first, then preserved', () => {
    const a = sug('rejected', 'Max Mustermann', 1);
    const b = sug('rejected', ' max mustermann ', 1);
    const c = sug('rejected', 'Max Mustermann', 2);
    const blank = sug('rejected', '  ', 1);
    const none = sug('rejected', null, 1);
    const own = sug('accepted', 'Anna Schmidt', 1);
    const list = [own, a, b, c, blank, none];
    const p = partitionForExport(list, { mode: 'recipient', preserveValues: ['anna schmidt'] });
    expect(keptValuesFor(p, list)).toEqual([
      { pageNumber: 1, sensitivityType: 'name', text: 'Max Mustermann' },
      { pageNumber: 2, sensitivityType: 'name', text: 'Max Mustermann' },
      { pageNumber: 1, sensitivityType: 'name', text: 'Anna Schmidt' },
    ]);
  });
});

describe('pagesFor', () => {
  it('groups by page in order of first occurrence, rects in list order', () => {
    const a = sug('accepted', 'A', 2);
    const b = sug('accepted', 'B', 1);
    const c = sug('manual', null, 2);
    const pages = pagesFor([a, b, c]);
    expect(pages.map((p) => p.pageNumber)).toEqual([2, 1]);
    expect(pages[0]!.rects.map((r) => r.detectedText)).toEqual(['A', null]);
    expect(pages[0]!.rects[0]).toEqual({ x: a.bboxX, y: 2, width: 3, height: 4, sensitivityType: 'name', detectedText: 'A' });
  });
});

describe('residualKey', () => {
  it.each([
    ['  (Max   Mustermann).  ', 'max mustermann'],
    ['"max.mustermann@example.com",', 'max.mustermann@example.com'],
    ['DE89 3704 0044', 'de89 3704 0044'],
    ['«Müller»', '«müller»'],
    ['...', ''],
  ])('%j → %j', (input, want) => {
    expect(residualKey(input)).toBe(want);
  });
});

describe('classifyExportError', () => {
  const residual = 'residual PII detected after redaction: 1 — S. 1 [email]: "a@b.de"';
  it.each([
    [residual, 'de', 'Bei der Prüfung wurden Reste gefunden. Bitte die markierten Stellen prüfen.'],
    [residual, 'fr', 'La vérification a trouvé des résidus. Veuillez contrôler les zones marquées.'],
    ['Datei schreiben: Permission denied (os error 13)', 'en', 'Access denied. Make the file or folder writable.'],
    ['open: os error 5', 'de', 'Zugriff verweigert. Datei oder Ordner schreibbar machen.'],
    ['Access is denied.', 'de', 'Zugriff verweigert. Datei oder Ordner schreibbar machen.'],
    ['read: os error 2', 'de', 'Die Ausgabedatei wurde verschoben oder gelöscht. Erneut exportieren?'],
    ['No such file or directory', 'xx', 'Die Ausgabedatei wurde verschoben oder gelöscht. Erneut exportieren?'],
    ['File NOT FOUND', 'en', 'The output file was moved or deleted. Export again?'],
  ])('%j (%s)', (text, lang, want) => {
    expect(classifyExportError(text, lang)).toEqual({ message: want, detail: text });
  });
  it('leaves other texts and partial numbers alone', () => {
    for (const text of ['os error 23', 'os error 21', 'Export fehlgeschlagen', 'os error 131'])
      expect(classifyExportError(text, 'de')).toEqual({ message: text, detail: null });
  });
  it('residual wins over the other cases', () => {
    expect(classifyExportError('residual pii: permission denied', 'de').message).toMatch(/^Bei der Prüfung/);
  });
});

describe('followUpPath', () => {
  const suffixes = Object.values(FOLLOW_UP);
  it('replaces the final .pdf in any case', () => {
    expect(followUpPath('/tmp/a.pdf/akte.PDF', FOLLOW_UP.protocol)).toBe('/tmp/a.pdf/akte_protokoll.pdf');
    expect(followUpPath('/tmp/akte.pdf', FOLLOW_UP.mapping)).toBe('/tmp/akte_mapping.txt');
  });
  it.each(['/tmp/akte', '/tmp/akte.pdf.bak', '/tmp/akte.', '/tmp/.pdf', '/tmp/akte_protokoll'])(
    'never lands on the output or on another follow-up file: %s',
    (out) => {
      const names = suffixes.map((s) => followUpPath(out, s));
      expect(new Set([out, ...names]).size).toBe(names.length + 1);
    },
  );
});
