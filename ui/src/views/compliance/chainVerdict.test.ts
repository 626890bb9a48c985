import { expect, it } from 'vitest';
import { chainVerdictText, type AuditChainReport } from './chainVerdict';

it('words the chain verdict', () => {
  const cases: [AuditChainReport, string][] = [
    [{ valid: true, checked: 12 }, 'SHA-256-Kette gültig · 12 Ereignisse'],
    [{ valid: true, checked: 0 }, 'SHA-256-Kette aktiv · noch keine neuen Ereignisse'],
    [{ valid: false, checked: 3, firstInvalidId: 41 }, 'Integritätsfehler bei Ereignis 41'],
    [{ valid: false, checked: 3, firstInvalidId: null }, 'Integritätsfehler bei Ereignis —'],
  ];
  for (const [report, want] of cases) expect(chainVerdictText(report)).toBe(want);
  expect(chainVerdictText({ valid: true, checked: 12 }, 'en')).toBe('SHA-256 chain valid · 12 events');
  expect(chainVerdictText({ valid: false, checked: 3, firstInvalidId: 41 }, 'fr')).toBe('Erreur d’intégrité à l’événement 41');
});
