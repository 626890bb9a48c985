// The in-program manual: eight sections with a search that hides what does not match, a
// table of contents and the quick-start actions.
import { useState } from 'preact/hooks';
import type { ComponentChildren } from 'preact';
import { LOCALES, useLanguageStore, useTranslation, type TextKey } from '../../i18n';
import { useIsSimpleMode } from '../../lib/settings';
import { navigate } from '../../app/router';
import { useIntentStore } from '../../app/stores';
import { useTourStore } from '../../app/tour';
import { LINE_OCR_ENGINE } from '../info/engines';
import { GUIDE_SECTIONS, matchingSections, TYPE_ROWS } from './guideSections';
import './guide.css';

const a = (k: string) => `anleitung.${k}` as TextKey;

function Row({ label, value, desc }: { label: string; value?: ComponentChildren; desc?: string }) {
  return (
    <div class="vx-guide-row">
      <div class="vx-guide-row-head">
        <span>{label}</span>
        {value !== undefined && <span class="vx-mono">{value}</span>}
      </div>
      {desc !== undefined && <p class="vx-muted">{desc}</p>}
    </div>
  );
}

const Kbd = ({ children }: { children: ComponentChildren }) => <kbd class="vx-kbd">{children}</kbd>;

export function GuideView() {
  const t = useTranslation();
  const lang = useLanguageStore((s) => s.lang);
  // In the simple view A and R decide the whole group that holds the focus.
  const simple = useIsSimpleMode();
  const [query, setQuery] = useState('');
  const matches = matchingSections(query, t, LOCALES[lang]);
  const searching = query.trim() !== '';

  const content: Record<string, ComponentChildren> = {
    workflow: [1, 2, 3, 4].map((n) => <Row key={n} label={t(a(`step${n}.label`))} value={t(a(`step${n}.value`))} desc={t(a(`step${n}.desc`))} />),
    engines: (
      <details class="vx-guide-details" open={searching} key={searching ? 'open' : 'closed'}>
        <summary>{t(a('technicalDetails'))}</summary>
        <Row label={t(a('regexLayer.label'))} value={t(a('regexLayer.value'))} desc={t(a('regexLayer.desc'))} />
        <Row label={t(a('nerLayer.label'))} value={t(a('nerLayer.value'))} desc={t(a('nerLayer.desc'))} />
        <Row label={t(a('ocrLayer.label'))} value={`PaddleOCR / ${LINE_OCR_ENGINE}`} desc={t(a('ocrLayer.desc'))} />
        <Row label={t(a('profiles.label'))} value="DSGVO / BDSG / HIPAA / FOIA" desc={t(a('profiles.desc'))} />
      </details>
    ),
    shortcuts: (
      <>
        <Row label={t(a(simple ? 'kbd.acceptGroup' : 'kbd.accept'))} value="A" />
        <Row label={t(a(simple ? 'kbd.rejectGroup' : 'kbd.reject'))} value="R" />
        <Row label={t(a('kbd.next'))} value={<Kbd>Enter</Kbd>} />
        <Row
          label={t(a('kbd.undoRedo'))}
          value={
            <>
              <Kbd>{t(a('key.ctrlZ'))}</Kbd> · <Kbd>{t(a('key.shiftZ'))}</Kbd>
            </>
          }
        />
        <Row
          label={t(a('kbd.multiSelect'))}
          value={
            <>
              <Kbd>{t(a('key.ctrl'))}</Kbd> + {t(a('kbd.click'))}
            </>
          }
        />
        <Row label={t(a('kbd.bulk'))} value="⇧+A / ⇧+R" />
        <Row label={t(a('kbd.nextPendingPage'))} value="⇧+N" />
        <Row label={t(a('kbd.fitPage'))} value="9" />
        <Row label={t(a('kbd.ctrlWheel'))} value="Ctrl + ⊕" />
        <Row label={t(a('kbd.exportNow'))} value="Ctrl+E" />
        <Row label={t(a('kbd.togglePanel'))} value="B" />
      </>
    ),
    export: (
      <>
        <Row label={t(a('export.redact.label'))} value={t(a('export.redact.value'))} desc={t(a('export.redact.desc'))} />
        <Row label={t(a('export.anonymize.label'))} value={t(a('export.anonymize.value'))} desc={t(a('export.anonymize.desc'))} />
        <Row label="TR-RESISCAN" value={t(a('export.trResiscan.value'))} desc={t(a('export.trResiscan.desc'))} />
        {['watermark', 'pdfa', 'avv', 'vvt', 'protocol'].map((k) => (
          <Row key={k} label={t(a(`export.${k}.label`))} value={t(a(`export.${k}.value`))} desc={t(a(`export.${k}.desc`))} />
        ))}
      </>
    ),
    types: (
      <>
        <p>{t(a('typesIntro'))}</p>
        {TYPE_ROWS.map((ty) => (
          <Row key={ty} label={t(a(`type.${ty}`))} desc={t(a(`type.${ty}.desc`))} />
        ))}
        <div class="vx-guide-box">
          <strong>{t(a('customRegexTitle'))}</strong>
          <p>{t(a('customRegex.desc'))}</p>
        </div>
      </>
    ),
    models: (
      <>
        <p>{t(a('modelsIntro'))}</p>
        {['dualPass', 'secure', 'ocr', 'update', 'compat'].map((k) => (
          <Row key={k} label={t(a(`models.${k}`))} desc={t(a(`models.${k}.desc`))} />
        ))}
      </>
    ),
    review: (
      <>
        <p>{t(a('reviewIntro'))}</p>
        {['lanes', 'grouping', 'bulk', 'manual', 'password', 'verify'].map((k) => (
          <Row key={k} label={t(a(`review.${k}`))} desc={t(a(`review.${k}.desc`))} />
        ))}
      </>
    ),
    security: (
      <>
        <p>{t(a('compliance.localOnly'))}</p>
        <p class="vx-guide-disclaimer">{t(a('compliance.disclaimer'))}</p>
      </>
    ),
  };

  const shown = GUIDE_SECTIONS.filter((s) => matches.has(s.id));

  return (
    <section class="vx-view vx-guide" data-testid="guide-view">
      <header class="vx-view-head">
        <div>
          <h1 class="vx-heading">{t(a('title'))}</h1>
          <p class="vx-muted">{t(a('subtitle'))}</p>
        </div>
        <button type="button" class="vx-link" onClick={() => navigate('/')}>
          {t(a('backToLibrary'))}
        </button>
      </header>

      <label class="vx-guide-search">
        <span class="sr-only">{t(a('searchLabel'))}</span>
        <input
          id="help-search"
          type="search"
          aria-label={t(a('searchLabel'))}
          placeholder={t(a('searchPlaceholder'))}
          value={query}
          onInput={(e) => setQuery(e.currentTarget.value)}
        />
      </label>

      {!searching && (
        <section class="vx-guide-quick" data-testid="guide-quick">
          <p class="vx-guide-kicker">{t(a('quickStart'))}</p>
          <h2>{t(a('quickStartTitle'))}</h2>
          <p class="vx-muted">{t(a('quickStartBody'))}</p>
          <div class="vx-guide-quick-actions">
            <button type="button" class="vx-button" onClick={() => useTourStore.getState().startFeature()}>
              <strong>{t(a('startFeatureTour'))}</strong>
              <span>{t(a('startFeatureTourHint'))}</span>
            </button>
            <button
              type="button"
              class="vx-button vx-button-primary"
              onClick={() => {
                navigate('/');
                useTourStore.getState().start();
              }}
            >
              <strong>{t(a('startTour'))}</strong>
              <span>{t(a('tryDemo'))}</span>
            </button>
            <button
              type="button"
              class="vx-button"
              onClick={() => {
                useIntentStore.getState().requestOpenDocument();
                navigate('/');
              }}
            >
              <strong>{t(a('openDocument'))}</strong>
              <span>{t(a('openDocumentDesc'))}</span>
            </button>
          </div>
        </section>
      )}

      <div class="vx-guide-body">
        <div class="vx-guide-sections">
          {shown.length === 0 ? (
            <div class="vx-empty" data-testid="guide-no-results">
              <p>{t(a('noResults'))}</p>
              <button type="button" class="vx-button" onClick={() => setQuery('')}>
                {t(a('clearSearch'))}
              </button>
            </div>
          ) : (
            shown.map((s) => (
              <section key={s.id} id={`guide-${s.id}`} class="vx-guide-section" data-testid="guide-section" data-section={s.id}>
                <h2>{t(s.title)}</h2>
                {content[s.id]}
              </section>
            ))
          )}
        </div>
        <nav class="vx-guide-toc" aria-label={t(a('contents'))}>
          <p class="vx-guide-kicker">{t(a('contents'))}</p>
          <ul>
            {GUIDE_SECTIONS.map((s) => (
              <li key={s.id}>
                <button
                  type="button"
                  class="vx-link"
                  data-testid="guide-toc-entry"
                  disabled={!matches.has(s.id)}
                  onClick={() => document.getElementById(`guide-${s.id}`)?.scrollIntoView({ behavior: 'smooth', block: 'start' })}
                >
                  {t(s.title)}
                </button>
              </li>
            ))}
          </ul>
        </nav>
      </div>
    </section>
  );
}
