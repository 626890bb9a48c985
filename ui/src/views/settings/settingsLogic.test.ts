import { describe, expect, it } from 'vitest';
import { SETTING_DEFAULTS } from '../../lib/settings';
import {
  CUSTOM_PROFILE_TYPES,
  addTemplate,
  effectiveValue,
  hotfolderActivationFailed,
  hotfolderProblem,
  hotfolderStatusLine,
  makeTemplate,
  newTemplateId,
  parsePort,
  parseRetention,
  parseTemplates,
  profileDraft,
  readHotfolderStatus,
  templateSnapshot,
  templateUpdates,
  toggleType,
  updateHotfolder,
} from './settingsLogic';

describe('effective values', () => {
  it('take the draft over the saved value, also a falsy draft value', () => {
    const saved = { ...SETTING_DEFAULTS, minConfidence: 50, nerEnabled: true };
    expect(effectiveValue(saved, {}, 'minConfidence')).toBe(50);
    expect(effectiveValue(saved, { minConfidence: 0 }, 'minConfidence')).toBe(0);
    expect(effectiveValue(saved, { nerEnabled: false }, 'nerEnabled')).toBe(false);
  });
});

describe('profile choice', () => {
  it('custom over an empty list ticks all 18 types; otherwise only the profile is drafted', () => {
    expect(profileDraft('custom', [])).toEqual({ detectionProfile: 'custom', enabledTypes: [...CUSTOM_PROFILE_TYPES] });
    expect(CUSTOM_PROFILE_TYPES).toHaveLength(18);
    expect(profileDraft('custom', ['iban'])).toEqual({ detectionProfile: 'custom' });
    expect(profileDraft('bdsg', [])).toEqual({ detectionProfile: 'bdsg' });
  });

  it('ticking appends, unticking removes, ticking twice keeps one entry', () => {
    expect(toggleType(['name'], 'iban', true)).toEqual(['name', 'iban']);
    expect(toggleType(['name', 'iban'], 'iban', true)).toEqual(['name', 'iban']);
    expect(toggleType(['name', 'iban'], 'name', false)).toEqual(['iban']);
  });
});

describe('number fields', () => {
  it.each([
    ['', 47190],
    ['0', 47190],
    ['abc', 47190],
    ['12ab', 47190],
    ['-5', 47190],
    ['8080', 8080],
    [' 65535 ', 65535],
    ['65536', null],
    ['99999999', null],
  ])('port %j drafts %j', (text, port) => expect(parsePort(text)).toBe(port));

  it.each([
    ['30', 30],
    ['-4', 0],
    ['abc', 0],
    ['', 0],
    ['7.9', 7],
  ])('retention %j becomes %j', (text, days) => expect(parseRetention(text)).toBe(days));
});

