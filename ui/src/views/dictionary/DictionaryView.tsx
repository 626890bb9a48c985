// The dictionary page: the replacements a case's anonymised exports gave its values, with
// renaming and a CSV export, and the tab of the account's dictionary rules.
import { useEffect, useRef, useState } from 'preact/hooks';
import { useTranslation } from '../../i18n';
import { listFolders, saveTextFile, sidecarErrorMessage, type Folder } from '../../lib/commands';
import { saveFileDialog } from '../../lib/dialogs';
import { safeFileStem } from '../../lib/fileNames';
import { listCaseMapping, type CaseAlias, type CasePseudonymEntry } from '../review/panel/panelCommands';
import { typeLabel } from '../review/reviewStore';
import { setCaseLabel } from './dictionaryCommands';
import { aliasMap, BOM, buildCaseMappingCsv, originText, rowKey } from './dictionaryCsv';
import { DictionaryRulesTab } from './DictionaryRulesTab';
import './dictionary.css';

type Mapping = { entries: CasePseudonymEntry[]; aliases: CaseAlias[] };

export function DictionaryView() {
  const t = useTranslation();
  const [folders, setFolders] = useState<Folder[]>([]);
  const [caseId, setCaseId] = useState<string | null>(null);
  const [mapping, setMapping] = useState<Mapping | null>(null);
  const [editKey, setEditKey] = useState<string | null>(null);
  const [editText, setEditText] = useState('');
  const [csvSaved, setCsvSaved] = useState(false);
  const [tab, setTab] = useState<'ersetzungen' | 'regeln'>('ersetzungen');
  const [error, setError] = useState<string | null>(null);
  const input = useRef<HTMLInputElement>(null);

  useEffect(() => {
    listFolders()
      .then((f) => {
        setFolders(f);
        setCaseId(f[0]?.id ?? null);
      })
      .catch(() => setFolders([]));
  }, []);

  const loadMapping = async (id: string, live: () => boolean = () => true) => {
    try {
      const m = await listCaseMapping(id);
      if (live()) setMapping(m);
    } catch {
      if (live()) setMapping({ entries: [], aliases: [] });
    }
  };

  useEffect(() => {
    setMapping(null);
    setEditKey(null);
    if (caseId === null) return;
    let alive = true;
    void loadMapping(caseId, () => alive);
    return () => {
      alive = false;
    };
  }, [caseId]);

  useEffect(() => {
    if (editKey !== null) input.current?.focus();
  }, [editKey]);

  const saveLabel = async (entry: CasePseudonymEntry) => {
    if (caseId === null) return;
    const label = editText.trim();
    try {
      await setCaseLabel(caseId, entry.sensitivityType, entry.original, label === '' ? null : label);
      setError(null);
      await loadMapping(caseId);
      setEditKey(null);
    } catch (e) {
      setError(sidecarErrorMessage(e, t('customRegex.saveError')));
    }
  };

  const exportCsv = async () => {
    if (!mapping || mapping.entries.length === 0) return;
    const name = folders.find((f) => f.id === caseId)?.name ?? 'fall';
    try {
      const path = await saveFileDialog({ defaultPath: `woerterbuch-${safeFileStem(name)}.csv`, filters: [{ name: 'CSV', extensions: ['csv'] }] });
      if (!path) return;
      await saveTextFile(path, BOM + buildCaseMappingCsv(mapping));
      setCsvSaved(true);
    } catch (e) {
      setError(sidecarErrorMessage(e, t('customRegex.saveError')));
    }
  };

  const aliases = aliasMap(mapping?.aliases ?? []);

  return (
    <section class="vx-view vx-wb" data-testid="dictionary-view">
      <header class="vx-wb-head" data-tour="wb-header">
        <h1 class="vx-heading">
          <span aria-hidden="true">📖</span> {t('woerterbuch.title')}
        </h1>
        <div class="vx-wb-tabs" role="tablist">
          {(['ersetzungen', 'regeln'] as const).map((v) => (
            <button
              key={v}
              type="button"
              role="tab"
              aria-selected={tab === v}
              class={`vx-chip${tab === v ? ' vx-chip-on' : ''}`}
              data-testid={`wb-tab-${v}`}
              onClick={() => setTab(v)}
            >
              {t(v === 'ersetzungen' ? 'wb.tabErsetzungen' : 'wb.tabRules')}
            </button>
          ))}
        </div>
        <div class="vx-wb-headtools">
          <select
            aria-label={t('woerterbuch.fallSelect')}
            data-testid="wb-case"
            value={caseId ?? ''}
            onChange={(e) => setCaseId(e.currentTarget.value === '' ? null : e.currentTarget.value)}
          >
            {folders.length === 0 ? (
              <option value="">{t('woerterbuch.noFall')}</option>
            ) : (
              folders.map((f) => (
                <option key={f.id} value={f.id}>
                  {f.name}
                </option>
              ))
            )}
          </select>
          <button
            type="button"
            class="vx-button"
            title={t('woerterbuch.csvExport')}
            data-testid="wb-mapping-csv"
            disabled={!mapping || mapping.entries.length === 0}
            onClick={() => void exportCsv()}
          >
            {csvSaved && '✓'} CSV
          </button>
        </div>
      </header>
      <p class="vx-muted">{t('woerterbuch.localOnly')}</p>

      {tab === 'regeln' ? (
        <DictionaryRulesTab folders={folders} />
      ) : (
        <div data-testid="wb-replacements">
          {error !== null && (
            <p role="alert" class="vx-wb-error" data-testid="wb-error">
              {error}
            </p>
          )}
          {mapping && mapping.entries.length === 0 ? (
            <p class="vx-empty" data-testid="wb-empty">
              {t('woerterbuch.empty')}
            </p>
          ) : (
            <table class="vx-wb-table">
              <thead>
                <tr>
                  <th>{t('woerterbuch.colOriginal')}</th>
                  <th>{t('woerterbuch.colType')}</th>
                  <th>{t('woerterbuch.colReplacement')}</th>
                  <th>{t('woerterbuch.colRole')}</th>
                  <th>{t('woerterbuch.colOrigin')}</th>
                </tr>
              </thead>
              <tbody>
                {(mapping?.entries ?? []).map((e) => {
                  const key = rowKey(e);
                  return (
                    <tr key={key} data-testid="wb-entry">
                      <td>{e.original}</td>
                      <td>{typeLabel(e.sensitivityType)}</td>
                      <td>
                        {editKey === key ? (
                          <span class="vx-wb-edit">
                            <input
                              ref={input}
                              aria-label={t('woerterbuch.newLabel')}
                              data-testid="wb-label-input"
                              value={editText}
                              onInput={(ev) => setEditText(ev.currentTarget.value)}
                              onKeyDown={(ev) => {
                                if (ev.key === 'Enter') void saveLabel(e);
                                if (ev.key === 'Escape') setEditKey(null);
                              }}
                            />
                            <button type="button" class="vx-button" title={t('woerterbuch.save')} aria-label={t('woerterbuch.save')} data-testid="wb-label-save" onClick={() => void saveLabel(e)}>
                              ✓
                            </button>
                            <button type="button" class="vx-button" title={t('woerterbuch.cancel')} aria-label={t('woerterbuch.cancel')} onClick={() => setEditKey(null)}>
                              ×
                            </button>
                          </span>
                        ) : (
                          <>
                            <span class="vx-mono" data-testid="wb-replacement">
                              {e.customLabel ?? e.token}
                            </span>{' '}
                            <button
                              type="button"
                              class="vx-link"
                              title={t('woerterbuch.rename')}
                              aria-label={t('woerterbuch.rename')}
                              data-testid="wb-rename"
                              onClick={() => {
                                setEditKey(key);
                                setEditText(e.customLabel ?? '');
                              }}
                            >
                              ✎
                            </button>
                          </>
                        )}
                      </td>
                      <td>{e.role ?? ''}</td>
                      <td>{originText(e, aliases)}</td>
                    </tr>
                  );
                })}
              </tbody>
            </table>
          )}
        </div>
      )}
    </section>
  );
}
