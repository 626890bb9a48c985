// The rules tab of the dictionary page: adding, switching, deleting, and the CSV export
// and import of the account's dictionary rules.
import { useEffect, useState } from 'preact/hooks';
import { interpolate, quote, useLanguageStore, useTranslation, type TextKey } from '../../i18n';
import { saveTextFile, sidecarErrorMessage, type Folder } from '../../lib/commands';
import { openFileDialog, saveFileDialog } from '../../lib/dialogs';
import { readFileBytes } from '../review/pdf';
import { typeLabel } from '../review/reviewStore';
import { unquotedMessage, upsertWoerterbuchEntry } from '../review/panel/panelCommands';
import { deleteWoerterbuchEntry, listWoerterbuch, setWoerterbuchActive } from './dictionaryCommands';
import { BOM, buildRulesCsv, parseRulesCsv, type ImportPreview, type RuleAction, type RuleScope, type WoerterbuchRule } from './dictionaryCsv';

// Only types of the sensitivity vocabulary: detection and the exports know no others.
export const RULE_TYPES = ['other', 'name', 'address'] as const;

const ACTION_KEYS: Record<RuleAction, TextKey> = { immer: 'wb.actionImmer', nie: 'wb.actionNie', pseudonym: 'wb.actionPseudonym' };

const errorText = (e: unknown) => unquotedMessage(sidecarErrorMessage(e, ''));

