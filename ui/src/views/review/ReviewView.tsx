// The review workspace of one document: header, banners, the page editor and the list of
// proposals with their decisions.
import { useEffect, useRef } from 'preact/hooks';
import { useTranslation } from '../../i18n';
import { useSettingsStore } from '../../lib/settings';
import './review.css';
import { navigate } from '../../app/router';
import { PageEditor } from './PageEditor';
import { ExportPanel } from './export/ExportPanel';
import { typeLabel, useReviewStore } from './reviewStore';
import { useReviewController } from './useReviewController';

export function ReviewView({ id }: { id: string }) {
  const t = useTranslation();
  const c = useReviewController(id);
  const focusedId = useReviewStore((s) => s.focusedId);
  const simple = useSettingsStore((s) => s.settings.uiMode === 'simple');
  const doc = c.document;
  const autoDetected = useRef<string | null>(null);

  // Simple mode runs the first detection by itself, once per document.
  useEffect(() => {
    if (!simple || !doc || !c.restored || c.detecting || c.suggestions.length > 0) return;
    if (autoDetected.current === doc.id) return;
    autoDetected.current = doc.id;
    void c.runDetect();
  }, [simple, doc?.id, c.restored, c.detecting, c.suggestions.length]);

  if (c.missing)
    return (
      <section class="vx-view" data-testid="review-view">
        <p role="alert">{t('review.notFound')}</p>
      </section>
    );
  if (!doc || doc.id !== id)
    return (
      <section class="vx-view" data-testid="review-view">
        <p class="vx-muted">{t('review.loading')}</p>
      </section>
    );

  const lowConfidence = (c.parseResult as { lowConfidenceOcr?: { page: number; reason: string }[] } | null)?.lowConfidenceOcr ?? [];
  const reasons: { reason: string; pages: number[] }[] = [];
  for (const n of lowConfidence) {
    let r = reasons.find((x) => x.reason === n.reason);
    if (!r) reasons.push((r = { reason: n.reason, pages: [] }));
    r.pages.push(n.page);
  }
  const store = useReviewStore.getState();

  return (
    <section class="vx-view vx-review" data-testid="review-view" data-restored={c.restored ? 'true' : 'false'}>
      <header class="vx-view-head">
        <div>
          <button class="vx-link" title={t('review.backTitle')} onClick={() => navigate('/')}>
            ← {t('review.back')}
          </button>
          <h1 class="vx-heading" data-testid="review-title">
            {doc.originalName}
          </h1>
          {c.detecting && (
            <span class="vx-muted" role="status">
              {t('review.detecting')}
            </span>
          )}
        </div>
        <button
          class="vx-button vx-button-primary"
          data-testid="run-detect"
          title={t('review.detectTitle')}
          disabled={c.detecting || !c.parseResult || !c.restored}
          onClick={() => void c.runDetect({ force: true })}
        >
          {t('review.detect')}
        </button>
        <ExportPanel onGoToPage={c.setCurrentPage} />
      </header>
      {c.detectError !== null && (
        <p class="vx-banner vx-banner-error" role="alert" data-testid="detect-error">
          {c.detectError}{' '}
          <button class="vx-link" onClick={c.clearDetectError}>
            {t('review.dismiss')}
          </button>
        </p>
      )}
      {c.restored && c.suggestions.length === 0 && !c.detecting && (
        <p class="vx-banner" data-testid="not-detected-banner">
          {t('review.notDetected')}{' '}
          <button class="vx-button" disabled={!c.parseResult} onClick={() => void c.runDetect()}>
            {t('review.detectNow')}
          </button>
        </p>
      )}
      {c.nerInfo?.engine === 'none' && !c.detecting && c.nerBanner && (
        <p class="vx-banner vx-banner-warn" data-testid="ner-banner">
          {t('review.nerBanner')}{' '}
          <a href="#/settings">{t('review.loadModels')}</a>.{' '}
          <button class="vx-link" title={t('review.dismiss')} onClick={c.dismissNerBanner}>
            ×
          </button>
        </p>
      )}
      {reasons.length > 0 && c.ocrBanner && (
        <div class="vx-banner vx-banner-warn" data-testid="ocr-banner">
          {reasons.map((r) => {
            const key = `review.lowConfidence.${r.reason}` as Parameters<typeof t>[0];
            const pages = [...r.pages].sort((a, b) => a - b).join(', ');
            return <p key={r.reason}>{t(key).split('{pages}').join(pages)}</p>;
          })}
          <button class="vx-link" title={t('review.dismiss')} onClick={c.dismissOcrBanner}>
            ×
          </button>
        </div>
      )}
      <div class="vx-review-body" style={{ display: 'flex', gap: '12px', minHeight: 0, flex: 1 }}>
        <div style={{ flex: 1, minWidth: 0, display: 'flex', flexDirection: 'column' }}>
          <PageEditor path={doc.sourcePath} password={c.password} currentPage={c.currentPage} setCurrentPage={c.setCurrentPage} />
        </div>
        <aside class="vx-suggestions" aria-label={t('review.suggestions')} style={{ width: '280px', overflow: 'auto' }}>
          <h2>{t('review.suggestions')}</h2>
          <ul>
            {c.suggestions.map((s) => (
              <li
                key={s.id}
                data-testid="suggestion-item"
                data-id={s.id}
                data-status={s.status}
                class={s.id === focusedId ? 'vx-active' : undefined}
              >
                <button
                  class="vx-link"
                  onClick={() => {
                    store.setFocused(s.id);
                    if (s.pageNumber !== c.currentPage) c.setCurrentPage(s.pageNumber);
                  }}
                >
                  {typeLabel(s.sensitivityType)}: {s.detectedText ?? '—'} (S. {s.pageNumber})
                </button>
                {s.status !== 'manual' && (
                  <>
                    <button class="vx-button" data-testid="accept" disabled={s.status === 'accepted'} onClick={() => store.setStatus(s.id, 'accepted')}>
                      {t('review.accept')}
                    </button>
                    <button class="vx-button" data-testid="reject" disabled={s.status === 'rejected'} onClick={() => store.setStatus(s.id, 'rejected')}>
                      {t('review.reject')}
                    </button>
                  </>
                )}
              </li>
            ))}
          </ul>
        </aside>
      </div>
    </section>
  );
}
