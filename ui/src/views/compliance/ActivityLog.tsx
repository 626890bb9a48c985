import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { useLanguageStore, useTranslation } from '../../i18n';
import { auditActionLabel, auditDetailText, formatAuditTime } from '../../lib/audit';
import { listAudit, listDocuments, sidecarErrorMessage, verifyAuditChain, type AuditEntry } from '../../lib/commands';
import { chainVerdictText, type AuditChainReport } from './chainVerdict';

function RefreshIcon({ spinning }: { spinning: boolean }) {
  return (
    <svg class={spinning ? 'vx-spin' : undefined} width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" aria-hidden="true">
      <path d="M21 12a9 9 0 1 1-2.64-6.36" />
      <path d="M21 3v6h-6" />
    </svg>
  );
}

export function ActivityLog() {
  const t = useTranslation();
  const lang = useLanguageStore((s) => s.lang);
  const [entries, setEntries] = useState<AuditEntry[]>([]);
  const [names, setNames] = useState<Map<string, string>>(new Map());
  const [report, setReport] = useState<AuditChainReport | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const mounted = useRef(true);
  useEffect(
    () => () => {
      mounted.current = false;
    },
    [],
  );

  const load = useCallback(async () => {
    setLoading(true);
    try {
      const [rows, docs, chain] = await Promise.all([listAudit(null), listDocuments(null), verifyAuditChain()]);
      if (!mounted.current) return;
      setEntries(rows);
      setNames(new Map(docs.map((d) => [d.id, d.name])));
      setReport(chain as AuditChainReport);
      setError(null);
    } catch (e) {
      if (mounted.current) setError(sidecarErrorMessage(e, t('globalAudit.loadError')));
    } finally {
      if (mounted.current) setLoading(false);
    }
  }, [t]);

  useEffect(() => {
    void load();
  }, []);

  let body;
  if (error !== null) body = <p class="vx-compliance-error" data-testid="activity-error">{error}</p>;
  else if (loading && entries.length === 0) body = <p class="vx-muted">{t('globalAudit.loading')}</p>;
  else if (entries.length === 0) body = <p class="vx-muted" data-testid="activity-empty">{t('globalAudit.empty')}</p>;
  else
    body = (
      <ol class="vx-compliance-list">
        {entries.map((e) => {
          const name = e.documentId ? names.get(e.documentId) : undefined;
          const detail = auditDetailText(e.action, e.detail, lang);
          return (
            <li key={e.id} data-testid="activity-row">
              <span class="vx-muted">{formatAuditTime(e.createdAt, lang)}</span>
              <span>{auditActionLabel(e.action, lang)}</span>
              <span>{name !== undefined ? `${name} · ${detail}` : detail}</span>
            </li>
          );
        })}
      </ol>
    );

  return (
    <section class="vx-compliance-card" data-testid="activity-log">
      <div class="vx-compliance-head">
        <h2>{t('globalAudit.title')}</h2>
        <button
          class="vx-icon-button"
          title={t('globalAudit.refreshTitle')}
          aria-label={t('globalAudit.refreshAriaLabel')}
          disabled={loading}
          onClick={() => void load()}
          data-testid="activity-refresh"
        >
          <RefreshIcon spinning={loading} />
        </button>
      </div>
      {report && (
        <p class={report.valid ? 'vx-compliance-ok' : 'vx-compliance-error'} data-testid="activity-verdict">
          {chainVerdictText(report, lang)}
        </p>
      )}
      {body}
    </section>
  );
}
