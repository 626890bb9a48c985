// The right-hand column of the review: the suggestions in three lanes, where the user
// decides them one by one, per value, per type or category, or all at once.
import { useTourStore } from '../../../app/tour';
import type { ComponentChildren } from 'preact';
import { memo } from 'preact/compat';
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { interpolate, useCountText, useTranslation, type TextKey } from '../../../i18n';
import { useSettingsStore } from '../../../lib/settings';
import { typeLabel, useReviewStore, type Suggestion } from '../reviewStore';
import { decideGroup, ruleRequestFor, usePanelStore } from './decide';
import { buildPanel, dotColor, normValue, pagesText, SOURCE_TAGS, type Group, type Lane, type ValueRow } from './grouping';
import { isTypingTarget, panelKey } from './keys';
import { caseOfDocument, listCaseMapping, type CasePseudonymEntry } from './panelCommands';
import { CaseAliasBar } from './CaseAliasBar';
import { RuleDialog } from './RuleDialog';
import './panel.css';

const ROW_STEP = 200;

type T = (key: TextKey) => string;

// From "type|normalised value" to the case's display form of that value: its own label
// when the user gave one, else its token.
export function replacementMapOf(entries: readonly CasePseudonymEntry[]): Map<string, string> {
  const map = new Map<string, string>();
  for (const e of entries) map.set(`${e.sensitivityType}|${normValue(e.original)}`, e.customLabel ?? e.token);
  return map;
}

function useReplacementMap(documentId: string | null, on: boolean): Map<string, string> {
  const [map, setMap] = useState<Map<string, string>>(new Map());
  useEffect(() => {
    setMap(new Map());
    if (!on || !documentId) return;
    let alive = true;
    void (async () => {
      try {
        const caseId = await caseOfDocument(documentId);
        if (!caseId || !alive) return;
        const mapping = await listCaseMapping(caseId);
        if (!alive) return;
        setMap(replacementMapOf(mapping.entries ?? []));
      } catch {
        // Without the mapping the rows simply show no replacement.
      }
    })();
    return () => {
      alive = false;
    };
  }, [documentId, on]);
  return map;
}

function Dot({ type }: { type: string }) {
  return <span class="vx-sp-dot" aria-hidden="true" style={{ background: dotColor(type) }} />;
}

function Tags({ row, t, ocrPages }: { row: ValueRow; t: T; ocrPages: ReadonlySet<number> }) {
  const sources = new Set(row.items.map((s) => s.source));
  const low = row.items.some((s) => s.confidence < 80);
  const degraded = row.items.some((s) => s.bboxDegraded);
  const nie = row.items.some((s) => s.dictionaryNie);
  const ocr = ocrPages.size > 0 && row.items.some((s) => ocrPages.has(s.pageNumber));
  return (
    <>
      {SOURCE_TAGS.filter((x) => sources.has(x.source)).map((x) => (
        <span key={x.source} class={`vx-sp-tag vx-sp-tag-${x.tone}`} title={t(x.title as TextKey)} data-testid="source-tag" data-source={x.source}>
          {x.source === 'custom' ? t('suggest.tagCustom') : x.source === 'find' ? t('suggest.tagFind') : x.tag}
        </span>
      ))}
      {nie && (
        <span class="vx-sp-tag vx-sp-tag-outline" title={t('suggest.nieRuleHint')} data-testid="nie-tag">
          {t('suggest.nieRuleTag')}
        </span>
      )}
      {ocr && (
        <span class="vx-sp-tag vx-sp-tag-muted" title={t('suggest.sourceOcr')} data-testid="ocr-tag">
          OCR
        </span>
      )}
      {low && (
        <span class="vx-sp-warn" title={t('suggest.lowConfidence')} aria-label={t('suggest.lowConfidence')} data-testid="low-confidence">
          ▲
        </span>
      )}
      {degraded && (
        <span class="vx-sp-warn vx-sp-warn-red" title={t('suggest.degradedBbox')} aria-label={t('suggest.degradedBbox')} data-testid="degraded-bbox">
          ▲
        </span>
      )}
    </>
  );
}

function RowMeta({ row, t }: { row: ValueRow; t: T }) {
  return (
    <span class="vx-sp-meta">
      {t('suggest.pageLabel')} {pagesText(row.items)}
      {row.items.length > 1 && ` (${row.items.length}x)`}
    </span>
  );
}

function rowValueText(row: ValueRow, t: T) {
  return row.value === '(leer)' && row.items[0]?.detectedText == null ? t('suggest.emptyValuePlaceholder') : row.value;
}

