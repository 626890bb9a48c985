import { describe, expect, it } from 'vitest';
import { translate } from '../../i18n';
import { matchingSections } from './guideSections';

const t = (k: string) => translate('de', k);

describe('guide search', () => {
  it.each([
    ['', ['workflow', 'engines', 'shortcuts', 'export', 'types', 'models', 'review', 'security']],
    ['  IBAN ', ['engines', 'types']],
    // "Ctrl+E" is only a shown key, never searched.
    ['ctrl+e', []],
    ['NÄCHSTE SEITE', ['shortcuts']],
    ['lokal', ['export', 'models']],
    ['haftung', ['security']],
    ['Passwort', ['review']],
  ])('%j', (query, ids) => {
    expect([...matchingSections(query, t, 'de-DE')]).toEqual(ids);
  });
});
