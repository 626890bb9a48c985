import { useEffect, useRef, useState } from 'preact/hooks';
import { useLanguageStore, useTranslation } from '../i18n';
import { useWorkProgressStore } from '../lib/events';
import { cancelWork } from '../lib/commands';
import { formatRemaining, progressPercent, progressText } from './progress';

export function WorkProgressOverlay() {
  const t = useTranslation();
  const lang = useLanguageStore((s) => s.lang);
  const active = useWorkProgressStore((s) => s.active);
  const stage = useWorkProgressStore((s) => s.stage);
  const current = useWorkProgressStore((s) => s.current);
  const total = useWorkProgressStore((s) => s.total);
  const label = useWorkProgressStore((s) => s.label);
  const [cancelling, setCancelling] = useState(false);
  const [remaining, setRemaining] = useState('');
  const startRef = useRef<number | null>(null);
  const latest = useRef({ current, total });
  latest.current = { current, total };

  useEffect(() => {
    if (!active) setCancelling(false);
  }, [active]);

  useEffect(() => {
    if (current === null || total === null || current < 1) {
      startRef.current = null;
      setRemaining('');
    } else if (startRef.current === null) {
      startRef.current = Date.now();
    }
  }, [current, total]);

  useEffect(() => {
    if (!active) return;
    const timer = setInterval(() => {
      const start = startRef.current;
      const { current: c, total: tt } = latest.current;
      if (start === null || c === null || tt === null) return;
      const elapsed = (Date.now() - start) / 1000;
      if (elapsed < 1) return;
      const rate = c / elapsed;
      setRemaining(formatRemaining((tt - c) / rate));
    }, 1000);
    return () => clearInterval(timer);
  }, [active]);

  if (!active) return null;
  const percent = progressPercent(current, total);
  const text = progressText(lang, { stage, current, total, label }, cancelling);
  return (
    <div class="vx-progress vx-pop-in" role="status" data-testid="work-progress">
      <div class="vx-progress-head">
        <span class="vx-progress-text">{text}</span>
        {percent !== null && (
          <span class="vx-progress-num">
            {percent}%{remaining !== '' ? ` · ${remaining}` : ''}
          </span>
        )}
      </div>
      <div class="vx-progress-track">
        {percent !== null ? (
          <progress class="vx-progress-bar scan-line" max={100} value={percent} />
        ) : (
          <div class="vx-progress-indeterminate" />
        )}
      </div>
      <button
        class="vx-button vx-press vx-progress-cancel"
        disabled={cancelling}
        onClick={() => {
          setCancelling(true);
          cancelWork().catch(() => {});
        }}
      >
        {t('work.cancel')}
      </button>
    </div>
  );
}
