// Texts of the work-progress overlay.
import { interpolate, placeholdersOf, translate } from '../i18n';

export function progressPercent(current: number | null, total: number | null): number | null {
  if (current === null || total === null || total === 0) return null;
  return Math.min(100, Math.round((current / total) * 100));
}

export function formatRemaining(seconds: number): string {
  if (!Number.isFinite(seconds) || seconds < 0) return '';
  if (seconds < 60) return `~${Math.max(1, Math.round(seconds))}s`;
  if (seconds < 3600) return `~${Math.round(seconds / 60)}min`;
  return `~${Math.round(seconds / 3600)}h`;
}

export function progressText(
  lang: string,
  p: { stage: string; current: number | null; total: number | null; label: string },
  cancelling: boolean,
): string {
  if (cancelling) return translate(lang, 'work.cancelling');
  if (p.stage === 'redact' && p.current === null && p.total === null) return translate(lang, 'work.stage.redact-idle');
  const key = `work.stage.${p.stage}`;
  const text = translate(lang, key);
  if (text !== key) {
    const values: Record<string, number> = {};
    if (p.current !== null) values.current = p.current;
    if (p.total !== null) values.total = p.total;
    const filled = interpolate(text, values);
    if (placeholdersOf(filled).length === 0) return filled;
  }
  return p.label;
}
