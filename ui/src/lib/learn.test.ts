import { beforeEach, describe, expect, it } from 'vitest';
import { learnPattern, useLearnStore } from './learn';
import { useSettingsStore } from './settings';

describe('learnPattern', () => {
  it.each([
    ['Dr. Muster', 'Termin bei Dr. Muster morgen', 'Termin bei DrX Muster'],
    ['Muster (GmbH)', 'Firma Muster (GmbH) zahlt', 'Firma Muster GmbH zahlt'],
    ['a+b[1]', 'x a+b[1] y', 'x aab1 y'],
  ])('%s matches itself literally and nothing looser', (value, hit, miss) => {
    const re = new RegExp(learnPattern(value), 'u');
    expect(re.exec(hit)?.[0]).toBe(value);
    expect(re.test(miss)).toBe(false);
  });

  it('keeps word boundaries around word characters', () => {
    expect(learnPattern('Max')).toBe('\\bMax\\b');
    expect(new RegExp(learnPattern('Max')).test('Maximilian')).toBe(false);
  });
});

describe('learn store', () => {
  beforeEach(() => {
    useLearnStore.setState({ counts: {}, dismissed: new Set(), pending: null });
    useSettingsStore.setState({ settings: { ...useSettingsStore.getState().settings, learnSuggestRegex: true } });
  });

  it('offers a value on its second manual redaction, whatever its case and blanks', () => {
    const s = useLearnStore.getState();
    s.track('Max Muster');
    expect(useLearnStore.getState().pending).toBeNull();
    s.track('  max muster ');
    expect(useLearnStore.getState().pending).toEqual({ value: 'max muster', norm: 'max muster' });
    expect(useLearnStore.getState().counts).toEqual({ 'max muster': 2 });
  });

  it('never offers a value again once created or put off; never switches the setting off', () => {
    const s = useLearnStore.getState();
    s.track('Erika');
    s.track('Erika');
    s.decide('later', 'Erika');
    s.track('ERIKA');
    expect(useLearnStore.getState().pending).toBeNull();
    s.track('Hans');
    s.track('Hans');
    expect(useLearnStore.getState().pending?.norm).toBe('hans');
    s.decide('never', 'Hans');
    expect(useSettingsStore.getState().settings.learnSuggestRegex).toBe(false);
    expect(useLearnStore.getState().pending).toBeNull();
    s.track('Otto');
    s.track('Otto');
    expect(useLearnStore.getState().pending).toBeNull();
  });
});