export function DictionaryRulesTab({ folders }: { folders: Folder[] }) {
  const t = useTranslation();
  const [rules, setRules] = useState<WoerterbuchRule[] | null>(null);
  const [message, setMessage] = useState<string | null>(null);
  const [term, setTerm] = useState('');
  const [action, setAction] = useState<RuleAction>('immer');
  const [scope, setScope] = useState<RuleScope>('kanzlei');
  const [caseId, setCaseId] = useState<string | null>(folders[0]?.id ?? null);
  const [type, setType] = useState('other');
  const [preview, setPreview] = useState<ImportPreview | null>(null);

  const reload = () =>
    listWoerterbuch()
      .then(setRules)
      .catch(() => setRules([]));
  useEffect(() => void reload(), []);

  const folderName = (id: string) => folders.find((f) => f.id === id)?.name;
  const canAdd = [...term.trim()].length >= 2 && (scope === 'kanzlei' || caseId !== null);

  const add = async () => {
    if (!canAdd) return;
    setMessage(null);
    try {
      await upsertWoerterbuchEntry({
        id: null,
        wbScope: scope,
        refId: scope === 'fall' ? caseId : null,
        action,
        begriff: term,
        sensitivityType: type,
        label: null,
        role: null,
        note: null,
      });
      setTerm('');
      await reload();
    } catch (e) {
      setMessage(errorText(e));
    }
  };

  const exportCsv = async () => {
    if (!rules || rules.length === 0) return;
    try {
      const path = await saveFileDialog({ defaultPath: 'woerterbuch-regeln.csv', filters: [{ name: 'CSV', extensions: ['csv'] }] });
      if (!path) return;
      await saveTextFile(path, BOM + buildRulesCsv(rules, folderName));
    } catch (e) {
      setMessage(errorText(e));
    }
  };

  const importCsv = async () => {
    setMessage(null);
    try {
      const path = await openFileDialog({ filters: [{ name: 'CSV', extensions: ['csv'] }] });
      if (!path) return;
      const bytes = await readFileBytes(path);
      setPreview(parseRulesCsv(new TextDecoder('utf-8').decode(bytes)));
    } catch (e) {
      setMessage(sidecarErrorMessage(e, t('customRegex.loadError')));
    }
  };

  const applyImport = async () => {
    if (!preview) return;
    setMessage(null);
    const byName = new Map<string, string>();
    for (const f of folders) byName.set(f.name.toLowerCase(), f.id);
    const notes: string[] = [];
    let done = 0;
    for (const r of preview.rules) {
      let refId: string | null = null;
      if (r.scope === 'fall') {
        refId = byName.get(r.fallName.toLowerCase()) ?? null;
        if (refId === null) {
          notes.push(`${quote(useLanguageStore.getState().lang, r.fallName)}: ${t('wb.fallMissing')}`);
          continue;
        }
      }
      try {
        const saved = (await upsertWoerterbuchEntry({
          id: null,
          wbScope: r.scope,
          refId,
          action: r.action,
          begriff: r.begriff,
          sensitivityType: r.sensitivityType,
          label: r.label,
          role: null,
          note: null,
        })) as { id?: string } | null;
        if (!r.active && saved?.id) await setWoerterbuchActive(saved.id, false);
        done++;
      } catch (e) {
        notes.push(`${quote(useLanguageStore.getState().lang, r.begriff)}: ${errorText(e)}`);
      }
    }
    setMessage(notes.length > 0 ? notes.slice(0, 5).join(' · ') : interpolate(t('wb.imported'), { n: done }));
    setPreview(null);
    await reload();
  };

  return (
    <div class="vx-wb-rules" data-testid="wb-rules">
      <p class="vx-muted">{t('wb.rulesHint')}</p>
      <div class="vx-wb-form">
        <label>
          {t('wb.term')}
          <input data-testid="wb-term" placeholder="z. B. Klinikum Nordstadt" value={term} onInput={(e) => setTerm(e.currentTarget.value)} />
        </label>
        <label>
          {t('wb.action')}
          <select data-testid="wb-action" value={action} onChange={(e) => setAction(e.currentTarget.value as RuleAction)}>
            {(Object.keys(ACTION_KEYS) as RuleAction[]).map((a) => (
              <option key={a} value={a}>
                {t(ACTION_KEYS[a])}
              </option>
            ))}
          </select>
        </label>
        <label>
          {t('wb.scope')}
          <select
            data-testid="wb-scope"
            value={scope}
            onChange={(e) => {
              const next = e.currentTarget.value as RuleScope;
              setScope(next);
              if (next === 'fall' && caseId === null) setCaseId(folders[0]?.id ?? null);
            }}
          >
            <option value="kanzlei">{t('wb.scopeKanzlei')}</option>
            <option value="fall">{t('wb.scopeFall')}</option>
          </select>
        </label>
        {scope === 'fall' && (
          <label>
            {t('wb.fall')}
            <select data-testid="wb-rule-case" value={caseId ?? ''} onChange={(e) => setCaseId(e.currentTarget.value || null)}>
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
          </label>
        )}
        <label>
          {t('wb.typ')}
          <select data-testid="wb-type" value={type} onChange={(e) => setType(e.currentTarget.value)}>
            {RULE_TYPES.map((ty) => (
              <option key={ty} value={ty}>
                {t(`type.${ty}` as TextKey)}
              </option>
            ))}
          </select>
        </label>
        <button type="button" class="vx-button vx-button-primary" data-testid="wb-add" disabled={!canAdd} onClick={() => void add()}>
          {t('wb.add')}
        </button>
        <span class="vx-wb-tools">
          <button type="button" class="vx-button" title={t('wb.exportHint')} data-testid="wb-rules-csv" disabled={!rules || rules.length === 0} onClick={() => void exportCsv()}>
            {' CSV'}
          </button>
          <button type="button" class="vx-button" title={t('wb.importHint')} data-testid="wb-import" onClick={() => void importCsv()}>
            {t('wb.import')}
          </button>
        </span>
      </div>
      {message !== null && (
        <p class="vx-wb-message" role="status" data-testid="wb-message">
          {message}
        </p>
      )}

      {preview && (
        <div class="vx-wb-preview" data-testid="wb-preview">
          <p>{interpolate(t('wb.importPreview'), { n: preview.rules.length })}</p>
          {preview.errors.length > 0 && (
            <ul class="vx-wb-errors">
              {preview.errors.slice(0, 5).map((e) => (
                <li key={e} data-testid="wb-preview-error">
                  {e}
                </li>
              ))}
            </ul>
          )}
          <ul>
            {preview.rules.slice(0, 20).map((r, i) => (
              <li key={i}>
                {r.begriff} — {r.action} ({r.scope === 'fall' ? r.fallName : t('wb.scopeKanzlei')})
              </li>
            ))}
          </ul>
          <div class="vx-modal-actions">
            <button type="button" class="vx-button" onClick={() => setPreview(null)}>
              {t('woerterbuch.cancel')}
            </button>
            <button type="button" class="vx-button vx-button-primary" data-testid="wb-import-do" disabled={preview.rules.length === 0} onClick={() => void applyImport()}>
              {interpolate(t('wb.importDo'), { n: preview.rules.length })}
            </button>
          </div>
        </div>
      )}

      <table class="vx-wb-table">
        <thead>
          <tr>
            <th>{t('wb.colTerm')}</th>
            <th>{t('wb.colAction')}</th>
            <th>{t('wb.colScope')}</th>
            <th>{t('wb.colTyp')}</th>
            <th>{t('wb.colOrigin')}</th>
            <th>{t('library.col.action')}</th>
          </tr>
        </thead>
        <tbody>
          {rules && rules.length === 0 ? (
            <tr>
              <td colSpan={6} class="vx-muted">
                {t('wb.emptyRules')}
              </td>
            </tr>
          ) : (
            (rules ?? []).map((r) => {
              const onOff = t(r.active ? 'wb.deactivate' : 'wb.activate');
              return (
                <tr key={r.id} class={r.active ? '' : 'vx-wb-inactive'} data-testid="wb-rule">
                  <td>{r.begriff}</td>
                  <td>{t(r.action === 'immer' ? 'wb.actionImmer' : r.action === 'nie' ? 'wb.actionNie' : 'wb.actionPseudonym')}</td>
                  <td>{r.scope === 'kanzlei' ? t('wb.scopeKanzlei') : (folderName(r.refId ?? '') ?? '?')}</td>
                  <td>{typeLabel(r.sensitivityType)}</td>
                  <td>{t(r.origin === 'gelernt' ? 'wb.originLearned' : r.origin === 'import' ? 'wb.originImport' : 'wb.originManual')}</td>
                  <td class="vx-wb-rowtools">
                    <button
                      type="button"
                      class="vx-button"
                      title={onOff}
                      aria-label={`${onOff} ${r.begriff}`}
                      onClick={() => void setWoerterbuchActive(r.id, !r.active).then(reload, () => {})}
                    >
                      {r.active ? '◉' : '○'}
                    </button>
                    <button
                      type="button"
                      class="vx-button"
                      title={t('wb.delete')}
                      aria-label={`${t('wb.delete')} ${r.begriff}`}
                      onClick={() => void deleteWoerterbuchEntry(r.id).then(reload, () => {})}
                    >
                      ×
                    </button>
                  </td>
                </tr>
              );
            })
          )}
        </tbody>
      </table>
    </div>
  );
}
