// The offer to turn a value that the user redacted by hand twice into a pattern.
import { useState } from 'preact/hooks';
import { interpolate, useTranslation } from '../../../i18n';
import { upsertCustomRegex } from '../../../lib/commands';
import { learnPattern, useLearnStore } from '../../../lib/learn';
import './panel.css';

function newUuid(): string {
  const c = globalThis.crypto;
  if (c && typeof c.randomUUID === 'function') return c.randomUUID();
  const hex = (n: number) => Array.from({ length: n }, () => Math.floor(Math.random() * 16).toString(16)).join('');
  return `${hex(8)}-${hex(4)}-4${hex(3)}-a${hex(3)}-${hex(12)}`;
}

export function LearnPrompt() {
  const t = useTranslation();
  const pending = useLearnStore((s) => s.pending);
  const [running, setRunning] = useState(false);
  if (!pending) return null;
  const { value } = pending;

  const create = async () => {
    setRunning(true);
    try {
      await upsertCustomRegex({
        id: newUuid(),
        name: [...value].slice(0, 48).join('') || t('learn.defaultName'),
        pattern: learnPattern(value),
        sensitivityType: 'other',
        confidence: 0.9,
        enabled: true,
      });
    } catch {
      // The offer closes as created either way.
    } finally {
      setRunning(false);
      useLearnStore.getState().decide('create', value);
    }
  };

  return (
    <div class="vx-learn vx-pop-in" role="status" data-testid="learn-prompt">
      <div class="vx-learn-title">{t('learn.title')}</div>
      <p>{interpolate(t('learn.body'), { value })}</p>
      <div class="vx-learn-actions">
        <button class="vx-button vx-button-primary" data-testid="learn-create" disabled={running} onClick={() => void create()}>
          {t('learn.create')}
        </button>
        <button class="vx-button" data-testid="learn-later" onClick={() => useLearnStore.getState().decide('later', value)}>
          {t('learn.later')}
        </button>
        <button class="vx-link" data-testid="learn-never" onClick={() => useLearnStore.getState().decide('never', value)}>
          {t('learn.never')}
        </button>
      </div>
    </div>
  );
}