// The row holding the focused suggestion is kept in sight, so that deciding by keyboard or
// clicking a box on the page shows its row.
function useScrollIntoViewWhen(on: boolean) {
  const ref = useRef<HTMLLIElement>(null);
  useEffect(() => {
    if (on) ref.current?.scrollIntoView({ block: 'nearest' });
  }, [on]);
  return ref;
}

function toggleRowSelection(row: ValueRow) {
  const store = useReviewStore.getState();
  const open = row.items.filter((s) => s.status === 'suggested').map((s) => s.id);
  if (open.length === 0) return;
  const next = new Set(store.selectedIds);
  if (open.every((id) => next.has(id))) open.forEach((id) => next.delete(id));
  else open.forEach((id) => next.add(id));
  store.setSelected(next);
}

interface OpenRowProps {
  row: ValueRow;
  t: T;
  simple: boolean;
  focused: boolean;
  selected: boolean;
  replacement: string | undefined;
  ocrPages: ReadonlySet<number>;
}

// A row is drawn again only when its own suggestions or marks change: deciding one type
// of thousands leaves the rows of every other type alone.
function sameRow(a: { row: ValueRow } & Record<string, unknown>, b: { row: ValueRow } & Record<string, unknown>): boolean {
  for (const k of Object.keys(a)) if (k !== 'row' && a[k] !== b[k]) return false;
  const x = a.row.items;
  const y = b.row.items;
  if (a.row.key !== b.row.key || x.length !== y.length) return false;
  for (let i = 0; i < x.length; i++) if (x[i] !== y[i]) return false;
  return true;
}

const OpenRow = memo(function OpenRow(props: OpenRowProps) {
  const { row, t, simple, focused, selected, replacement, ocrPages } = props;
  const low = row.items.some((s) => s.confidence < 80);
  const n = row.items.length;
  const tn = useCountText();
  const cls = ['vx-sp-row', selected ? 'vx-sp-selected' : '', focused ? 'vx-sp-focused' : ''].filter(Boolean).join(' ');
  const ref = useScrollIntoViewWhen(focused);
  return (
    <li
      ref={ref}
      class={cls}
      data-testid="suggestion-row"
      data-lane="open"
      data-type={row.type}
      data-value={row.value}
      data-count={n}
      data-ids={row.items.map((s) => s.id).join(' ')}
      onClick={(e) => {
        if (e.ctrlKey || e.metaKey) toggleRowSelection(row);
        else useReviewStore.getState().setFocused(row.items[0]!.id);
      }}
    >
      <div class="vx-sp-row-main">
        <span class={low ? 'vx-sp-value vx-sp-value-low' : 'vx-sp-value'} data-testid="row-value">
          {rowValueText(row, t)}
        </span>
        {replacement !== undefined && (
          <span class="vx-sp-replacement" title={t('woerterbuch.title')} data-testid="replacement">
            → {replacement}
          </span>
        )}
        {simple && <span class="vx-sp-meta">{typeLabel(row.type)}</span>}
        <RowMeta row={row} t={t} />
        <Tags row={row} t={t} ocrPages={ocrPages} />
      </div>
      <div class="vx-sp-row-actions">
        <button
          class="vx-sp-btn"
          data-testid="row-accept"
          onClick={(e) => {
            e.stopPropagation();
            decideGroup(row.items, 'accepted');
          }}
        >
          {tn('suggest.acceptOccurrences', n)}
        </button>
        <button
          class="vx-sp-btn"
          data-testid="row-reject"
          onClick={(e) => {
            e.stopPropagation();
            decideGroup(row.items, 'rejected');
          }}
        >
          {tn('suggest.rejectOccurrences', n)}
        </button>
      </div>
    </li>
  );
}, sameRow as (a: object, b: object) => boolean);

// Back to open: drawn boxes leave the list, all others return to "suggested"; one update.
function revertRow(row: ValueRow) {
  const manual = new Set(row.items.filter((s) => s.status === 'manual').map((s) => s.id));
  const reopen = new Set(row.items.filter((s) => s.status !== 'manual').map((s) => s.id));
  useReviewStore.setState((st) => ({
    suggestions: st.suggestions.filter((s) => !manual.has(s.id)).map((s) => (reopen.has(s.id) ? { ...s, status: 'suggested' as const } : s)),
    selectedIds: manual.size === 0 ? st.selectedIds : new Set([...st.selectedIds].filter((id) => !manual.has(id))),
    focusedId: st.focusedId !== null && manual.has(st.focusedId) ? null : st.focusedId,
  }));
}

