// The export panel in the review header: variant, mode, style and options, the guard
// against open suggestions, the run, and its result with the ways onward.
import { useTourStore } from '../../../app/tour';
import { useEffect, useRef, useState } from 'preact/hooks';
import { detectGhostscript } from '../../../lib/commands';
import { countText, interpolate, translate, useCountText, useLanguageStore, useTranslation, type CountedKey, type TextKey } from '../../../i18n';
import { ConfirmDialog } from '../ConfirmDialog';
import { panelText } from './panelTexts';
import { useSettingsStore } from '../../../lib/settings';
import { useReviewStore } from '../reviewStore';
import { classifyExportError, isResidualError, openPending, partitionForExport, policyReady, splitValueList, type ExportPolicy, type PageValue } from './exportLogic';
import { acceptResiduals, residualMarksFor, runExport, saveMappingAs, type ExportChoices, type RedactResult } from './exportFlow';
import { openOrReveal, reveal } from './openOrReveal';
import './export.css';

type RunState =
  | { kind: 'idle' }
  | { kind: 'running' }
  | { kind: 'done'; result: RedactResult; mappingPath: string | null }
  | { kind: 'error'; message: string };

type PolicyMode = ExportPolicy['mode'];

interface Pending {
  ids: string[];
  firstId: string;
  firstPage: number;
}

const STYLES: [string, TextKey][] = [
  ['black', 'export.styleBlack'],
  ['white', 'export.styleWhite'],
  ['blur', 'export.styleBlur'],
  ['pixelate', 'export.stylePixelate'],
];

function policyOf(mode: PolicyMode, valuesText: string): ExportPolicy {
  if (mode === 'recipient') return { mode, preserveValues: splitValueList(valuesText) };
  if (mode === 'inverse_dsar') return { mode, requesterValues: splitValueList(valuesText) };
  return { mode: 'standard' };
}

function fileName(path: string): string {
  const parts = path.split(/[/\\]/);
  return parts[parts.length - 1] ?? path;
}

