// The whole account's chain verdict as the store reports it, and its line in the log.
export interface AuditChainReport {
  valid: boolean;
  checked: number;
  chainedScopes?: number;
  firstInvalidId?: number | string | null;
  headHash?: string | null;
}

export function chainVerdictText(report: AuditChainReport): string {
  if (!report.valid) return `Integritätsfehler bei Ereignis ${report.firstInvalidId ?? '—'}`;
  return report.checked > 0
    ? `SHA-256-Kette gültig · ${report.checked} Ereignisse`
    : 'SHA-256-Kette aktiv · noch keine neuen Ereignisse';
}
