import { describe, expect, it } from 'vitest';
import { parseReleaseNotes, RELEASES, RELEASE_NOTES, renderInlineMarks } from './releaseNotes';

describe('parseReleaseNotes', () => {
  it('reads headings with either dash, sections, bullets and paragraphs', () => {
    const text = [
      '# Changelog',
      'intro',
      '## 1.2.3 — 2026-01-02',
      '- early bullet',
      '### Neu',
      'one line',
      'two line',
      '- a bullet',
      '',
      'after gap',
      '## 1.0 — not a release',
      '- still 1.2.3',
      '##   1.2.2 - 2026-01-01',
      '### Leer',
    ].join('\r\n');
    expect(parseReleaseNotes(text)).toEqual([
      {
        version: '1.2.3',
        date: '2026-01-02',
        sections: [
          { title: '', paragraphs: [], bullets: ['early bullet'] },
          { title: 'Neu', paragraphs: ['one line two line', 'after gap ## 1.0 — not a release'], bullets: ['a bullet', 'still 1.2.3'] },
        ],
      },
      { version: '1.2.2', date: '2026-01-01', sections: [{ title: 'Leer', paragraphs: [], bullets: [] }] },
    ]);
  });

  it('the compiled notes run from 0.8.27 back to 0.4.16 with CRLF line ends', () => {
    expect(RELEASE_NOTES.split('\r\n')[0]).toBe('# Changelog — Tarnwerk Studio (Desktop)');
    expect(RELEASE_NOTES.replace(/\r\n/g, '')).not.toContain('\n');
    expect(RELEASES[0]!.version).toBe('0.8.27');
    expect(RELEASES[0]!.date).toBe('2026-11-07');
    expect(RELEASES.at(-1)!.version).toBe('0.4.16');
    expect(RELEASES[0]!.sections.map((s) => s.title).slice(-3)).toEqual([
      'English — 0.8.27 highlights',
      'Français — points clés de la 0.8.27',
      'Español — lo destacado de la 0.8.27',
    ]);
  });
});

describe('renderInlineMarks', () => {
  it.each([
    ['plain', [{ kind: 'plain', text: 'plain' }]],
    ['a **b** `c` d', [{ kind: 'plain', text: 'a ' }, { kind: 'bold', text: 'b' }, { kind: 'plain', text: ' ' }, { kind: 'code', text: 'c' }, { kind: 'plain', text: ' d' }]],
    ['**open only', [{ kind: 'plain', text: '**open only' }]],
    ['**x** and **y**', [{ kind: 'bold', text: 'x' }, { kind: 'plain', text: ' and ' }, { kind: 'bold', text: 'y' }]],
  ])('%j', (text, pieces) => {
    expect(renderInlineMarks(text)).toEqual(pieces);
  });
});
