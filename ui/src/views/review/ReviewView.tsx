// The review workspace of one document: header with the document's actions, banners, the
// page editor and the resizable suggestion panel.
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { useTranslation } from '../../i18n';
import { isRepairedCopy } from '../../lib/open_file';
import { useSettingsStore } from '../../lib/settings';
import { APP_TITLE, setWindowTitle } from '../../lib/windowTitle';
import type { RedactionSnapshot } from '../../lib/compliance/snapshot';
import './review.css';
import './review-view.css';
import { navigate } from '../../app/router';
import { setToastScope } from '../../app/toasts';
import { ConfirmDialog } from './ConfirmDialog';
import { MoreMenu } from './MoreMenu';
import { PageEditor } from './PageEditor';
import { ExportPanel } from './export/ExportPanel';
import { FindBar } from './panel/FindBar';
import { SuggestionPanel } from './panel/SuggestionPanel';
import { ShortcutsHelp } from './ShortcutsHelp';
import { NerBadge, QualityBadge } from './ReviewBadges';
import { clampPanelWidth, readPanelWidth, writePanelWidth } from './quality';
import { applySnapshot, pickSnapshot, saveDataExtract, saveSnapshot } from './reviewFiles';
import { useReviewController } from './useReviewController';

function typingTarget(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  const tag = target.tagName;
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || target.isContentEditable;
}

