import { describe, expect, it } from 'vitest';
import { canonicalJson, recordChecksum, sha256Hex } from './canonical';

describe('canonicalJson', () => {
  it.each([
    [{ b: 1, a: 'x' }, '{"a":"x","b":1}'],
    [{ a: undefined, b: null }, '{"b":null}'],
    [[1, undefined, 'ä'], '[1,null,"ä"]'],
    [{ z: { y: [true, false], x: 1.5 } }, '{"z":{"x":1.5,"y":[true,false]}}'],
    // UTF-16 order puts an astral character (surrogate D83D…) before U+FF01.
    [{ '\uFF01': 1, '\u{1F600}': 2, B: 3, a: 4 }, '{"B":3,"a":4,"\u{1F600}":2,"\uFF01":1}'],
    ['line\nbreak "q"', '"line\\nbreak \\"q\\""'],
    // eslint-disable-next-line no-sparse-arrays
    [[, 2], '[null,2]'],
  ])('%j', (value, text) => {
    expect(canonicalJson(value)).toBe(text);
  });

  it.each([
    [NaN, 'non-finite number'],
    [{ a: [Infinity] }, 'non-finite number'],
    [() => 1, 'unsupported value: function'],
    [{ a: 10n }, 'unsupported value: bigint'],
    [new Date(0), 'unsupported value: object'],
  ])('refuses %s', (value, message) => {
    expect(() => canonicalJson(value)).toThrow(message);
  });
});

describe('checksums', () => {
  it('does not depend on member order', async () => {
    expect(await recordChecksum({ a: 1, b: [1, 2] })).toBe(await recordChecksum({ b: [1, 2], a: 1 }));
  });
  it('hashes bytes as lower-case hex', async () => {
    expect(await sha256Hex(new TextEncoder().encode('abc'))).toBe(
      'ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad',
    );
  });
});
