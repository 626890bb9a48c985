// "Immer so behandeln …": turns a value into a dictionary rule for the firm or one case.
import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import { useTranslation } from '../../../i18n';
import { listFolders, readSidecarError, type Folder } from '../../../lib/commands';
import { unquotedMessage, upsertWoerterbuchEntry } from './panelCommands';
import type { RuleAction } from './decide';

export interface RuleDialogProps {
  value: string;
  type: string;
  caseId: string | null;
  initialAction?: RuleAction;
  onClose(): void;
}

export function canSaveRule(term: string, scope: 'kanzlei' | 'fall', caseId: string | null, action: RuleAction, label: string) {
  if (term.trim().length < 2) return false;
  if (scope === 'fall' && !caseId) return false;
  if (action === 'pseudonym' && label.trim() === '') return false;
  return true;
}

export function RuleDialog({ value, type, caseId, initialAction = 'immer', onClose }: RuleDialogProps) {
  const t = useTranslation();
  const [term, setTerm] = useState(value);
  const [action, setAction] = useState<RuleAction>(initialAction);
  const [label, setLabel] = useState('');
  const [scope, setScope] = useState<'kanzlei' | 'fall'>(caseId ? 'fall' : 'kanzlei');
  const [folders, setFolders] = useState<Folder[]>([]);
  const [chosen, setChosen] = useState<string | null>(caseId);
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const cancelRef = useRef<HTMLButtonElement>(null);

  useLayoutEffect(() => {
    cancelRef.current?.focus();
    let alive = true;
    listFolders().then(
      (list) => {
        if (!alive) return;
        setFolders(list ?? []);
        setChosen((c) => c ?? list?.[0]?.id ?? null);
      },
      () => {},
    );
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') onClose();
    };
    window.addEventListener('keydown', onKey);
    return () => {
      alive = false;
      window.removeEventListener('keydown', onKey);
    };
  }, []);

  const chooseScope = (next: 'kanzlei' | 'fall') => {
    setScope(next);
    if (next === 'fall' && !chosen) setChosen(folders[0]?.id ?? null);
  };

  const save = async () => {
    setSaving(true);
    setError(null);
    try {
      await upsertWoerterbuchEntry({
        id: null,
        wbScope: scope,
        refId: scope === 'fall' ? chosen : null,
        action,
        begriff: term,
        sensitivityType: type,
        label: action === 'pseudonym' ? label.trim() : null,
        role: null,
        note: null,
      });
      onClose();
    } catch (e) {
      setError(unquotedMessage(readSidecarError(e).message));
    } finally {
      setSaving(false);
    }
  };

  const actions: [RuleAction, 'wb.actionImmer' | 'wb.actionNie' | 'wb.actionPseudonym'][] = [
    ['immer', 'wb.actionImmer'],
    ['nie', 'wb.actionNie'],
    ['pseudonym', 'wb.actionPseudonym'],
  ];
  const ok = canSaveRule(term, scope, chosen, action, label) && !saving;

  return (
    <div class="vx-modal-backdrop" onClick={(e) => e.target === e.currentTarget && onClose()}>
      <div class="vx-modal vx-sp-dialog" role="dialog" aria-modal="true" aria-labelledby="vx-rule-title" data-testid="rule-dialog">
        <h2 id="vx-rule-title">{t('wb.learnTitle')}</h2>
        <label class="vx-sp-field">
          <span>{t('wb.term')}</span>
          <input class="vx-input" data-testid="rule-term" value={term} onInput={(e) => setTerm(e.currentTarget.value)} />
        </label>
        <fieldset class="vx-sp-field">
          <legend>{t('wb.action')}</legend>
          {actions.map(([a, key]) => (
            <label key={a}>
              <input type="radio" name="vx-rule-action" data-testid={`rule-action-${a}`} checked={action === a} onChange={() => setAction(a)} /> {t(key)}
            </label>
          ))}
        </fieldset>
        {action === 'pseudonym' && (
          <label class="vx-sp-field">
            <span>{t('wb.actionPseudonym')}</span>
            <input class="vx-input" data-testid="rule-label" placeholder={t('wb.label')} value={label} onInput={(e) => setLabel(e.currentTarget.value)} />
          </label>
        )}
        <fieldset class="vx-sp-field">
          <legend>{t('wb.scope')}</legend>
          <label>
            <input type="radio" name="vx-rule-scope" data-testid="rule-scope-kanzlei" checked={scope === 'kanzlei'} onChange={() => chooseScope('kanzlei')} />{' '}
            {t('wb.scopeKanzlei')}
          </label>
          <label>
            <input type="radio" name="vx-rule-scope" data-testid="rule-scope-fall" checked={scope === 'fall'} onChange={() => chooseScope('fall')} />{' '}
            {t('wb.scopeFall')}
          </label>
        </fieldset>
        {scope === 'fall' && (
          <label class="vx-sp-field">
            <span>{t('wb.fall')}</span>
            {folders.length === 0 ? (
              <span class="vx-muted" data-testid="rule-no-case">
                {t('wb.fallMissing')}
              </span>
            ) : (
              <select class="vx-input" data-testid="rule-case" value={chosen ?? ''} onChange={(e) => setChosen(e.currentTarget.value || null)}>
                {folders.map((f) => (
                  <option key={f.id} value={f.id}>
                    {f.name}
                  </option>
                ))}
              </select>
            )}
          </label>
        )}
        {error !== null && (
          <p class="vx-sp-error" role="alert" data-testid="rule-error">
            {error}
          </p>
        )}
        <div class="vx-sp-dialog-actions">
          <button class="vx-button" ref={cancelRef} data-testid="rule-cancel" onClick={onClose}>
            {t('woerterbuch.cancel')}
          </button>
          <button class="vx-button vx-button-primary" data-testid="rule-save" disabled={!ok} onClick={() => void save()}>
            {t('wb.save')}
          </button>
        </div>
      </div>
    </div>
  );
}
