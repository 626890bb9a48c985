// The program information page: installed version, the debug log, the release history
// and the detection engines.
import { useEffect, useState } from 'preact/hooks';
import { interpolate, translate, useLanguageStore, useTranslation } from '../../i18n';
import { invoke, shell } from '../../lib/ipc';
import { Logo } from '../../app/Logo';
import { toast } from '../../app/toasts';
import { appVersion } from '../review/export/openOrReveal';
import { ENGINE_LIST } from './engines';
import { RELEASES, renderInlineMarks, type ReleaseEntry } from './releaseNotes';
import './info.css';

function Marks({ text }: { text: string }) {
  return (
    <>
      {renderInlineMarks(text).map((p, i) => (p.kind === 'bold' ? <strong key={i}>{p.text}</strong> : p.kind === 'code' ? <code key={i}>{p.text}</code> : p.text))}
    </>
  );
}

// Shows the debug log selected in its folder; any failure ends in the one toast.
export async function revealDebugLog(): Promise<void> {
  const fail = () => {
    toast({ kind: 'error', title: translate(useLanguageStore.getState().lang, 'info.debugLogFailed') });
  };
  try {
    const path = await invoke<string | null>('debug_log_path');
    if (typeof path !== 'string' || path === '' || (await shell<boolean>('file_exists', { path })) !== true) return fail();
    await shell('reveal_path', { path });
  } catch {
    fail();
  }
}

function Release({ release, installed, open }: { release: ReleaseEntry; installed: boolean; open: boolean }) {
  const t = useTranslation();
  return (
    <details class="vx-info-release" open={open} data-testid="info-release" data-version={release.version}>
      <summary>
        <span class="vx-info-plus" aria-hidden="true">
          +
        </span>
        <span class="vx-mono">v{release.version}</span>
        <span class="vx-muted">{release.date}</span>
        {installed && (
          <span class="vx-info-badge" data-testid="info-installed">
            {t('info.installed')}
          </span>
        )}
      </summary>
      {/* The notes are German in every interface language. */}
      <div class="vx-info-notes" lang="de">
        {release.sections.map((s, i) => (
          <div key={i}>
            {s.title !== '' && <h4>{s.title}</h4>}
            {s.paragraphs.map((p, j) => (
              <p key={`p${j}`}>
                <Marks text={p} />
              </p>
            ))}
            {s.bullets.length > 0 && (
              <ul>
                {s.bullets.map((b, j) => (
                  <li key={j}>
                    <Marks text={b} />
                  </li>
                ))}
              </ul>
            )}
          </div>
        ))}
      </div>
    </details>
  );
}

export function InfoView() {
  const t = useTranslation();
  const [version, setVersion] = useState('…');

  useEffect(() => {
    let live = true;
    appVersion()
      .then((v) => live && setVersion(typeof v === 'string' ? v : '?'))
      .catch(() => live && setVersion('?'));
    return () => {
      live = false;
    };
  }, []);

  // The installed release starts open; before the version is known, the newest.
  const openIndex = version === '…' ? 0 : RELEASES.findIndex((r) => r.version === version);

  return (
    <section class="vx-view vx-info" data-testid="info-view">
      <header class="vx-view-head">
        <div>
          <h1 class="vx-heading">{t('info.title')}</h1>
          <p class="vx-muted">{t('info.subtitle')}</p>
        </div>
      </header>

      <section class="vx-info-card vx-info-version">
        <Logo />
        <div>
          <h2>{t('info.version')}</h2>
          <p class="vx-mono" data-testid="info-version">
            Tarnwerk Studio · v{version}
          </p>
          <p class="vx-muted">{t('info.versionHint')}</p>
          <button type="button" class="vx-button" data-testid="info-debug-log" onClick={() => void revealDebugLog()}>
            {t('info.debugLog')}
          </button>
        </div>
      </section>

      <section class="vx-info-card">
        <h2>{t('info.history')}</h2>
        <p class="vx-muted">{t('info.historySubtitle')}</p>
        <p class="vx-mono" data-testid="info-release-count">
          {interpolate(t('info.releaseCount'), { count: RELEASES.length })}
        </p>
        {RELEASES.length === 0 ? (
          <p class="vx-muted">{t('info.noHistory')}</p>
        ) : (
          <div key={`${version}`}>
            {RELEASES.map((r, i) => (
              <Release key={r.version} release={r} installed={r.version === version} open={i === openIndex} />
            ))}
          </div>
        )}
        <p class="vx-muted">{t('info.historyLanguage')}</p>
      </section>

      <section class="vx-info-card">
        <h2>{t('info.engines')}</h2>
        <ul class="vx-info-engines" data-testid="info-engines">
          {ENGINE_LIST.map(([name, detail]) => (
            <li key={name}>
              <span>{name}</span>
              <span class="vx-mono vx-muted">{detail}</span>
            </li>
          ))}
        </ul>
      </section>

      <section class="vx-info-card vx-info-local">
        <p>{t('info.local')}</p>
        <p>{t('info.s203')}</p>
      </section>
    </section>
  );
}
