// The whole account's chain verdict as the store reports it, and its line in the log.
export interface AuditChainReport {
  valid: boolean;
  checked: number;
  chainedScopes?: number;
  firstInvalidId?: number | string | null;
  headHash?: string | null;
}

const VERDICT = {
  de: {
    broken: 'Integritätsfehler bei Ereignis {id}',
    valid: 'SHA-256-Kette gültig · {n} Ereignisse',
    empty: 'SHA-256-Kette aktiv · noch keine neuen Ereignisse',
  },
  en: {
    broken: 'Integrity error at event {id}',
    valid: 'SHA-256 chain valid · {n} events',
    empty: 'SHA-256 chain active · no new events yet',
  },
  fr: {
    broken: 'Erreur d’intégrité à l’événement {id}',
    valid: 'Chaîne SHA-256 valide · {n} événements',
    empty: 'Chaîne SHA-256 active · aucun nouvel événement',
  },
} as const;

export function chainVerdictText(report: AuditChainReport, lang = 'de'): string {
  const texts = VERDICT[lang as keyof typeof VERDICT] ?? VERDICT.de;
  if (!report.valid) return texts.broken.replace('{id}', String(report.firstInvalidId ?? '—'));
  return report.checked > 0 ? texts.valid.replace('{n}', String(report.checked)) : texts.empty;
}
