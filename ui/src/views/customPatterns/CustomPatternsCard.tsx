// The account's own patterns and word lists that detection applies besides its built-in
// patterns: listing, switching, deleting, adding, importing word lists, the pattern
// assistant and the tester. A self-contained card; the settings view places it.
import { useEffect, useRef, useState } from 'preact/hooks';
import { useTranslation, type TextKey } from '../../i18n';
import { deleteCustomRegex, listCustomRegex, sidecarErrorMessage, upsertCustomRegex, upsertDictionary } from '../../lib/commands';
import { typeLabel } from '../review/reviewStore';
import {
  countMatches,
  DICTIONARY_KINDS,
  DICTIONARY_MAX_BYTES,
  DICTIONARY_MAX_ENTRIES,
  parseDictionaryText,
  PATTERN_TYPES,
  suggestPattern,
  type DictionaryKind,
} from './customPatterns';
import './customPatterns.css';

export interface CustomRegexRow {
  id: string;
  name: string;
  pattern: string;
  kind: 'regex' | 'dictionary' | string;
  sensitivityType: string;
  confidence: number;
  enabled: boolean;
  entries?: string[];
}

const KIND_KEYS: Record<DictionaryKind, TextKey> = {
  names: 'customRegex.dictionaryNames',
  parties: 'customRegex.dictionaryParties',
  employees: 'customRegex.dictionaryEmployees',
  customers: 'customRegex.dictionaryCustomers',
};

const newId = () => crypto.randomUUID();