export function ExportPanel({ onGoToPage }: { onGoToPage(page: number): void }) {
  const doc = useReviewStore((s) => s.document);
  const suggestions = useReviewStore((s) => s.suggestions);
  const parseResult = useReviewStore((s) => s.parseResult);
  const simple = useSettingsStore((s) => s.settings.uiMode === 'simple');
  const exportModeSetting = useSettingsStore((s) => s.settings.defaultExportMode);
  const lang = useLanguageStore((s) => s.lang);
  const t = useTranslation();
  const tn = useCountText();

  const [run, setRun] = useState<RunState>({ kind: 'idle' });
  const [anonymize, setAnonymize] = useState(exportModeSetting === 'anonymize');
  const [style, setStyle] = useState('black');
  const [resiscan, setResiscan] = useState(false);
  const [pdfa, setPdfa] = useState(false);
  const [certificate, setCertificate] = useState(true);
  const [vvt, setVvt] = useState(true);
  const [protocol, setProtocol] = useState(true);
  const [policyMode, setPolicyMode] = useState<PolicyMode>('standard');
  const [recipientName, setRecipientName] = useState('');
  const [valuesText, setValuesText] = useState('');
  const [ghostscript, setGhostscript] = useState<string | null>(null);
  const [pending, setPending] = useState<Pending | null>(null);
  const [optionsOpen, setOptionsOpen] = useState(false);
  const [compareOpen, setCompareOpen] = useState(false);
  const [kiOpen, setKiOpen] = useState(false);
  const [openNote, setOpenNote] = useState<string | null>(null);
  // Residuals the last rescue found no open place for.
  const [unplaced, setUnplaced] = useState<PageValue[]>([]);

  useEffect(() => setAnonymize(exportModeSetting === 'anonymize'), [exportModeSetting]);
  // A result belongs to the document it was made from.
  useEffect(() => {
    setRun({ kind: 'idle' });
    setPending(null);
    setCompareOpen(false);
    setUnplaced([]);
  }, [doc?.id]);

  // Looked up once; null or a failed search counts as not found.
  useEffect(() => {
    let alive = true;
    detectGhostscript(null)
      .then((r) => {
        const path = (r as { path?: unknown } | null)?.path;
        if (alive) setGhostscript(typeof path === 'string' && path !== '' ? path : null);
      })
      .catch(() => alive && setGhostscript(null));
    return () => {
      alive = false;
    };
  }, []);

  const policy = policyOf(policyMode, valuesText);
  const ready = policyReady(policy, recipientName);
  const partition = partitionForExport(suggestions, policy);
  const pendingList = openPending(partition);
  const count = partition.redactions.length;
  const running = run.kind === 'running';
  const canStart = !!doc && !running && ready && (count > 0 || pendingList.length > 0);
  const ocrPages = (parseResult as { ocrPages?: unknown[] } | null)?.ocrPages ?? [];

  const choices = (): ExportChoices => ({
    anonymize,
    style,
    resiscan,
    pdfa,
    certificate,
    vvt,
    protocol,
    policy,
    recipientName,
    ghostscript,
  });

  const execute = async () => {
    const c = choices();
    const review = useReviewStore.getState();
    const part = partitionForExport(review.suggestions, c.policy);
    if (!review.document || runRef.current || part.redactions.length === 0 || !policyReady(c.policy, c.recipientName)) return;
    runRef.current = true;
    setRun({ kind: 'running' });
    setOpenNote(null);
    try {
      const outcome = await runExport(c);
      setRun(outcome === null ? { kind: 'idle' } : outcome);
      if (outcome?.kind === 'done') useTourStore.getState().completeAction('export');
    } finally {
      runRef.current = false;
    }
  };

  const start = () => {
    if (!canStart) return;
    if (pendingList.length > 0) {
      const first = pendingList[0]!;
      setPending({ ids: pendingList.map((s) => s.id), firstId: first.id, firstPage: first.pageNumber });
      return;
    }
    void execute();
  };

  // The keyboard handler sees the latest render's start.
  const runRef = useRef(false);
  const startRef = useRef(start);
  startRef.current = start;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && !e.altKey && (e.key === 'e' || e.key === 'E')) {
        e.preventDefault();
        startRef.current();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const confirmAll = () => {
    if (!pending) return;
    useReviewStore.getState().batchStatus(pending.ids, 'accepted');
    setPending(null);
    void execute();
  };
  const backToReview = () => {
    if (!pending) return;
    useReviewStore.getState().setFocused(pending.firstId);
    onGoToPage(pending.firstPage);
    setPending(null);
  };

  const setMode = (anon: boolean) => {
    setAnonymize(anon);
    void useSettingsStore.getState().update('defaultExportMode', anon ? 'anonymize' : 'blackout');
  };

  // Marks every residual on its page and turns to the first one.
  const showResiduals = (result: RedactResult) => {
    const marks = residualMarksFor(result.residualTexts, useReviewStore.getState().parseResult);
    useReviewStore.getState().setResidualMarks(marks);
    const first = marks[0]?.pageNumber ?? result.residualPages[0];
    if (first !== undefined) onGoToPage(first);
  };

  const recover = (result: RedactResult) => {
    useReviewStore.getState().setResidualMarks([]);
    const rescue = acceptResiduals(result.residualTexts);
    setUnplaced(rescue.unplaced);
    if (rescue.again) void execute();
  };

  // Draw mode on the residual's page, for a place the rescue could not find.
  const markByHand = (page: number) => {
    onGoToPage(page);
    useReviewStore.getState().requestDraw(page);
  };

  const open = async (path: string, how: 'open' | 'reveal') => {
    const r = how === 'open' ? await openOrReveal(path) : await reveal(path);
    if (!r.ok) setOpenNote(t('export.openFailed'));
    else if (how === 'open' && r.how === 'revealed') setOpenNote(t('export.openFallback'));
    else setOpenNote(null);
  };

  const saveMapping = async (result: RedactResult) => {
    try {
      await saveMappingAs(result, doc?.originalName);
    } catch (e) {
      const message = typeof e === 'object' && e && 'message' in e ? String((e as { message: unknown }).message) : typeof e === 'string' ? e : '';
      setRun({ kind: 'error', message: message !== '' ? message : t('export.mappingSaveError') });
    }
  };

  const exportLabel = t(simple ? (anonymize ? 'export.ctaAnonymizeSimple' : 'export.ctaBlackoutSimple') : 'export.button');

  return (
    <div class="vx-export" data-testid="export-panel">
      <button
        class="vx-button vx-button-primary"
        data-testid="export-button"
        data-tour="tour-export"
        aria-label={t('export.ariaLabel')}
        title={count === 0 ? t('export.titleNone') : tn('export.titleCount', count)}
        disabled={!canStart}
        onClick={start}
      >
        {exportLabel} ({count})
      </button>

      {simple ? (
        <div
          role="radiogroup"
          aria-label={t('export.modeGroup')}
          class="vx-export-modes"
          onKeyDown={(e) => {
            if (running) return;
            if (['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown'].includes(e.key)) {
              e.preventDefault();
              setMode(!anonymize);
            }
          }}
        >
          {[false, true].map((anon) => (
            <button
              key={String(anon)}
              role="radio"
              aria-checked={anonymize === anon}
              tabIndex={anonymize === anon ? 0 : -1}
              class={`vx-button${anonymize === anon ? ' vx-active' : ''}`}
              disabled={running}
              onClick={() => setMode(anon)}
            >
              {t(anon ? 'export.modeAnonymizeSimple' : 'export.modeBlackoutSimple')}
            </button>
          ))}
        </div>
      ) : (
        <label
          class="vx-export-check"
          title={panelText(lang, 'anonymizeTitle')}
        >
          <input type="checkbox" data-testid="export-anonymize" checked={anonymize} disabled={running} onChange={(e) => setMode(e.currentTarget.checked)} />
          {t('anleitung.export.anonymize.label')}
        </label>
      )}

      {anonymize && ocrPages.length > 0 && (
        <span class="vx-export-note vx-export-scan-note" data-testid="export-scan-note">
          ⚠ {t('export.anonymizeOcrHint')}
        </span>
      )}
      {anonymize && (
        <button
          class="vx-button"
          data-testid="export-ki"
          title={t('export.assistantHint')}
          disabled={running || !doc}
          onClick={() => setKiOpen(true)}
        >
          {t('export.assistantTitle')}
        </button>
      )}

      {!anonymize && (
        <label class="vx-export-style">
          {t('export.style')}{' '}
          <select value={style} disabled={running} data-testid="export-style" onChange={(e) => setStyle(e.currentTarget.value)}>
            {STYLES.map(([v, l]) => (
              <option key={v} value={v}>
                {t(l)}
              </option>
            ))}
          </select>
        </label>
      )}

      <div class="vx-export-options-anchor">
        <button class="vx-button" data-testid="export-options" disabled={running} onClick={() => setOptionsOpen(!optionsOpen)}>
          {t('export.options')}{policyMode !== 'standard' && <span class="vx-export-dot"> ●</span>}
        </button>
        {optionsOpen && (
          <div class="vx-export-popover" data-testid="export-options-popover">
            <label title={t('export.resiscanTooltip')}>
              <input type="checkbox" checked={resiscan} disabled={running} onChange={(e) => setResiscan(e.currentTarget.checked)} /> TR-RESISCAN
            </label>
            {ghostscript !== null && (
              <label title={t('export.pdfaTooltip')}>
                <input type="checkbox" checked={pdfa} disabled={running} onChange={(e) => setPdfa(e.currentTarget.checked)} /> PDF/A
              </label>
            )}
            <label title={t('export.avvTooltip')}>
              <input type="checkbox" checked={certificate} disabled={running} onChange={(e) => setCertificate(e.currentTarget.checked)} />{' '}
              {t('export.avvLabel')}
            </label>
            <label title={t('export.vvtTooltip')}>
              <input type="checkbox" checked={vvt} disabled={running} onChange={(e) => setVvt(e.currentTarget.checked)} /> {t('export.vvtLabel')}
            </label>
            <label title={t('export.protocolTooltip')}>
              <input type="checkbox" checked={protocol} disabled={running} onChange={(e) => setProtocol(e.currentTarget.checked)} />{' '}
              {t('export.protocolLabel')}
            </label>
            <hr />
            <label>
              {t('export.policy')}{' '}
              <select
                value={policyMode}
                disabled={running}
                data-testid="export-variant"
                onChange={(e) => setPolicyMode(e.currentTarget.value as PolicyMode)}
              >
                <option value="standard">{t('export.policyStandard')}</option>
                <option value="recipient">{t('export.policyRecipient')}</option>
                <option value="inverse_dsar">{t('export.policyDsar')}</option>
              </select>
            </label>
            {policyMode === 'recipient' && (
              <label>
                {t('export.recipient')}{' '}
                <input
                  type="text"
                  maxLength={80}
                  value={recipientName}
                  disabled={running}
                  data-testid="export-recipient"
                  onInput={(e) => setRecipientName(e.currentTarget.value.slice(0, 80))}
                />
              </label>
            )}
            {policyMode !== 'standard' && (
              <label title={t('export.policyValuesHint')}>
                {t(policyMode === 'recipient' ? 'export.visibleValues' : 'export.requesterValues')}{' '}
                <textarea value={valuesText} disabled={running} data-testid="export-values" onInput={(e) => setValuesText(e.currentTarget.value)} />
              </label>
            )}
          </div>
        )}
      </div>

      <ResultView
        run={run}
        lang={lang}
        openNote={openNote}
        onCompare={() => setCompareOpen(true)}
        onOpen={(p) => void open(p, 'open')}
        onReveal={(p) => void open(p, 'reveal')}
        onGoToPage={onGoToPage}
        onShowResiduals={showResiduals}
        onRecover={recover}
        unplaced={unplaced}
        onMarkByHand={markByHand}
        onSaveMapping={(r) => void saveMapping(r)}
        onClose={() => setRun({ kind: 'idle' })}
      />

      {pending && (
        <ConfirmDialog
          testId="export-pending"
          cancelTestId="export-pending-back"
          confirmTestId="export-pending-confirm"
          title={t('export.pendingTitle')}
          body={tn('export.pendingBody', pending.ids.length)}
          warning={t('export.pendingWarning')}
          confirmLabel={t('export.pendingConfirm')}
          cancelLabel={t('export.pendingCancel')}
          onConfirm={confirmAll}
          onCancel={backToReview}
        />
      )}
      {compareOpen && doc && run.kind === 'done' && (
        <LazyCompare beforePath={doc.sourcePath} afterPath={run.result.outPath} onClose={() => setCompareOpen(false)} />
      )}
      {kiOpen && doc && <KiQuestions documentId={doc.id} documentName={doc.originalName} onClose={() => setKiOpen(false)} />}
    </div>
  );
}

