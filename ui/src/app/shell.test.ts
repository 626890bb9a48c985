import { describe, expect, it } from 'vitest';
import { formatRemaining, progressPercent, progressText } from './progress';
import { autoScaleFactor } from './theme';
import { nextScale, scaleForKey } from './useUiScale';
import { matchRoute } from './router';

const key = (k: string, mods: Partial<Record<'ctrlKey' | 'metaKey' | 'altKey' | 'shiftKey', boolean>> = {}) => ({
  key: k,
  ctrlKey: false,
  metaKey: false,
  altKey: false,
  shiftKey: false,
  ...mods,
});

describe('work-progress texts', () => {
  it('uses the stage text when it can be filled, else the label', () => {
    const p = (stage: string, current: number | null, total: number | null, label = 'vom Back-End') => ({ stage, current, total, label });
    expect(progressText('de', p('parse', 2, 5), false)).toBe('Seite 2/5 wird gelesen');
    expect(progressText('en', p('parse', 2, 5), false)).toBe('Reading page 2/5');
    expect(progressText('de', p('parse', 2, null), false)).toBe('vom Back-End');
    expect(progressText('de', p('redact', null, null), false)).toBe('Wird geschwärzt …');
    expect(progressText('de', p('verify', null, null), false)).toBe('Wird verifiziert …');
    expect(progressText('de', p('done', 5, 5), false)).toBe('Fertig');
    expect(progressText('fr', p('detect-ner', 1, 4), false)).toBe('Modèle IA : page 1/4');
    expect(progressText('de', p('unbekannt', 1, 2), false)).toBe('vom Back-End');
    expect(progressText('de', p('parse', 2, 5), true)).toBe('Wird abgebrochen …');
  });

  it('percent and remaining time', () => {
    expect(progressPercent(2, 5)).toBe(40);
    expect(progressPercent(7, 5)).toBe(100);
    expect(progressPercent(1, 0)).toBeNull();
    expect(progressPercent(null, 5)).toBeNull();
    expect(formatRemaining(0.2)).toBe('~1s');
    expect(formatRemaining(59.4)).toBe('~59s');
    expect(formatRemaining(90)).toBe('~2min');
    expect(formatRemaining(7200)).toBe('~2h');
    expect(formatRemaining(-1)).toBe('');
    expect(formatRemaining(Infinity)).toBe('');
  });
});

describe('interface scale', () => {
  it('auto follows the unzoomed width', () => {
    expect(autoScaleFactor(1599)).toBe(1);
    expect(autoScaleFactor(1600)).toBe(1.1);
    expect(autoScaleFactor(2199)).toBe(1.1);
    expect(autoScaleFactor(2200)).toBe(1.25);
  });

  it('keyboard shortcuts cycle the options', () => {
    expect(scaleForKey(key('-', { ctrlKey: true }), 'auto')).toBe('1.3');
    expect(scaleForKey(key('+', { ctrlKey: true }), '1.3')).toBe('auto');
    expect(scaleForKey(key('=', { metaKey: true }), 'auto')).toBe('0.9');
    expect(scaleForKey(key('_', { ctrlKey: true }), '1')).toBe('0.9');
    expect(scaleForKey(key('0', { ctrlKey: true }), '1.15')).toBe('auto');
    expect(scaleForKey(key('+', { ctrlKey: true, shiftKey: true }), 'auto')).toBeNull();
    expect(scaleForKey(key('+', { ctrlKey: true, altKey: true }), 'auto')).toBeNull();
    expect(scaleForKey(key('+'), 'auto')).toBeNull();
    expect(nextScale('1.15', 1)).toBe('1.3');
  });
});

describe('routes', () => {
  it('known paths and review ids match, others do not', () => {
    expect(matchRoute('/')).toEqual({ view: '/' });
    expect(matchRoute('/review/abc%20d')).toEqual({ view: 'review', id: 'abc d' });
    expect(matchRoute('/nowhere')).toBeNull();
    expect(matchRoute('/review/')).toBeNull();
  });
});