export function CustomPatternsCard() {
  const t = useTranslation();
  const [rows, setRows] = useState<CustomRegexRow[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [name, setName] = useState('');
  const [pattern, setPattern] = useState('');
  const [type, setType] = useState('other');
  const [example, setExample] = useState('');
  const [note, setNote] = useState('');
  const [sample, setSample] = useState('');
  const [kind, setKind] = useState<DictionaryKind>('names');
  const [pasted, setPasted] = useState('');
  const fileInput = useRef<HTMLInputElement>(null);

  const reload = async () => {
    try {
      setRows((await listCustomRegex()) as CustomRegexRow[]);
    } catch (e) {
      setError(sidecarErrorMessage(e, t('customRegex.loadError')));
    }
  };
  useEffect(() => void reload(), []);

  const add = async () => {
    if (name.trim() === '' || pattern.trim() === '') return;
    setError(null);
    try {
      await upsertCustomRegex({ id: newId(), name: name.trim(), pattern: pattern.trim(), sensitivityType: type, confidence: 0.9, enabled: true });
      setName('');
      setPattern('');
      setType('other');
      await reload();
    } catch (e) {
      setError(sidecarErrorMessage(e, t('customRegex.saveErrorInvalid')));
    }
  };

  const toggle = async (row: CustomRegexRow) => {
    try {
      if (row.kind === 'dictionary')
        await upsertDictionary({
          id: row.id,
          name: row.name,
          sensitivityType: row.sensitivityType,
          confidence: row.confidence,
          entries: row.entries ?? [],
          enabled: !row.enabled,
        });
      else
        await upsertCustomRegex({
          id: row.id,
          name: row.name,
          pattern: row.pattern,
          sensitivityType: row.sensitivityType,
          confidence: row.confidence,
          enabled: !row.enabled,
        });
      await reload();
    } catch (e) {
      setError(sidecarErrorMessage(e, t('customRegex.saveError')));
    }
  };

  const remove = async (id: string) => {
    try {
      await deleteCustomRegex(id);
    } catch {
      // A failed delete leaves the row, which the reload shows.
    }
    await reload();
  };

  const importText = async (text: string, label: string) => {
    const parsed = parseDictionaryText(text, DICTIONARY_MAX_ENTRIES);
    if (parsed.entries.length === 0) {
      setError(t('customRegex.dictionaryInvalid'));
      return;
    }
    const k = DICTIONARY_KINDS[kind];
    try {
      await upsertDictionary({ id: newId(), name: `${k.prefix} · ${label}`, sensitivityType: k.type, confidence: 0.95, entries: parsed.entries });
      setError(null);
      setPasted('');
      await reload();
    } catch (e) {
      setError(sidecarErrorMessage(e, t('customRegex.saveError')));
    }
  };

  const onFile = async (input: HTMLInputElement) => {
    const file = input.files?.[0];
    input.value = '';
    if (!file) return;
    if (file.size > DICTIONARY_MAX_BYTES) {
      setError(t('customRegex.dictionaryTooLarge'));
      return;
    }
    await importText(new TextDecoder('utf-8').decode(await file.arrayBuffer()), file.name);
  };

  const propose = () => {
    const s = suggestPattern(example);
    if (s.pattern !== '') setPattern(s.pattern);
    setNote(s.note);
  };

  const trimmedPattern = pattern.trim();
  let tester: string | null = null;
  if (trimmedPattern !== '' && sample !== '') {
    const n = countMatches(trimmedPattern, sample);
    tester = n === null ? t('customRegex.testerInvalid') : n === 0 ? t('customRegex.testerNone') : `${n} ${t('customRegex.testerMatches')}`;
  }

  return (
    <section class="vx-cr" data-testid="custom-patterns">
      <h2 class="vx-cr-title">{t('customRegex.title')}</h2>
      {error !== null && (
        <p class="vx-cr-error" role="alert" data-testid="cr-error">
          {error}
        </p>
      )}

      {rows.length === 0 ? (
        <p class="vx-muted" data-testid="cr-empty">
          {t('customRegex.empty')}
        </p>
      ) : (
        <ul class="vx-cr-rows">
          {rows.map((r) => (
            <li key={r.id} data-testid="cr-row" data-kind={r.kind}>
              <input
                type="checkbox"
                checked={r.enabled}
                title={t(r.enabled ? 'customRegex.disable' : 'customRegex.enable')}
                aria-label={t(r.enabled ? 'customRegex.disable' : 'customRegex.enable')}
                onChange={() => void toggle(r)}
              />
              <span class="vx-cr-name">{r.name}</span>
              {r.kind === 'dictionary' ? (
                <span class="vx-muted" data-testid="cr-count">
                  {(r.entries ?? []).length} {t('customRegex.dictionaryEntries')}
                </span>
              ) : (
                <code class="vx-cr-pattern">{r.pattern}</code>
              )}
              <span class="vx-cr-type">{typeLabel(r.sensitivityType)}</span>
              <button type="button" class="vx-button" title={t('customRegex.delete')} aria-label={t('customRegex.delete')} onClick={() => void remove(r.id)}>
                ×
              </button>
            </li>
          ))}
        </ul>
      )}

      <div class="vx-cr-box" data-testid="cr-dictionary">
        <h3>{t('customRegex.dictionaryTitle')}</h3>
        <div class="vx-cr-line">
          <label>
            {t('customRegex.dictionaryType')}{' '}
            <select data-testid="cr-kind" value={kind} onChange={(e) => setKind(e.currentTarget.value as DictionaryKind)}>
              {(Object.keys(KIND_KEYS) as DictionaryKind[]).map((k) => (
                <option key={k} value={k}>
                  {t(KIND_KEYS[k])}
                </option>
              ))}
            </select>
          </label>
          <button type="button" class="vx-button" onClick={() => fileInput.current?.click()}>
            {t('customRegex.dictionaryImport')}
          </button>
          <input
            ref={fileInput}
            type="file"
            hidden
            data-testid="cr-file"
            accept=".csv,.txt,text/csv,text/plain"
            onChange={(e) => void onFile(e.currentTarget)}
          />
        </div>
        <div class="vx-cr-line">
          <textarea
            rows={2}
            data-testid="cr-paste"
            placeholder={t('customRegex.dictionaryPastePlaceholder')}
            value={pasted}
            onInput={(e) => setPasted(e.currentTarget.value)}
          />
          <button
            type="button"
            class="vx-button"
            data-testid="cr-paste-import"
            disabled={pasted.trim() === ''}
            onClick={() => void importText(pasted, t('customRegex.dictionaryPasteLabel'))}
          >
            {t('customRegex.dictionaryPasteImport')}
          </button>
        </div>
        <p class="vx-muted">{t('customRegex.dictionaryHelp')}</p>
      </div>

      <div class="vx-cr-box" data-testid="cr-assistant">
        <h3>{t('customRegex.assistant')}</h3>
        <p class="vx-muted">{t('customRegex.assistantHint')}</p>
        <div class="vx-cr-line">
          <input data-testid="cr-example" placeholder={t('customRegex.assistantPlaceholder')} value={example} onInput={(e) => setExample(e.currentTarget.value)} />
          <button type="button" class="vx-button" data-testid="cr-suggest" onClick={propose}>
            {t('customRegex.assistantGenerate')}
          </button>
        </div>
        {note !== '' && (
          <p class="vx-cr-note" data-testid="cr-note">
            {note}
          </p>
        )}
        <div class="vx-cr-line">
          <input data-testid="cr-sample" placeholder={t('customRegex.testerPlaceholder')} value={sample} onInput={(e) => setSample(e.currentTarget.value)} />
          {tester !== null && (
            <span class="vx-cr-tester" data-testid="cr-tester">
              {tester}
            </span>
          )}
        </div>
      </div>

      <div class="vx-cr-line vx-cr-new">
        <label>
          {t('customRegex.fieldName')}
          <input data-testid="cr-name" placeholder={t('customRegex.fieldNamePlaceholder')} value={name} onInput={(e) => setName(e.currentTarget.value)} />
        </label>
        <label>
          {t('customRegex.fieldRegex')}
          <input data-testid="cr-pattern" class="vx-mono" placeholder="KdNr[-.]?\d{6}" value={pattern} onInput={(e) => setPattern(e.currentTarget.value)} />
        </label>
        <label>
          {t('customRegex.fieldType')}
          <select data-testid="cr-type" value={type} onChange={(e) => setType(e.currentTarget.value)}>
            {PATTERN_TYPES.map((ty) => (
              <option key={ty} value={ty}>
                {typeLabel(ty)}
              </option>
            ))}
          </select>
        </label>
        <button
          type="button"
          class="vx-button vx-button-primary"
          data-testid="cr-add"
          disabled={name.trim() === '' || pattern.trim() === ''}
          onClick={() => void add()}
        >
          {t('customRegex.add')}
        </button>
      </div>
      <p class="vx-muted">{t('customRegex.regexHelp')}</p>
    </section>
  );
}