interface ResultProps {
  run: RunState;
  lang: string;
  openNote: string | null;
  onCompare(): void;
  onOpen(path: string): void;
  onReveal(path: string): void;
  onGoToPage(page: number): void;
  onShowResiduals(result: RedactResult): void;
  onRecover(result: RedactResult): void;
  unplaced: PageValue[];
  onMarkByHand(page: number): void;
  onSaveMapping(result: RedactResult): void;
  onClose(): void;
}

function CloseResult({ onClose }: { onClose(): void }) {
  const t = useTranslation();
  return (
    <button class="vx-link vx-export-result-close" data-testid="export-result-close" title={t('review.closeTitle')} aria-label={t('review.closeTitle')} onClick={onClose}>
      ×
    </button>
  );
}

function ResultView(p: ResultProps) {
  const { run } = p;
  const t = (key: TextKey) => translate(p.lang, key);
  const tn = (key: CountedKey, n: number) => countText(p.lang, key, n);
  const pageShort = panelText(p.lang, 'pageShort');
  if (run.kind === 'error') {
    const c = classifyExportError(run.message, p.lang);
    return (
      <div class="vx-export-result" role="alert" data-testid="export-error">
        <CloseResult onClose={p.onClose} />
        <span aria-hidden="true">⚠</span> {c.message}
        {c.detail !== null && !isResidualError(c.detail) && <div class="vx-export-detail">{c.detail}</div>}
      </div>
    );
  }
  if (run.kind !== 'done') return null;
  const r = run.result;
  const verificationError = r.verification.error ? classifyExportError(r.verification.error, p.lang) : null;
  return (
    <div class="vx-export-result" data-testid="export-result" data-usable={r.outputUsable ? 'true' : 'false'}>
      <CloseResult onClose={p.onClose} />
      {r.outputUsable ? (
        <>
          <span data-testid="export-verified">✓ {t('export.verified')}</span>
          {r.outPath !== '' && (
            <>
              <button class="vx-link" data-testid="export-compare" onClick={p.onCompare}>
                {t('compare.button')}
              </button>
              <button class="vx-link" data-testid="export-open" onClick={() => p.onOpen(r.outPath)}>
                {t('export.openResult')}
              </button>
              <button class="vx-link" data-testid="export-reveal" onClick={() => p.onReveal(r.outPath)}>
                {t('export.revealInFolder')}
              </button>
            </>
          )}
          {p.openNote !== null && (
            <span class="vx-export-note" data-testid="export-open-note">
              {p.openNote}
            </span>
          )}
        </>
      ) : (
        <>
          <span role="alert" data-testid="export-removed">
            {t('export.outputRemoved')}
          </span>
          {r.residualPages.length > 0 && (
            <button class="vx-link" data-testid="export-residual-pages" onClick={() => p.onShowResiduals(r)}>
              {t('export.remainingCheck')} → {pageShort} {r.residualPages.join(', ')}
            </button>
          )}
          {r.residualTexts.length > 0 && (
            <button
              class="vx-button"
              data-testid="export-recover"
              title={r.residualTexts.map((x) => `${pageShort} ${x.pageNumber} ${x.text}`).join(', ')}
              onClick={() => p.onRecover(r)}
            >
              {tn('export.recoverButton', r.remainingPii)}
            </button>
          )}
          {p.unplaced.map((u, i) => (
            <span key={i} class="vx-export-note" data-testid="export-unplaced" data-page={u.pageNumber}>
              {interpolate(t('export.unplacedLine'), { page: u.pageNumber, text: u.text })}{' '}
              <button class="vx-link" data-testid="export-mark-by-hand" onClick={() => p.onMarkByHand(u.pageNumber)}>
                {t('export.markByHand')}
              </button>
            </span>
          ))}
        </>
      )}
      <span class="vx-export-counts" data-testid="export-counts">
        {r.totalRedactions} {tn('export.redactionsLabel', r.totalRedactions)} · {t('export.pagesLabel')}: {r.pagesAffected}
      </span>
      {run.mappingPath !== null && (
        <span data-testid="export-mapping-written">✓ {t('export.mappingSaved')}:{fileName(run.mappingPath)}</span>
      )}
      {r.outputUsable && r.anonymizeMapping.length > 0 && (
        <button class="vx-button" title={t('export.mappingTitle')} onClick={() => p.onSaveMapping(r)}>
          {t('export.mapping')} ({r.anonymizeMapping.length})
        </button>
      )}
      {r.outputUsable && r.keptValues.length > 0 && (
        <span title={r.keptValues.map((v) => `${pageShort} ${v.pageNumber}: ${v.text}`).join('\n')}>
          ⚠ {r.keptValues.length} {t('export.keptLine')}
        </span>
      )}
      {r.remainingPii > 0 && (
        <span title={t('export.remainingTitle')}>
          · ⚠ {r.remainingPii} {t('export.remainingCheck')}
        </span>
      )}
      {r.verification.textLayerOnly && <span title={t('export.textLayerOnlyTitle')}>· {t('export.textLayerOnly')}</span>}
      {verificationError && (
        <span data-testid="export-verification-error">
          · {verificationError.message}
          {verificationError.detail !== null && !isResidualError(verificationError.detail) && (
            <div class="vx-export-detail">{verificationError.detail}</div>
          )}
        </span>
      )}
    </div>
  );
}

type CompareProps = { beforePath: string; afterPath: string; onClose(): void };

// The compare dialog is loaded on first use.
function LazyCompare(props: CompareProps) {
  const [Dialog, setDialog] = useState<((p: CompareProps) => preact.JSX.Element) | null>(null);
  useEffect(() => {
    let alive = true;
    void import('./CompareDialog').then((m) => alive && setDialog(() => m.CompareDialog));
    return () => {
      alive = false;
    };
  }, []);
  if (!Dialog)
    return (
      <div class="vx-modal-backdrop" onClick={props.onClose}>
        <div class="vx-export-spinner" role="status" aria-label="…" />
      </div>
    );
  return <Dialog {...props} />;
}

type KiProps = { documentId: string; documentName: string; onClose(): void };

// The "KI-Fragen" dialog is loaded on first use.
function KiQuestions(props: KiProps) {
  const [Dialog, setDialog] = useState<((p: KiProps) => preact.JSX.Element) | null>(null);
  useEffect(() => {
    let alive = true;
    void import('../KiQuestionsDialog').then((m) => alive && setDialog(() => m.KiQuestionsDialog));
    return () => {
      alive = false;
    };
  }, []);
  return Dialog ? <Dialog {...props} /> : null;
}