export function ReviewView({ id, onExit }: { id: string; onExit?: () => void }) {
  const t = useTranslation();
  const c = useReviewController(id);
  const simple = useSettingsStore((s) => s.settings.uiMode === 'simple');
  const doc = c.document;
  const autoDetected = useRef<string | null>(null);
  const [panelShown, setPanelShown] = useState(true);
  const [menuOpen, setMenuOpen] = useState(false);
  const [confirmRescan, setConfirmRescan] = useState(false);
  const [pendingSnapshot, setPendingSnapshot] = useState<RedactionSnapshot | null>(null);
  const [panelWidth, setPanelWidth] = useState(readPanelWidth);
  const [helpOpen, setHelpOpen] = useState(false);
  const bodyRow = useRef<HTMLDivElement>(null);
  const leave = () => (onExit ? onExit() : navigate('/'));

  // Simple mode runs the first detection by itself, once per document.
  useEffect(() => {
    if (!simple || !doc || !c.restored || c.detecting || c.suggestions.length > 0) return;
    if (autoDetected.current === doc.id) return;
    autoDetected.current = doc.id;
    void c.runDetect();
  }, [simple, doc?.id, c.restored, c.detecting, c.suggestions.length]);

  // Toasts raised here belong to this document and close when another one is shown.
  useEffect(() => {
    setToastScope(id);
    return () => setToastScope(null);
  }, [id]);

  // Toasts keep to the page side and never cover the panel and its action row.
  useEffect(() => {
    const root = document.documentElement.style;
    root.setProperty('--vx-review-panel-w', panelShown ? `${panelWidth + 6}px` : '0px');
    return () => root.removeProperty('--vx-review-panel-w');
  }, [panelShown, panelWidth]);

  const shownName = doc && doc.id === id ? doc.originalName : null;
  useEffect(() => {
    if (shownName === null) return;
    setWindowTitle(`${shownName} — ${APP_TITLE}`);
    return () => setWindowTitle(APP_TITLE);
  }, [shownName]);

  // b toggles the panel, unless typed into a field.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'b' && e.key !== 'B') return;
      if (e.ctrlKey || e.metaKey || e.altKey || typingTarget(e.target)) return;
      e.preventDefault();
      setPanelShown((v) => !v);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const startResize = (e: PointerEvent) => {
    e.preventDefault();
    const row = bodyRow.current;
    if (!row) return;
    const body = document.body.style;
    const saved = { cursor: body.cursor, userSelect: body.userSelect };
    body.cursor = 'col-resize';
    body.userSelect = 'none';
    let width = panelWidth;
    const move = (ev: PointerEvent) => {
      width = clampPanelWidth(row.getBoundingClientRect().right - ev.clientX);
      setPanelWidth(width);
    };
    const up = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
      body.cursor = saved.cursor;
      body.userSelect = saved.userSelect;
      writePanelWidth(width);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  };

  const closeMenu = useCallback(() => setMenuOpen(false), []);
  const cancelRescan = useCallback(() => setConfirmRescan(false), []);
  const cancelSnapshot = useCallback(() => setPendingSnapshot(null), []);
  const toggleHelp = useCallback(() => setHelpOpen((v) => !v), []);

  if (c.missing || (doc && doc.id === id && !c.parseResult))
    return (
      <section class="vx-view vx-review-state" data-testid="review-view">
        <p data-testid="review-empty">{t('review.emptyState')}</p>
        <button class="vx-button" onClick={leave}>
          {t('review.back')}
        </button>
      </section>
    );
  if (!doc || doc.id !== id)
    return (
      <section class="vx-view" data-testid="review-view">
        <p class="vx-muted">{t('review.loading')}</p>
      </section>
    );
  if (c.detectError !== null)
    return (
      <section class="vx-view vx-review-state" data-testid="review-view">
        <h2 data-testid="detect-failed">{t('review.detectFailed')}</h2>
        <pre class="vx-mono" data-testid="detect-error">
          {c.detectError}
        </pre>
        <div class="vx-row">
          <button class="vx-button" onClick={leave}>
            {t('review.back')}
          </button>
          <button class="vx-button vx-button-primary" data-testid="detect-retry" onClick={c.clearDetectError}>
            {t('review.tryAgain')}
          </button>
        </div>
      </section>
    );

  const lowConfidence = (c.parseResult as { lowConfidenceOcr?: { page: number; reason: string }[] } | null)?.lowConfidenceOcr ?? [];
  const repaired = isRepairedCopy(doc.sourcePath);
  const reasons: { reason: string; pages: number[] }[] = [];
  for (const n of lowConfidence) {
    let r = reasons.find((x) => x.reason === n.reason);
    if (!r) reasons.push((r = { reason: n.reason, pages: [] }));
    r.pages.push(n.page);
  }
  const engine = c.nerInfo?.engine ?? 'none';
  const openCount = c.suggestions.filter((s) => s.status === 'suggested').length;
  const degradedCount = c.suggestions.filter((s) => s.bboxDegraded).length;

  const rescan = () => {
    if (c.suggestions.every((s) => s.source === 'manual' || s.source === 'find')) void c.runDetect({ force: true });
    else setConfirmRescan(true);
  };
  const loadSnapshot = async () => {
    const picked = await pickSnapshot();
    if (!picked) return;
    if (picked.ask) setPendingSnapshot(picked.snapshot);
    else applySnapshot(picked.snapshot);
  };

  return (
    <section class="vx-view vx-review" data-testid="review-view" data-restored={c.restored ? 'true' : 'false'}>
      <header class="vx-view-head vx-review-head">
        <div class="vx-review-head-left">
          <a class="vx-link" href="#/" title={t('review.backToLibraryTitle')} data-testid="review-library-link">
            ← {t('review.library')}
          </a>
          <h1 class="vx-heading" data-testid="review-title">
            {doc.originalName}
          </h1>
          {c.detecting && (
            <span class="vx-muted vx-spinner" role="status" data-testid="review-detecting">
              {t('review.detecting')}
            </span>
          )}
          {c.nerInfo !== null && !c.detecting && <NerBadge engine={c.nerInfo.engine} status={c.nerInfo.status} />}
          {c.suggestions.length > 0 && !c.detecting && <QualityBadge open={openCount} degraded={degradedCount} engine={engine} />}
        </div>
        <div class="vx-review-head-right">
          <button
            class="vx-button"
            data-testid="panel-toggle"
            aria-expanded={panelShown}
            title={t('review.togglePanelTitle')}
            onClick={() => setPanelShown((v) => !v)}
          >
            {panelShown ? '▾' : '▸'} {t('review.suggestionsLabel')}
          </button>
          <button
            class="vx-button vx-button-primary"
            data-testid="run-detect"
            title={t('review.redetectTitle')}
            disabled={c.detecting || !c.parseResult || !c.restored}
            onClick={rescan}
          >
            {t('review.rescan')}
          </button>
          {c.suggestions.length > 0 && (
            <div class="vx-menu-anchor">
              <button class="vx-button" data-testid="more-button" aria-haspopup="menu" aria-expanded={menuOpen} onClick={() => setMenuOpen((v) => !v)}>
                {t('review.more')}
              </button>
              {menuOpen && (
                <MoreMenu
                  onClose={closeMenu}
                  actions={{
                    extractJson: () => void saveDataExtract('json'),
                    extractCsv: () => void saveDataExtract('csv'),
                    saveSnapshot: () => void saveSnapshot(),
                    loadSnapshot: () => void loadSnapshot(),
                  }}
                />
              )}
            </div>
          )}
          <ExportPanel onGoToPage={c.setCurrentPage} />
        </div>
      </header>
      {c.restored && c.suggestions.length === 0 && !c.detecting && !c.detected && (
        <p class="vx-banner" data-testid="not-detected-banner">
          {t('review.notDetected')}{' '}
          <button class="vx-button" disabled={!c.parseResult} onClick={() => void c.runDetect()}>
            {t('review.detect')}
          </button>
        </p>
      )}
      {c.nerInfo?.engine === 'none' && !c.detecting && c.nerBanner && (
        <p class="vx-banner vx-banner-warn" data-testid="ner-banner">
          {t('review.regexBanner')} <a href="#/settings">{t('review.loadModelsLink')}</a>.{' '}
          <button class="vx-link" title={t('review.closeTitle')} onClick={c.dismissNerBanner}>
            ×
          </button>
        </p>
      )}
      {repaired && (
        <p class="vx-banner vx-banner-warn" role="note" data-testid="repaired-banner">
          {t('review.repairedBanner')}
        </p>
      )}
      {/* Pages of a repaired file lack text because content was cut off, not because they are scans. */}
      {reasons.length > 0 && c.ocrBanner && !repaired && (
        <div class="vx-banner vx-banner-warn" data-testid="ocr-banner">
          {reasons.map((r) => {
            const key = `review.lowConfidence.${r.reason}` as Parameters<typeof t>[0];
            const pages = [...r.pages].sort((a, b) => a - b).join(', ');
            return <p key={r.reason}>{t(key).split('{pages}').join(pages)}</p>;
          })}
          <button class="vx-link" title={t('review.closeTitle')} onClick={c.dismissOcrBanner}>
            ×
          </button>
        </div>
      )}
      <div class="vx-review-body" ref={bodyRow}>
        <div class="vx-review-main">
          <FindBar page={c.currentPage} />
          <PageEditor path={doc.sourcePath} password={c.password} currentPage={c.currentPage} setCurrentPage={c.setCurrentPage} onToggleHelp={toggleHelp} />
        </div>
        {panelShown && (
          <div
            class="vx-panel-handle"
            role="separator"
            aria-orientation="vertical"
            aria-label={t('review.panelResizeAria')}
            aria-valuenow={panelWidth}
            data-testid="panel-handle"
            onPointerDown={startResize}
          />
        )}
        {panelShown && (
          <aside class="vx-suggestions" aria-label={t('review.suggestionsLabel')} data-testid="suggestion-panel" style={{ width: `${panelWidth}px` }}>
            <SuggestionPanel />
          </aside>
        )}
      </div>
      <footer class="vx-review-foot vx-muted" data-testid="review-footer">
        {t('review.footerDisclaimer')}
      </footer>
      {helpOpen && <ShortcutsHelp simple={simple} onClose={() => setHelpOpen(false)} />}
      {confirmRescan && (
        <ConfirmDialog
          testId="rescan-confirm"
          title={t('review.rescanTitle')}
          body={t('review.rescanConfirm')}
          confirmLabel={t('review.rescan')}
          cancelLabel={t('work.cancel')}
          onCancel={cancelRescan}
          onConfirm={() => {
            setConfirmRescan(false);
            void c.runDetect({ force: true });
          }}
        />
      )}
      {pendingSnapshot !== null && (
        <ConfirmDialog
          testId="snapshot-confirm"
          title={t('review.snapshotOverwriteTitle')}
          body={t('review.snapshotOverwriteBody')}
          confirmLabel={t('review.snapshotLoad')}
          cancelLabel={t('work.cancel')}
          onCancel={cancelSnapshot}
          onConfirm={() => {
            const snap = pendingSnapshot;
            setPendingSnapshot(null);
            applySnapshot(snap);
          }}
        />
      )}
    </section>
  );
}
