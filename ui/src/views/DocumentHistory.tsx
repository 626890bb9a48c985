import { useTranslation } from '../i18n';
import type { AuditEntry } from '../lib/commands';
import { saveTextFile } from '../lib/commands';
import { saveFileDialog } from '../lib/dialogs';
import { auditActionLabel, auditDetailText, auditReportFileName, auditReportText, formatAuditTime } from '../lib/audit';
import { useLanguageStore } from '../i18n';

export function DocumentHistory({ rows, loading, docName }: { rows: AuditEntry[] | null; loading: boolean; docName: string }) {
  const t = useTranslation();
  const lang = useLanguageStore((s) => s.lang);
  if (loading && !rows) return <div class="vx-muted">{t('library.loadingHistory')}</div>;
  const list = rows ?? [];
  const saveReport = async () => {
    try {
      const path = await saveFileDialog({
        defaultPath: auditReportFileName(docName),
        filters: [{ name: 'Text', extensions: ['txt'] }],
      });
      if (path) await saveTextFile(path, auditReportText(docName, list));
    } catch {
      // Cancelling and failures are silent here.
    }
  };
  return (
    <div class="vx-history">
      <div class="vx-history-head">
        <span>
          {t('library.historyTitle')} · {list.length} {list.length === 1 ? t('library.historyEventOne') : t('library.historyEventMany')}
        </span>
        <button class="vx-button" title={t('library.downloadReportTitle')} disabled={list.length === 0} onClick={() => void saveReport()}>
          {t('library.reportButton')}
        </button>
      </div>
      {list.length === 0 ? (
        <div class="vx-muted">{t('library.noEvents')}</div>
      ) : (
        <table class="vx-history-table">
          <thead>
            <tr>
              <th>{t('library.col.time')}</th>
              <th>{t('library.col.action')}</th>
              <th>{t('library.col.detail')}</th>
            </tr>
          </thead>
          <tbody>
            {list.map((r) => (
              <tr key={r.id}>
                <td>{formatAuditTime(r.createdAt, lang)}</td>
                <td>{auditActionLabel(r.action, lang)}</td>
                <td>{auditDetailText(r.action, r.detail, lang)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </div>
  );
}
