// "Same person?" proposals for the case of the open document, and the links already
// confirmed, each of which can be dissolved again.
import { useEffect, useMemo, useState } from 'preact/hooks';
import { interpolate, quote, useLanguageStore, useTranslation } from '../../../i18n';
import { typeLabel, useReviewStore } from '../reviewStore';
import { aliasCandidates } from './aliases';
import { normValue } from './grouping';
import {
  caseAliasConfirm,
  caseAliasList,
  caseAliasRemove,
  caseOfDocument,
  casePseudonymEntries,
  type CaseAlias,
  type CasePseudonymEntry,
} from './panelCommands';

export function CaseAliasBar() {
  const t = useTranslation();
  const lang = useLanguageStore((s) => s.lang);
  const documentId = useReviewStore((s) => s.document?.id ?? null);
  const suggestions = useReviewStore((s) => s.suggestions);
  const [caseId, setCaseId] = useState<string | null>(null);
  const [aliases, setAliases] = useState<CaseAlias[]>([]);
  const [known, setKnown] = useState<CasePseudonymEntry[]>([]);
  const [busy, setBusy] = useState(false);
  const [version, setVersion] = useState(0);

  // A new document starts empty; a reload after a change keeps the bar until it answers.
  useEffect(() => {
    setCaseId(null);
    setAliases([]);
    setKnown([]);
  }, [documentId]);

  useEffect(() => {
    if (!documentId) return;
    let alive = true;
    void (async () => {
      let id: string | null;
      try {
        id = await caseOfDocument(documentId);
      } catch {
        return;
      }
      if (!alive || !id) return;
      const [list, entries] = await Promise.all([caseAliasList(id).catch(() => null), casePseudonymEntries(id).catch(() => [])]);
      if (!alive || list === null) return;
      setCaseId(id);
      setAliases(list);
      setKnown(entries ?? []);
    })();
    return () => {
      alive = false;
    };
  }, [documentId, version]);

  const proposals = useMemo(() => {
    if (!caseId) return [];
    const values: { type: string; value: string }[] = [];
    const present = new Set<string>();
    for (const s of suggestions)
      if (s.detectedText) {
        values.push({ type: s.sensitivityType, value: s.detectedText });
        present.add(`${s.sensitivityType}|${s.detectedText.trim()}`);
      }
    for (const e of known) if (!present.has(`${e.sensitivityType}|${e.original.trim()}`)) values.push({ type: e.sensitivityType, value: e.original });
    const confirmed = new Set(aliases.map((a) => `${a.sensitivityType}|${a.aliasNorm}`));
    return aliasCandidates(values).filter((p) => !confirmed.has(`${p.sensitivityType}|${normValue(p.alias)}`));
  }, [caseId, suggestions, known, aliases]);

  if (!caseId || (proposals.length === 0 && aliases.length === 0)) return null;

  const run = async (call: () => Promise<unknown>) => {
    setBusy(true);
    try {
      await call();
      setVersion((v) => v + 1);
    } catch {
      // The bar stays as it was.
    } finally {
      setBusy(false);
    }
  };

  return (
    <section class="vx-sp-aliases" data-testid="alias-bar">
      <h3 class="vx-sp-subtitle">{t('aliases.title')}</h3>
      <ul>
        {proposals.map((p) => (
          <li key={`${p.canonical}|${p.alias}`} data-testid="alias-proposal" data-canonical={p.canonical} data-alias={p.alias}>
            <span>{interpolate(t('aliases.samePersonQuestion'), { a: p.canonical, b: p.alias })}</span>
            <button
              class="vx-sp-btn"
              data-testid="alias-merge"
              disabled={busy}
              onClick={() => void run(() => caseAliasConfirm(caseId, 'name', p.alias, p.canonical))}
            >
              {t('aliases.merge')}
            </button>
          </li>
        ))}
        {aliases.map((a) => (
          <li key={`${a.sensitivityType}|${a.aliasNorm}`} data-testid="alias-confirmed" data-alias={a.aliasNorm} data-canonical={a.canonicalNorm}>
            <span>
              {typeLabel(a.sensitivityType)}: {quote(lang, a.aliasNorm)} → {quote(lang, a.canonicalNorm)}
            </span>
            <button
              class="vx-sp-btn"
              data-testid="alias-unlink"
              disabled={busy}
              onClick={() => void run(() => caseAliasRemove(caseId, a.sensitivityType, a.aliasNorm))}
            >
              {t('aliases.unlink')}
            </button>
          </li>
        ))}
      </ul>
    </section>
  );
}
