// Short texts of audit events: action labels, detail summaries, time stamps and the
// plain-text report of one document.
import { countText, translate, useLanguageStore, LOCALES, isLang, type Lang } from '../i18n';
import type { AuditEntry } from './commands';

const GERMAN_ACTION_LABELS: Record<string, string> = {
  open: 'Geöffnet',
  detect: 'Erkannt',
  export: 'Exportiert',
  delete: 'Gelöscht',
  review: 'Geprüft',
  auto_review: 'Automatik zur Prüfung weitergeleitet',
  auto_export: 'Automatisch exportiert',
};

const currentLang = (): Lang => useLanguageStore.getState().lang;

export function auditActionLabel(action: string, lang: Lang = currentLang()): string {
  const key = `audit.action.${action}`;
  const text = translate(lang, key);
  if (text !== key) return text;
  return GERMAN_ACTION_LABELS[action] ?? action;
}

const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const str = (v: unknown) => (typeof v === 'string' ? v : '');

export function auditDetailText(action: string, detail: string | null | undefined, lang: Lang = currentLang()): string {
  if (detail === null || detail === undefined || detail === '') return '—';
  let d: unknown;
  try {
    d = JSON.parse(detail);
  } catch {
    return detail;
  }
  if (typeof d !== 'object' || d === null || Array.isArray(d)) return detail;
  const o = d as Record<string, unknown>;
  const t = (key: string) => translate(lang, key);
  switch (action) {
    case 'detect': {
      const parts = [`${num(o.total)} ${t('audit.suggestions')}`];
      const ner = str(o.ner);
      if (ner.toLowerCase() === 'none') parts.push(t('review.nerNoneLabel'));
      else if (ner !== '') parts.push(ner.toUpperCase());
      return parts.join(' · ');
    }
    case 'export':
    case 'auto_export': {
      const parts = [`${num(o.redactions)} ${countText(lang, 'audit.redactions', num(o.redactions))}`];
      parts.push(o.mode === 'anonymize' ? t('audit.modeAnonymize') : t('audit.modeRedact'));
      if (o.verified === true) parts.push(t('audit.verified'));
      else if (o.verified === false) parts.push(t('audit.verifyFailed'));
      if (num(o.remaining) > 0) parts.push(`${num(o.remaining)} ${countText(lang, 'audit.remainingCheck', num(o.remaining))}`);
      return parts.join(' · ');
    }
    case 'auto_review': {
      const reason = str(o.reason);
      if (reason === '') return detail;
      const key = `audit.autoReview.${reason}`;
      const text = translate(lang, key);
      return text === key ? reason : text;
    }
    case 'delete': {
      const name = str(o.name);
      if (name === '') return t('audit.docRemoved');
      const events = num(o.events);
      return events > 0 ? `${name} · ${events} ${countText(lang, 'audit.events', events)}` : name;
    }
    case 'model_download':
      return o.ok === true ? '✓' : `✗ ${str(o.error)}`.trim();
    default:
      // Members of a stored record are no text for people.
      return '—';
  }
}

export function formatAuditTime(ms: number, lang: Lang = currentLang()): string {
  const locale = isLang(lang) ? LOCALES[lang] : 'de-DE';
  return new Date(ms).toLocaleString(locale, {
    day: '2-digit',
    month: '2-digit',
    year: 'numeric',
    hour: '2-digit',
    minute: '2-digit',
    second: '2-digit',
  });
}

export function auditEventLine(e: Pick<AuditEntry, 'action' | 'detail'>, lang: Lang = currentLang()): string {
  const label = auditActionLabel(e.action, lang);
  const detail = auditDetailText(e.action, e.detail, lang);
  return detail === '—' ? label : `${label} — ${detail}`;
}

export function auditReportText(docName: string, entries: AuditEntry[], now: Date = new Date()): string {
  const created = now.toLocaleString('de-DE', {
    day: '2-digit',
    month: '2-digit',
    year: 'numeric',
    hour: '2-digit',
    minute: '2-digit',
  });
  const hashed = entries.filter((e) => typeof e.eventHash === 'string' && e.eventHash !== '');
  const head = hashed.length > 0 ? (hashed[0]!.eventHash as string) : '—';
  const lines = [
    'VERTRAULICH — Tarnwerk Audit-Bericht',
    '='.repeat(40),
    '',
    `Dokument:    ${docName}`,
    `Erstellt:    ${created}`,
    `Ereignisse:  ${entries.length}`,
    `Hashkette:   ${hashed.length} Ereignis(se) · Kopf ${head}`,
    '',
    'Verlauf (neueste zuerst):',
    '-'.repeat(25),
  ];
  if (entries.length === 0) lines.push('(keine Ereignisse)');
  for (const e of entries) lines.push(`[${formatAuditTime(e.createdAt, 'de')}] ${auditEventLine(e, 'de')}`);
  lines.push('', '-'.repeat(40), 'Dieses Dokument wurde lokal verarbeitet (§203 StGB). Keine Daten haben das Gerät verlassen.');
  return lines.join('\n');
}

export function auditReportFileName(docName: string): string {
  return `audit_${docName.replace(/\.pdf$/i, '')}.txt`;
}
