import { describe, expect, it } from 'vitest';
import { baseName } from './reviewFiles';

describe('proposed file names', () => {
  it.each([
    ['Akte.PDF', 'Akte'],
    ['Akte.pdf', 'Akte'],
    ['Akte.Pdf.pdf', 'Akte.Pdf'],
    ['Akte.pdfx', 'Akte.pdfx'],
    ['Scan', 'Scan'],
  ])('%s → %s', (name, base) => {
    expect(baseName(name)).toBe(base);
  });
});
