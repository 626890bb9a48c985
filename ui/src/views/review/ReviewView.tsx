// The review workspace of one document: header, banners, the page editor and the list of
// proposals with their decisions.
import { useTranslation } from '../../i18n';
import './review.css';
import { navigate } from '../../app/router';
import { PageEditor } from './PageEditor';
import { typeLabel, useReviewStore } from './reviewStore';
import { useReviewController } from './useReviewController';

export function ReviewView({ id }: { id: string }) {
  const t = useTranslation();
  const c = useReviewController(id);
  const focusedId = useReviewStore((s) => s.focusedId);
  const doc = c.document;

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

  const ocrPages = (c.parseResult as { ocrPages?: number[] } | null)?.ocrPages ?? [];
  const store = useReviewStore.getState();

  return (
    <section class="vx-view vx-review" data-testid="review-view" data-restored={c.restored ? 'true' : 'false'}>
      <header class="vx-view-head">
        <div>
          <button class="vx-link" onClick={() => navigate('/')}>
            ← {t('review.back')}
          </button>
          <h1 class="vx-heading" data-testid="review-title">
            {doc.originalName}
          </h1>
        </div>
        <button
          class="vx-button vx-button-primary"
          data-testid="run-detect"
          disabled={c.detecting || !c.parseResult || !c.restored}
          onClick={() => void c.runDetect({ force: c.suggestions.length > 0 })}
        >
          {c.detecting ? t('review.detecting') : t('review.detect')}
        </button>
      </header>
      {c.detectError !== null && (
        <p class="vx-banner vx-banner-error" role="alert" data-testid="detect-error">
          {c.detectError}{' '}
          <button class="vx-link" onClick={c.clearDetectError}>
            {t('review.dismiss')}
          </button>
        </p>
      )}
      {c.nerInfo?.engine === 'none' && c.nerBanner && (
        <p class="vx-banner vx-banner-warn" data-testid="ner-banner">
          {t('review.nerBanner')}{' '}
          <button class="vx-link" onClick={c.dismissNerBanner}>
            {t('review.dismiss')}
          </button>
        </p>
      )}
      {ocrPages.length > 0 && c.ocrBanner && (
        <p class="vx-banner vx-banner-warn" data-testid="ocr-banner">
          {t('review.ocrBanner')}{' '}
          <button class="vx-link" onClick={c.dismissOcrBanner}>
            {t('review.dismiss')}
          </button>
        </p>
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
