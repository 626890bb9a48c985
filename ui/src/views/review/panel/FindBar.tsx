// Find and redact: every hit of a typed text becomes an open proposal with source "find".
import { useState } from 'preact/hooks';
import { interpolate, useTranslation } from '../../../i18n';
import { useReviewStore } from '../reviewStore';
import './panel.css';

export type FindScope = 'page' | 'document';

export function findResultText(
  t: (key: 'find.noMatchPage' | 'find.noMatchDocument' | 'find.matchesOnPage' | 'find.matchesOnPages') => string,
  scope: FindScope,
  page: number,
  result: { added: number; pages: number[] },
): string {
  if (result.added === 0) return t(scope === 'page' ? 'find.noMatchPage' : 'find.noMatchDocument');
  if (scope === 'page') return interpolate(t('find.matchesOnPage'), { n: result.added, page });
  return interpolate(t('find.matchesOnPages'), { n: result.added, pages: result.pages.length });
}

export function FindBar({ page }: { page: number }) {
  const t = useTranslation();
  const [text, setText] = useState('');
  const [scope, setScope] = useState<FindScope>('document');
  const [result, setResult] = useState<string | null>(null);
  const query = text.trim();
  const enabled = [...query].length >= 2;

  const submit = (e: Event) => {
    e.preventDefault();
    if (!enabled) return;
    const r = useReviewStore.getState().findAndRedact(query, scope, page);
    setResult(findResultText(t, scope, page, r));
  };

  return (
    <form class="vx-find" data-testid="find-bar" onSubmit={submit}>
      <input
        id="vx-find-input"
        class="vx-input vx-find-input"
        data-testid="find-input"
        type="search"
        placeholder={t('find.searchPlaceholder')}
        value={text}
        onInput={(e) => setText(e.currentTarget.value)}
      />
      <div class="vx-find-scope" role="radiogroup">
        {(['page', 'document'] as const).map((s) => (
          <button
            key={s}
            type="button"
            role="radio"
            aria-checked={scope === s}
            class={scope === s ? 'vx-sp-chip vx-sp-chip-on' : 'vx-sp-chip'}
            data-testid={`find-scope-${s}`}
            onClick={() => setScope(s)}
          >
            {t(s === 'page' ? 'find.scopePage' : 'find.scopeDocument')}
          </button>
        ))}
      </div>
      <button class="vx-button" type="submit" data-testid="find-submit" disabled={!enabled}>
        {t('find.submit')}
      </button>
      {result !== null && (
        <span class="vx-find-result" role="status" data-testid="find-result">
          {result}
        </span>
      )}
    </form>
  );
}
