// The header badges of the review view: which recognition engine ran, and the quality score.
import { interpolate, useTranslation, type TextKey } from '../../i18n';
import { qualityScore, type QualityReason, type QualityTier } from './quality';

type Look = 'green' | 'blue' | 'yellow';

function nerLook(engine: string): { label: TextKey; title: TextKey; look: Look; secure?: boolean } {
  if (engine.includes('xlmr-pii')) return { label: 'review.nerSecureLabel', title: 'review.nerSecureTitle', look: 'green', secure: true };
  if (engine.includes('gliner')) return { label: 'review.nerGlinerLabel', title: 'review.nerGlinerTitle', look: 'green' };
  if (engine.includes('bert')) return { label: 'review.nerBertLabel', title: 'review.nerBertTitle', look: 'blue' };
  return { label: 'review.nerNoneLabel', title: 'review.nerNoneTitle', look: 'yellow' };
}

// The back end's status is either a sentence or a code word ("missing_models"); a code word
// is no text for people and gives way to the badge's own tooltip.
const readable = (status: string) => (/^[a-z0-9_.-]*$/.test(status.trim()) ? '' : status);

export function NerBadge({ engine, status: raw }: { engine: string; status: string }) {
  const t = useTranslation();
  const status = readable(raw);
  const n = nerLook(engine);
  if (n.look === 'yellow')
    return (
      <a class="vx-badge vx-badge-yellow" href="#/settings" data-testid="ner-badge" title={status !== '' ? status : t(n.title)}>
        {t(n.label)}
      </a>
    );
  const title = n.secure && status !== '' ? `${t(n.title)} (${status})` : t(n.title);
  return (
    <span class={`vx-badge vx-badge-${n.look}`} data-testid="ner-badge" title={title}>
      {t(n.label)}
    </span>
  );
}

const TIER_KEYS: Record<QualityTier, TextKey> = {
  very_safe: 'quality.tier.verySafe',
  good: 'quality.tier.good',
  review_recommended: 'quality.tier.reviewRecommended',
};

function reasonText(t: (k: TextKey) => string, r: QualityReason): string {
  if (r.kind === 'pending_review') return interpolate(t('quality.reason.pendingReview'), { n: r.count });
  if (r.kind === 'bbox_degraded') return interpolate(t('quality.reason.bboxDegraded'), { n: r.count });
  return t('quality.reason.regexOnly');
}

export function QualityBadge({ open, degraded, engine }: { open: number; degraded: number; engine: string }) {
  const t = useTranslation();
  const q = qualityScore(open, degraded, engine);
  const title = [t('quality.title'), ...q.reasons.map((r) => reasonText(t, r))].join('\n');
  return (
    <span class={`vx-badge vx-quality vx-quality-${q.tier}`} data-testid="quality-badge" data-tier={q.tier} title={title}>
      {q.score}% {t(TIER_KEYS[q.tier])}
    </span>
  );
}
