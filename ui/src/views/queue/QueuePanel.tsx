// The background queue at the top of the library: polls `queue_status` while shown and
// lets the user cancel or restart a job. A failed poll keeps the last status.
import { useEffect, useRef } from 'preact/hooks';
import { interpolate, useTranslation } from '../../i18n';
import { cancelJob, queueStatus, resetDocument } from '../../lib/commands';
import { listen } from '../../lib/ipc';
import { useJobsStore } from './jobsStore';
import { RESTARTABLE, averageLine, formatDuration, jobName, phaseLine, readQueueStatus, stageText, useQueueStatusStore } from './queueFormat';
import './queue.css';

const POLL_MS = 1200;

export function QueuePanel() {
  const t = useTranslation();
  const status = useQueueStatusStore((s) => s.status);
  const batch = useJobsStore((s) => s.batch);
  const alive = useRef(true);

  const poll = async () => {
    try {
      const s = readQueueStatus(await queueStatus());
      if (s && alive.current) useQueueStatusStore.getState().set(s);
    } catch {
      // The next poll shows the real state.
    }
  };

  useEffect(() => {
    alive.current = true;
    void poll();
    const timer = setInterval(() => void poll(), POLL_MS);
    let off: (() => void) | null = null;
    void listen('document-changed', () => void poll()).then((o) => {
      if (alive.current) off = o;
      else o();
    });
    return () => {
      alive.current = false;
      clearInterval(timer);
      off?.();
    };
  }, []);

  const after = (p: Promise<unknown>) => void p.catch(() => {}).finally(() => void poll());

  if (!status) return null;
  const { active, queued, recent } = status;
  if (active.length === 0 && queued.length === 0 && recent.length === 0) return null;
  const running = active.length + queued.length;
  const average = averageLine(recent, t);

  return (
    <section class="vx-queue" data-testid="queue-panel" aria-label={t('queue.title')}>
      <header class="vx-queue-head">
        <strong>{t('queue.title')}</strong>
        <span class="vx-queue-counts">
          {batch && batch.total > 1 && (
            <span data-testid="queue-batch">{interpolate(t('queue.batchProgress'), { done: batch.settled, total: batch.total })}</span>
          )}
          {running > 0 && (
            <span data-testid="queue-count">
              {active.length > 0 ? `${active.length} ${t('queue.activeSuffix')}` : `${queued.length} ${t('queue.queuedSuffix')}`}
            </span>
          )}
        </span>
      </header>
      {active.map((j) => (
        <div key={j.id} class="vx-queue-line" data-testid="queue-active" data-job-id={j.id}>
          <span class="vx-queue-dot vx-queue-dot-pulse" aria-hidden="true" />
          <span class="vx-queue-name">{jobName(j)}</span>
          <span class="vx-muted">{stageText(j.stage, t)}</span>
          {j.source === 'hotfolder' && <span class="vx-badge">Hotfolder</span>}
          <button
            class="vx-button vx-button-small"
            title={t('queue.abortTitle')}
            aria-label={t('queue.abortTitle')}
            onClick={() => after(cancelJob(j.id))}
          >
            {t('work.cancel')}
          </button>
        </div>
      ))}
      {queued.map((j) => (
        <div key={j.id} class="vx-queue-line" data-testid="queue-queued" data-job-id={j.id}>
          <span class="vx-queue-dot" aria-hidden="true" />
          <span class="vx-queue-name">{jobName(j)}</span>
          <span class="vx-muted">{stageText('queued', t)}</span>
          {j.source === 'hotfolder' && <span class="vx-badge">Hotfolder</span>}
          <button class="vx-button vx-button-small" title={t('queue.dequeueTitle')} onClick={() => after(cancelJob(j.id))}>
            {t('work.cancel')}
          </button>
        </div>
      ))}
      {recent.length > 0 && (
        <div class="vx-queue-recent">
          {average && (
            <div class="vx-muted" data-testid="queue-average">
              {average}
            </div>
          )}
          {recent.map((j) => {
            const total = formatDuration(j.totalMs);
            const phases = phaseLine(j, t);
            return (
              <div key={j.id} class="vx-queue-entry" data-testid="queue-recent" data-job-id={j.id}>
                <div class="vx-queue-line">
                  <span class={j.stage === 'failed' ? 'vx-queue-dot vx-queue-dot-failed' : 'vx-queue-dot vx-queue-dot-outline'} aria-hidden="true" />
                  <span class="vx-queue-name">{jobName(j)}</span>
                  <span class={j.stage === 'failed' ? 'vx-queue-failed' : 'vx-muted'}>
                    {stageText(j.stage, t)}
                    {total !== null && ` · ${total}`}
                  </span>
                  {RESTARTABLE.has(j.stage) && (
                    <button
                      class="vx-button vx-button-small"
                      title={t('queue.restartTitle')}
                      onClick={() => after(resetDocument(j.documentId))}
                    >
                      {t('queue.restart')}
                    </button>
                  )}
                </div>
                {phases && <div class="vx-queue-phases vx-muted">{phases}</div>}
              </div>
            );
          })}
        </div>
      )}
    </section>
  );
}
