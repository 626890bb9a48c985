// The review view's quality score and the stored width of the suggestion panel.

export type QualityTier = 'very_safe' | 'good' | 'review_recommended';
export type QualityReason =
  | { kind: 'pending_review'; count: number }
  | { kind: 'bbox_degraded'; count: number }
  | { kind: 'regex_only' };

export interface QualityScore {
  score: number;
  tier: QualityTier;
  reasons: QualityReason[];
}

const REGEX_ONLY_ENGINES = new Set(['none', '', 'regex', 'regex_only']);

export function qualityScore(openCount: number, degradedCount: number, engine: string): QualityScore {
  const reasons: QualityReason[] = [];
  let penalty = Math.min(2 * openCount, 20);
  if (openCount > 0) reasons.push({ kind: 'pending_review', count: openCount });
  penalty += Math.min(3 * degradedCount, 15);
  if (degradedCount > 0) reasons.push({ kind: 'bbox_degraded', count: degradedCount });
  if (REGEX_ONLY_ENGINES.has(engine.trim().toLowerCase())) {
    penalty += 15;
    reasons.push({ kind: 'regex_only' });
  }
  const score = Math.max(0, 100 - penalty);
  const tier: QualityTier = score >= 95 ? 'very_safe' : score >= 80 ? 'good' : 'review_recommended';
  return { score, tier, reasons };
}

export const PANEL_WIDTH_KEY = 'tarnwerk.desktop.suggestionPanelWidth';
export const PANEL_WIDTH_DEFAULT = 360;
export const PANEL_WIDTH_MIN = 280;
export const PANEL_WIDTH_MAX = 560;

export function clampPanelWidth(width: number): number {
  if (!Number.isFinite(width)) return PANEL_WIDTH_DEFAULT;
  return Math.min(PANEL_WIDTH_MAX, Math.max(PANEL_WIDTH_MIN, width));
}

// A stored text that is not a finite number counts as the default.
export function panelWidthFromStored(stored: string | null): number {
  if (stored === null || stored.trim() === '') return PANEL_WIDTH_DEFAULT;
  return clampPanelWidth(Number(stored));
}

export function readPanelWidth(): number {
  try {
    return panelWidthFromStored(window.localStorage.getItem(PANEL_WIDTH_KEY));
  } catch {
    return PANEL_WIDTH_DEFAULT;
  }
}

export function writePanelWidth(width: number) {
  try {
    window.localStorage.setItem(PANEL_WIDTH_KEY, String(width));
  } catch {
    // Without local storage the width lasts only while the view is shown.
  }
}