describe('templates', () => {
  it('reading drops malformed entries and unreadable JSON', () => {
    const good = { id: 'a', name: 'Akte', createdAt: 1, snapshot: {} };
    const text = JSON.stringify([good, { id: 1, name: 'x', createdAt: 1, snapshot: {} }, { id: 'b', name: 'y', createdAt: '1', snapshot: {} }, { id: 'c', name: 'z', createdAt: 1, snapshot: null }, { id: 'd', name: 'w', createdAt: 1, snapshot: [] }, 7]);
    expect(parseTemplates(text)).toEqual([good]);
    expect(parseTemplates('{kaputt')).toEqual([]);
    expect(parseTemplates('{}')).toEqual([]);
    expect(parseTemplates(null)).toEqual([]);
  });

  it('a 100-character name is stored with its first 80 after trimming', () => {
    const name = `  ${'x'.repeat(79)}${'y'.repeat(21)}  `;
    expect(makeTemplate(name, {}, 'id', 5).name).toBe(`${'x'.repeat(79)}y`);
  });

  it('the snapshot holds the eight keys with their effective values, and applying follows its order', () => {
    const saved = { ...SETTING_DEFAULTS, minConfidence: 50, watermarkText: 'VERTRAULICH' };
    const snap = templateSnapshot(saved, { minConfidence: 70, retentionDays: 0 });
    expect(Object.keys(snap)).toEqual([
      'detectionProfile',
      'enabledTypes',
      'nerVariant',
      'minConfidence',
      'defaultExportMode',
      'watermarkEnabled',
      'watermarkText',
      'retentionDays',
    ]);
    expect(snap.minConfidence).toBe(70);
    expect(snap.retentionDays).toBe(0);
    const tpl = makeTemplate('A', { ...snap, unknownKey: 1 }, 'id', 1);
    expect(templateUpdates(tpl).map(([k]) => k)).toEqual(Object.keys(snap));
  });

  it('the list stays newest first and an entry with the same id is replaced', () => {
    const a = makeTemplate('A', {}, 'a', 1);
    const b = makeTemplate('B', {}, 'b', 3);
    const a2 = makeTemplate('A2', {}, 'a', 5);
    expect(addTemplate([b, a], a2).map((t) => t.name)).toEqual(['A2', 'B']);
    expect(addTemplate([a], b).map((t) => t.id)).toEqual(['b', 'a']);
  });

  it('ids are UUIDs, or the tpl_ form without a UUID source', () => {
    expect(newTemplateId()).toMatch(/^[0-9a-f-]{36}$/);
    const saved = crypto.randomUUID;
    try {
      (crypto as { randomUUID?: unknown }).randomUUID = undefined;
      expect(newTemplateId(36 ** 3)).toMatch(/^tpl_1000_[0-9a-z]{6}$/);
    } finally {
      (crypto as { randomUUID?: unknown }).randomUUID = saved;
    }
  });
});

describe('hot folders', () => {
  it('the status line counts enabled folders; an enabled folder without a watcher is a failed activation', () => {
    const running = readHotfolderStatus({ running: true, folders: [{ enabled: true }, { enabled: false }, { enabled: true }] })!;
    expect(hotfolderStatusLine(running)).toBe('● Läuft — 2 Ordner aktiv');
    expect(hotfolderStatusLine(running, 'fr')).toBe('● En cours — 2 dossiers actifs');
    expect(hotfolderActivationFailed(running)).toBe(false);
    const stopped = readHotfolderStatus({ running: false, folders: [{ enabled: true }] })!;
    expect(hotfolderStatusLine(stopped)).toBe('○ Pausiert — kein Benutzer angemeldet oder kein Ordner aktiv');
    expect(hotfolderActivationFailed(stopped)).toBe(true);
    expect(hotfolderActivationFailed(readHotfolderStatus({ running: false, folders: [{ enabled: false }] })!)).toBe(false);
    expect(readHotfolderStatus('noch nicht verfügbar')).toBeNull();
  });

  it('a folder the back end does not watch shows in the line and under its entry', () => {
    const s = readHotfolderStatus({
      running: true,
      folders: [
        { id: 'a', enabled: true, watched: true, problem: null },
        { id: 'b', enabled: true, watched: false, problem: 'Ordner nicht gefunden: /scans' },
        { id: 'c', enabled: false, watched: false, problem: null },
      ],
    })!;
    expect(hotfolderStatusLine(s)).toBe('▲ Läuft — 1 von 2 Ordnern überwacht');
    expect(hotfolderProblem(s, 'a')).toBeNull();
    expect(hotfolderProblem(s, 'b')).toBe('Ordner nicht gefunden: /scans');
    expect(hotfolderProblem(s, 'c')).toBeNull();
    expect(hotfolderProblem(null, 'b')).toBeNull();
  });

  it('a change merges into its entry and keeps unknown fields', () => {
    const list = [
      { id: 'a', path: '/x', enabled: true, modus: 'review' as const, profileId: 'p1' },
      { id: 'b', path: '/y', enabled: true, modus: 'review' as const },
    ];
    expect(updateHotfolder(list, 'a', { modus: 'auto' })).toEqual([
      { id: 'a', path: '/x', enabled: true, modus: 'auto', profileId: 'p1' },
      list[1],
    ]);
  });
});