const DecidedRow = memo(function DecidedRow({ row, t, lane, focused }: { row: ValueRow; t: T; lane: Lane; focused: boolean }) {
  const hasManual = row.items.some((s) => s.status === 'manual');
  const ref = useScrollIntoViewWhen(focused);
  return (
    <li
      ref={ref}
      class={['vx-sp-row', lane === 'rejected' ? 'vx-sp-dimmed' : '', focused ? 'vx-sp-focused' : ''].filter(Boolean).join(' ')}
      data-testid="suggestion-row"
      data-lane={lane}
      data-type={row.type}
      data-value={row.value}
      data-count={row.items.length}
      data-ids={row.items.map((s) => s.id).join(' ')}
      onClick={() => useReviewStore.getState().setFocused(row.items[0]!.id)}
    >
      <div class="vx-sp-row-main">
        <span class="vx-sp-value" data-testid="row-value">
          {rowValueText(row, t)}
        </span>
        <RowMeta row={row} t={t} />
      </div>
      <div class="vx-sp-row-actions">
        <button
          class="vx-sp-btn"
          data-testid="row-revert"
          onClick={(e) => {
            e.stopPropagation();
            revertRow(row);
          }}
        >
          {lane === 'accepted' && hasManual ? t('suggest.deleteManual') : t('suggest.revert')}
        </button>
      </div>
    </li>
  );
}, sameRow as (a: object, b: object) => boolean);

function ShowMore({ hidden, t, onMore }: { hidden: number; t: T; onMore: () => void }) {
  if (hidden <= 0) return null;
  return (
    <li>
      <button class="vx-link vx-sp-more" data-testid="show-more" onClick={onMore}>
        {interpolate(t('suggest.showMore'), { n: Math.min(ROW_STEP, hidden) })}
      </button>
    </li>
  );
}

