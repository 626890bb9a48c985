import { describe, expect, it } from 'vitest';
import { shortName, unquotedMessage } from './KiQuestionsDialog';

describe('KI-Fragen dialog texts', () => {
  it.each([
    ['a'.repeat(40), 'a'.repeat(40)],
    ['b'.repeat(41), `${'b'.repeat(38)}…`],
  ])('cuts a long document name only past 40 characters', (name, shown) => {
    expect(shortName(name)).toBe(shown);
  });

  it.each([
    [{ code: 'unknown', message: '"Für diesen Fall gibt es noch keine Zuordnungen."' }, 'Für diesen Fall gibt es noch keine Zuordnungen.'],
    ['"say "hi""', 'say "hi"'],
    ['plain', 'plain'],
  ])('shows an error message without one pair of wrapping quotes', (err, shown) => {
    expect(unquotedMessage(err)).toBe(shown);
  });
});
