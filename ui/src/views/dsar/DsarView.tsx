// The data-subject access page: one case's stored findings grouped by type and value,
// with values the user may withhold, saved as a Markdown report or as the case mapping.
import { useEffect, useState } from 'preact/hooks';
import { interpolate, useTranslation } from '../../i18n';
import { listDocuments, listFolders, loadSuggestions, saveTextFile, sidecarErrorMessage, type DocumentRecord, type Folder } from '../../lib/commands';
import { saveFileDialog } from '../../lib/dialogs';
import { casePseudonymEntries } from '../review/panel/panelCommands';
import { typeLabel } from '../review/reviewStore';
import {
  addDocument,
  buildCaseMappingText,
  buildDsarReport,
  distinctDocuments,
  safeFileStem,
  sortAggregation,
  totalOccurrences,
  withheldKey,
  type DsarAggregation,
} from './dsarReport';
import './dsar.css';

const ALL = null;

export function DsarView() {
  const t = useTranslation();
  const [folders, setFolders] = useState<Folder[]>([]);
  const [documents, setDocuments] = useState<DocumentRecord[]>([]);
  const [selected, setSelected] = useState<string | null>(ALL);
  const [firstLoad, setFirstLoad] = useState(true);
  const [aggregating, setAggregating] = useState(false);
  const [ran, setRan] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [agg, setAgg] = useState<DsarAggregation>(new Map());
  const [docCount, setDocCount] = useState(0);
  const [withheld, setWithheld] = useState<Set<string>>(new Set());

  useEffect(() => {
    let live = true;
    Promise.all([listFolders(), listDocuments(null)])
      .then(([f, d]) => {
        if (!live) return;
        setFolders(f);
        setDocuments(d);
      })
      .catch((e) => live && setError(sidecarErrorMessage(e, t('dsar.errorLoadCases'))))
      .finally(() => live && setFirstLoad(false));
    return () => {
      live = false;
    };
  }, []);

  const choose = async (folderId: string | null) => {
    setSelected(folderId);
    setAggregating(true);
    setError(null);
    setAgg(new Map());
    setWithheld(new Set());
    setRan(true);
    try {
      const docs = folderId === ALL ? documents : documents.filter((d) => d.folderId === folderId);
      setDocCount(docs.length);
      const next: DsarAggregation = new Map();
      for (const doc of docs) {
        let suggestions: unknown[];
        try {
          suggestions = await loadSuggestions(doc.id);
        } catch {
          continue;
        }
        addDocument(next, doc.name, Array.isArray(suggestions) ? suggestions : []);
      }
      setAgg(sortAggregation(next));
    } catch (e) {
      setError(sidecarErrorMessage(e, t('dsar.errorAggregation')));
    } finally {
      setAggregating(false);
    }
  };

  const toggle = (key: string) =>
    setWithheld((w) => {
      const next = new Set(w);
      if (next.has(key)) next.delete(key);
      else next.add(key);
      return next;
    });

  const folderName = selected === ALL ? null : (folders.find((f) => f.id === selected)?.name ?? null);

  const saveReport = async () => {
    const name = selected === ALL ? 'Alle Dokumente' : (folderName ?? '');
    try {
      const path = await saveFileDialog({ defaultPath: `dsar_${safeFileStem(name)}.md`, filters: [{ name: 'Markdown', extensions: ['md'] }] });
      if (!path) return;
      await saveTextFile(path, buildDsarReport(name, docCount, agg, withheld, typeLabel));
    } catch (e) {
      setError(sidecarErrorMessage(e, t('dsar.errorSaveReport')));
    }
  };

  const saveMapping = async () => {
    if (selected === ALL) return;
    const name = folderName ?? 'Fall';
    try {
      const entries = await casePseudonymEntries(selected);
      const path = await saveFileDialog({ defaultPath: `zuordnung_${safeFileStem(name)}.txt`, filters: [{ name: 'Text', extensions: ['txt'] }] });
      if (!path) return;
      await saveTextFile(path, buildCaseMappingText(name, entries));
    } catch (e) {
      setError(sidecarErrorMessage(e, t('dsar.errorSaveReport')));
    }
  };

  if (firstLoad)
    return (
      <section class="vx-view vx-dsar-loading" data-testid="dsar-view">
        <p class="vx-muted">{t('dsar.loading')}</p>
      </section>
    );

  const chip = (id: string | null, label: string, count: number) => (
    <button
      key={id ?? '*'}
      type="button"
      class={`vx-chip${selected === id ? ' vx-chip-on' : ''}`}
      aria-pressed={selected === id}
      data-testid="dsar-chip"
      onClick={() => void choose(id)}
    >
      {label} ({count})
    </button>
  );

  return (
    <section class="vx-view vx-dsar" data-testid="dsar-view">
      <header class="vx-view-head">
        <div>
          <h1 class="vx-heading">{t('dsar.title')}</h1>
          <p class="vx-muted">{t('dsar.subtitle')}</p>
        </div>
        <div class="vx-dsar-actions">
          {agg.size > 0 && (
            <button type="button" class="vx-button vx-button-primary" data-testid="dsar-export" onClick={() => void saveReport()}>
              {t('dsar.export')}
            </button>
          )}
          {selected !== ALL && (
            <button type="button" class="vx-button" data-testid="dsar-export-mapping" onClick={() => void saveMapping()}>
              {t('dsar.exportCaseMapping')}
            </button>
          )}
        </div>
      </header>

      {error !== null && (
        <p class="vx-dsar-error" role="alert" data-testid="dsar-error">
          {error}
        </p>
      )}

      <section class="vx-dsar-card">
        <h2>{t('dsar.selectCase')}</h2>
        <p class="vx-muted">{t('dsar.caseHint')}</p>
        <div class="vx-dsar-chips">
          {chip(ALL, t('dsar.allDocs'), documents.length)}
          {folders.length === 0 ? (
            <span class="vx-muted">{t('dsar.noFolders')}</span>
          ) : (
            folders.map((f) => chip(f.id, f.name, documents.filter((d) => d.folderId === f.id).length))
          )}
        </div>
      </section>

      {aggregating ? (
        <p class="vx-muted" data-testid="dsar-aggregating">
          {t('dsar.aggregating')}
        </p>
      ) : agg.size > 0 ? (
        <>
          <p class="vx-dsar-summary" data-testid="dsar-summary">
            {interpolate(t('dsar.summary'), { docs: docCount, occ: totalOccurrences(agg) })}
          </p>
          {[...agg.entries()].map(([type, values], i) => (
            <section
              key={type}
              class="vx-dsar-card vx-dsar-type"
              data-testid="dsar-type"
              data-type={type}
              style={{ animationDelay: `${Math.min(i, 6) * 40}ms` }}
            >
              <h2>
                {typeLabel(type)} ({values.length})
              </h2>
              <ul class="vx-dsar-values">
                {values.map((v) => {
                  const key = withheldKey(type, v.value);
                  const off = withheld.has(key);
                  return (
                    <li key={key} class={off ? 'vx-dsar-withheld' : ''} data-testid="dsar-value">
                      <input
                        type="checkbox"
                        checked={!off}
                        title={t('dsar.balancingTitle')}
                        aria-label={t('dsar.balancingTitle')}
                        onChange={() => toggle(key)}
                      />
                      <span class="vx-dsar-text">{v.value}</span>
                      <span class="vx-dsar-count">
                        {v.occurrences.length}× · {distinctDocuments(v)} {t('dsar.docsShort')}
                      </span>
                    </li>
                  );
                })}
              </ul>
            </section>
          ))}
        </>
      ) : (
        ran && (
          <p class="vx-empty" data-testid="dsar-empty">
            {t('dsar.emptyHint')}
          </p>
        )
      )}
    </section>
  );
}