export function SuggestionPanel() {
  const t = useTranslation();
  const suggestions = useReviewStore((s) => s.suggestions);
  const focusedId = useReviewStore((s) => s.focusedId);
  const selectedIds = useReviewStore((s) => s.selectedIds);
  const documentId = useReviewStore((s) => s.document?.id ?? null);
  const parseResult = useReviewStore((s) => s.parseResult);
  const simple = useSettingsStore((s) => s.settings.uiMode === 'simple');
  const anonymize = useSettingsStore((s) => s.settings.defaultExportMode === 'anonymize');
  const rule = usePanelStore((s) => s.rule);
  const [collapsed, setCollapsed] = useState<Set<string>>(() => new Set());
  const [filter, setFilter] = useState<Set<string>>(() => new Set());
  const [limit, setLimit] = useState(ROW_STEP);
  const [filterOpen, setFilterOpen] = useState(false);
  const replacements = useReplacementMap(documentId, anonymize);

  const model = useMemo(() => buildPanel(suggestions, simple, filter), [suggestions, simple, filter]);
  const ocrPages = useMemo(() => {
    const pages = (parseResult as { ocrPages?: unknown } | null)?.ocrPages;
    return new Set(Array.isArray(pages) ? pages.filter((p): p is number => typeof p === 'number') : []);
  }, [parseResult]);

  // The rule dialog belongs to the panel: a new panel starts without one.
  useEffect(() => {
    usePanelStore.getState().openRule(null);
    return () => usePanelStore.getState().openRule(null);
  }, []);

  const live = useRef({ model, simple });
  live.current = { model, simple };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented || e.ctrlKey || e.metaKey || e.altKey || isTypingTarget(e.target)) return;
      const el = e.target as HTMLElement | null;
      // Enter on a button or link activates it; it does not also move the focus.
      if (e.key === 'Enter' && el && (el.tagName === 'BUTTON' || el.tagName === 'A')) return;
      if (el && typeof el.closest === 'function' && el.closest('[role="dialog"]')) return;
      if (panelKey(e.key, e.shiftKey, live.current.simple, live.current.model)) e.preventDefault();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const toggle = (key: string) =>
    setCollapsed((c) => {
      const next = new Set(c);
      if (next.has(key)) next.delete(key);
      else next.add(key);
      return next;
    });

  const openCount = model.open.length;
  const acceptedCount = model.accepted.length;
  const total = suggestions.length;

  const focusedGroup = model.openGroups.find((g) => g.items.some((s) => s.id === focusedId)) ?? model.openGroups[0] ?? null;

  const chips = model.typeCounts.length >= 2 && (
    <div class="vx-sp-chips" data-testid="type-chips">
      <button class={filter.size === 0 ? 'vx-sp-chip vx-sp-chip-on' : 'vx-sp-chip'} data-testid="type-chip-all" onClick={() => setFilter(new Set())}>
        {t('suggest.filterAll')}
      </button>
      {model.typeCounts.map(({ type, count }) => (
        <button
          key={type}
          class={filter.has(type) ? 'vx-sp-chip vx-sp-chip-on' : 'vx-sp-chip'}
          data-testid="type-chip"
          data-type={type}
          aria-pressed={filter.has(type)}
          onClick={() =>
            setFilter((f) => {
              const next = new Set(f);
              if (next.has(type)) next.delete(type);
              else next.add(type);
              return next;
            })
          }
        >
          <Dot type={type} /> {typeLabel(type)} {count}
        </button>
      ))}
    </div>
  );

  const openGroup = (g: Group, index: number) => {
    const label = g.category ? t(g.category) : typeLabel(g.type!);
    const isCollapsed = !simple && collapsed.has(g.key);
    const shown = g.rows.slice(0, limit);
    return (
      <section key={g.key} class="vx-sp-group" data-testid="suggestion-group" data-key={g.key} data-type={g.type ?? undefined}>
        <header class="vx-sp-group-head" onClick={simple ? undefined : () => toggle(g.key)} title={simple ? undefined : t('suggest.toggleType')} data-testid="group-toggle">
          {!simple && <Dot type={g.type!} />}
          <span class="vx-sp-group-label">{label}</span>
          <span class="vx-sp-count">{g.items.length}</span>
          <button
            class="vx-sp-btn"
            data-testid="group-accept"
            data-tour={index === 0 ? 'tour-accept' : undefined}
            onClick={(e) => {
              e.stopPropagation();
              decideGroup(g.items, 'accepted');
              if (index === 0) useTourStore.getState().completeAction('accept');
            }}
          >
            {interpolate(t('suggest.acceptTypeAll'), { type: label })}
          </button>
          <button
            class="vx-sp-btn"
            data-testid="group-reject"
            onClick={(e) => {
              e.stopPropagation();
              decideGroup(g.items, 'rejected');
            }}
          >
            {interpolate(t('suggest.rejectTypeAll'), { type: label })}
          </button>
        </header>
        {!isCollapsed && (
          <ul class="vx-sp-rows">
            {shown.map((row) => (
              <OpenRow
                key={row.key}
                row={row}
                t={t}
                simple={simple}
                focused={focusedId !== null && row.items.some((s) => s.id === focusedId)}
                selected={row.items.every((s) => s.status !== 'suggested' || selectedIds.has(s.id))}
                replacement={anonymize ? replacements.get(`${row.type}|${normValue(row.value)}`) : undefined}
                ocrPages={ocrPages}
              />
            ))}
            <ShowMore hidden={g.rows.length - shown.length} t={t} onMore={() => setLimit((l) => l + ROW_STEP)} />
          </ul>
        )}
      </section>
    );
  };

  const decidedGroup = (g: Group, lane: Lane) => {
    const isCollapsed = collapsed.has(g.key);
    const shown = g.rows.slice(0, limit);
    return (
      <section key={g.key} class="vx-sp-group" data-testid="suggestion-group" data-key={g.key} data-type={g.type ?? undefined}>
        <header class="vx-sp-group-head" onClick={() => toggle(g.key)} title={t('suggest.toggleType')} data-testid="group-toggle">
          <Dot type={g.type!} />
          <span class="vx-sp-group-label">{typeLabel(g.type!)}</span>
          <span class="vx-sp-count">{g.items.length}</span>
        </header>
        {!isCollapsed && (
          <ul class="vx-sp-rows">
            {shown.map((row) => (
              <DecidedRow key={row.key} row={row} t={t} lane={lane} focused={focusedId !== null && row.items.some((s) => s.id === focusedId)} />
            ))}
            <ShowMore hidden={g.rows.length - shown.length} t={t} onMore={() => setLimit((l) => l + ROW_STEP)} />
          </ul>
        )}
      </section>
    );
  };

  const lane = (key: Lane, title: TextKey, count: number, body: () => ComponentChildren) => {
    const laneKey = `lane:${key}`;
    return (
      <section class={`vx-sp-lane vx-sp-lane-${key}`} data-testid="lane" data-lane={key} data-count={count} data-tour={key === 'open' ? 'tour-open-lane' : undefined}>
        <button class="vx-sp-lane-head" data-testid="lane-toggle" aria-expanded={!collapsed.has(laneKey)} onClick={() => toggle(laneKey)}>
          {t(title)} <span class="vx-sp-count">{count}</span>
        </button>
        {!collapsed.has(laneKey) && body()}
      </section>
    );
  };

  const selectionIds = () => {
    // Drawn boxes keep their own status; the selection only decides proposals.
    const manual = new Set(suggestions.filter((s) => s.status === 'manual').map((s) => s.id));
    return [...selectedIds].filter((id) => !manual.has(id));
  };

  return (
    <div class="vx-sp" data-testid="panel-root" data-uimode={simple ? 'simple' : 'expert'}>
      <div class="vx-sp-head">
        <h2 class="vx-sp-title">{t('suggest.title')}</h2>
        <p class={simple ? 'vx-sr-only' : 'vx-sp-summary'} data-testid="panel-summary">
          {interpolate(t('suggest.countSummary'), { open: openCount, accepted: acceptedCount, total })}
        </p>
      </div>
      <div class="vx-sp-bulk">
        <button class="vx-button vx-button-primary" data-testid="accept-all" disabled={openCount === 0} onClick={() => decideGroup(model.open, 'accepted')}>
          {t('suggest.acceptAll')} ✓
        </button>
        <button class="vx-button" data-testid="reject-all" disabled={openCount === 0} onClick={() => decideGroup(model.open, 'rejected')}>
          {t('suggest.rejectAll')}
        </button>
      </div>
      {chips &&
        (simple ? (
          <div>
            <button class="vx-link" data-testid="filter-toggle" aria-expanded={filterOpen} onClick={() => setFilterOpen((o) => !o)}>
              {t('suggest.filterToggle')}
              {filterOpen ? ' ▴' : ' ▾'}
            </button>
            {filterOpen && chips}
          </div>
        ) : (
          chips
        ))}
      {anonymize && (
        <p class="vx-sp-note" data-testid="anonymize-note">
          {t('suggest.anonymizeNoticePrefix')} <code>[NAME_1]</code>
          {t('suggest.anonymizeNoticeSuffix')}
        </p>
      )}
      {selectedIds.size > 0 && (
        <div class="vx-sp-selection" data-testid="selection-bar">
          <span>{interpolate(t('suggest.selectedCount'), { n: selectedIds.size })}</span>
          <button
            class="vx-sp-btn"
            data-testid="selection-accept"
            onClick={() => {
              useReviewStore.getState().batchStatus(selectionIds(), 'accepted');
              useReviewStore.getState().clearSelection();
            }}
          >
            {t('suggest.accept')}
          </button>
          <button
            class="vx-sp-btn"
            data-testid="selection-reject"
            onClick={() => {
              useReviewStore.getState().batchStatus(selectionIds(), 'rejected');
              useReviewStore.getState().clearSelection();
            }}
          >
            {t('suggest.reject')}
          </button>
          <button class="vx-sp-btn" data-testid="selection-clear" onClick={() => useReviewStore.getState().clearSelection()}>
            {t('suggest.clearSelection')}
          </button>
        </div>
      )}
      <div class="vx-sp-lanes">
        {total === 0 ? (
          <p class="vx-muted" data-testid="panel-empty">
            {t('suggest.empty')}
          </p>
        ) : (
          <>
            {lane('open', 'suggest.laneOpen', openCount, () => model.openGroups.map(openGroup))}
            {lane('accepted', 'suggest.laneAccepted', acceptedCount, () => model.acceptedGroups.map((g) => decidedGroup(g, 'accepted')))}
            {lane('rejected', 'suggest.laneRejected', model.rejected.length, () => model.rejectedGroups.map((g) => decidedGroup(g, 'rejected')))}
          </>
        )}
      </div>
      {simple ? (
        <div class="vx-sp-foot" data-testid="simple-bar">
          <span>{interpolate(t('suggest.decisionBar'), { open: openCount, accepted: total - openCount })}</span>
          {focusedGroup && (
            <button
              class="vx-link"
              data-testid="rule-link"
              onClick={() => {
                const req = ruleRequestFor(focusedGroup.items.filter((s) => s.detectedText) as Suggestion[]);
                if (req) usePanelStore.getState().openRule(req);
              }}
            >
              {t('wb.learnTitle')}
            </button>
          )}
        </div>
      ) : (
        <p class="vx-sp-foot vx-sp-legend" data-testid="panel-legend">
          <kbd>A</kbd> {t('suggest.accept')} · <kbd>R</kbd> {t('suggest.reject')} · <kbd>⏎</kbd> {t('suggest.next')} · <kbd>{t('suggest.keyCtrl')}</kbd>
          {t('suggest.ctrlClickHint')}
        </p>
      )}
      <CaseAliasBar />
      {rule && (
        <RuleDialog
          value={rule.value}
          type={rule.type}
          caseId={rule.caseId}
          initialAction={rule.action}
          onClose={() => usePanelStore.getState().openRule(null)}
        />
      )}
    </div>
  );
}
