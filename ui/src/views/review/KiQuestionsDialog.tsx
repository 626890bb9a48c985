// "KI-Fragen": the document's text with every confirmed value pseudonymised, to be handed to
// an outside AI tool, and the way back: the AI's answer with the original values restored.
// Both steps run on this device through the case mapping.
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { interpolate, useTranslation } from '../../i18n';
import { readSidecarError } from '../../lib/commands';
import { invoke } from '../../lib/ipc';
import './ki.css';

export interface KiExport {
  caseId: string;
  text: string;
  replacedValues: number;
  mappingCount: number;
}

export interface RestoreResult {
  text: string;
  restored: number;
  unrestored: string[];
  ambiguous: string[];
}

export const kiExportText = (documentId: string) => invoke<KiExport>('ki_export_text', { documentId });
export const restoreText = (caseId: string, text: string) => invoke<RestoreResult>('restore_text', { caseId, text });

// A command error's message without one wrapping pair of double quotes.
export function unquotedMessage(err: unknown): string {
  let m = readSidecarError(err).message;
  if (m.startsWith('"')) m = m.slice(1);
  if (m.endsWith('"')) m = m.slice(0, -1);
  return m;
}

export function shortName(name: string): string {
  return name.length > 40 ? `${name.slice(0, 38)}…` : name;
}

function CopyButton({ text, testId }: { text: string; testId: string }) {
  const t = useTranslation();
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);
  return (
    <button
      type="button"
      class="vx-button"
      data-testid={testId}
      onClick={() => {
        navigator.clipboard?.writeText(text).then(
          () => {
            setCopied(true);
            if (timer.current) clearTimeout(timer.current);
            timer.current = setTimeout(() => setCopied(false), 1500);
          },
          () => {},
        );
      }}
    >
      {copied ? t('ki.copied') : t('ki.copy')}
    </button>
  );
}

function selectOnFocus(e: FocusEvent) {
  (e.currentTarget as HTMLTextAreaElement).select();
}

export function KiQuestionsDialog({
  documentId,
  documentName,
  onClose,
}: {
  documentId: string;
  documentName: string;
  onClose: () => void;
}) {
  const t = useTranslation();
  const [exported, setExported] = useState<KiExport | null>(null);
  const [answer, setAnswer] = useState('');
  const [restored, setRestored] = useState<RestoreResult | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const cancel = useRef<HTMLButtonElement>(null);

  // The latest close callback, so that a new one from the parent neither re-registers the
  // key listener nor moves the focus back to the cancel button.
  const close = useRef(onClose);
  close.current = onClose;
  useLayoutEffect(() => {
    cancel.current?.focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        close.current();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const generate = async () => {
    setBusy(true);
    setError(null);
    try {
      setExported(await kiExportText(documentId));
    } catch (e) {
      setError(unquotedMessage(e));
    } finally {
      setBusy(false);
    }
  };

  const restore = async () => {
    if (!exported) return;
    setBusy(true);
    setError(null);
    try {
      setRestored(await restoreText(exported.caseId, answer));
    } catch (e) {
      setError(unquotedMessage(e));
    } finally {
      setBusy(false);
    }
  };

  const canRestore = exported !== null && answer.trim() !== '' && !busy;

  return (
    <div
      class="vx-modal-backdrop"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div class="vx-modal vx-ki" role="dialog" aria-modal="true" aria-labelledby="vx-ki-title" data-testid="ki-dialog">
        <h2 id="vx-ki-title">{t('ki.title')}</h2>
        <p class="vx-muted">{t('ki.sub')}</p>

        <section class="vx-ki-step">
          <h3>01 · {t('ki.s1')}</h3>
          {exported === null ? (
            <div class="vx-ki-row">
              <button type="button" class="vx-button vx-button-primary" data-testid="ki-generate" disabled={busy} onClick={() => void generate()}>
                {busy ? '…' : t('ki.s1btn')}
              </button>
              <span class="vx-muted" title={documentName}>
                {shortName(documentName)}
              </span>
            </div>
          ) : (
            <>
              <textarea class="vx-ki-text" readOnly rows={6} value={exported.text} data-testid="ki-export-text" onFocus={selectOnFocus} />
              <div class="vx-ki-row">
                <CopyButton text={exported.text} testId="ki-copy-export" />
                <span class="vx-muted" data-testid="ki-export-info">
                  {interpolate(t('ki.s1info'), { n: exported.replacedValues, m: exported.mappingCount })}
                </span>
              </div>
            </>
          )}
        </section>

        <section class="vx-ki-step">
          <h3>02 · {t('ki.s2')}</h3>
          <textarea
            class="vx-ki-text"
            rows={5}
            data-testid="ki-answer"
            placeholder={t('ki.s2ph')}
            disabled={exported === null}
            value={answer}
            onInput={(e) => setAnswer((e.target as HTMLTextAreaElement).value)}
          />
        </section>

        <section class="vx-ki-step">
          <h3>03 · {t('ki.s3')}</h3>
          <button type="button" class="vx-button vx-button-primary" data-testid="ki-restore" disabled={!canRestore} onClick={() => void restore()}>
            {busy ? '…' : t('ki.s3btn')}
          </button>
          {restored !== null && (
            <>
              <textarea class="vx-ki-text" readOnly rows={6} value={restored.text} data-testid="ki-restored-text" onFocus={selectOnFocus} />
              <div class="vx-ki-row">
                <CopyButton text={restored.text} testId="ki-copy-restored" />
                <span class="vx-muted" data-testid="ki-restored-info">
                  {interpolate(t('ki.s3ok'), { n: restored.restored })}
                </span>
              </div>
              {(restored.unrestored.length > 0 || restored.ambiguous.length > 0) && (
                <div class="vx-banner vx-banner-warn" data-testid="ki-restore-warning">
                  <p>{t('ki.s3warnHead')}</p>
                  {restored.unrestored.length > 0 && <p>{interpolate(t('ki.s3warn'), { list: restored.unrestored.join(', ') })}</p>}
                  {restored.ambiguous.length > 0 && <p>{interpolate(t('ki.s3amb'), { list: restored.ambiguous.join(', ') })}</p>}
                </div>
              )}
            </>
          )}
        </section>

        {error !== null && (
          <p class="vx-error" role="alert" data-testid="ki-error">
            {error}
          </p>
        )}
        <p class="vx-muted vx-ki-note">{t('ki.note')}</p>
        <div class="vx-modal-actions">
          <button type="button" class="vx-button" ref={cancel} onClick={onClose}>
            {t('work.cancel')}
          </button>
        </div>
      </div>
    </div>
  );
}
