// The PDF/A card of the system tab: it looks for an installed Ghostscript, and a back
// end without PDF/A support counts as none found.
import { useEffect, useState } from 'preact/hooks';
import { interpolate, useTranslation } from '../../i18n';
import { detectGhostscript } from '../../lib/commands';
import { openWebPage } from '../../lib/dialogs';
import { Card } from './controls';

interface Ghostscript {
  path: string;
  version: string;
}

function readGhostscript(v: unknown): Ghostscript | null {
  if (typeof v !== 'object' || v === null) return null;
  const o = v as Record<string, unknown>;
  return typeof o.path === 'string' && typeof o.version === 'string' ? { path: o.path, version: o.version } : null;
}

const GHOSTSCRIPT_DOWNLOAD = 'https://www.ghostscript.com/releases/gsdnld.html';

// The system browser shows the page; a desktop without one leaves the card as it is.
const openDownloadPage = () => void openWebPage(GHOSTSCRIPT_DOWNLOAD).catch(() => {});

export function PdfaCard() {
  const t = useTranslation();
  const [found, setFound] = useState<Ghostscript | null>(null);
  const [checking, setChecking] = useState(false);
  const [path, setPath] = useState('');
  const detect = async (text: string | null) => {
    setChecking(true);
    const override = text === null || text.trim() === '' ? null : text.trim();
    try {
      setFound(readGhostscript(await detectGhostscript(override)));
    } catch {
      setFound(null);
    } finally {
      setChecking(false);
    }
  };
  useEffect(() => void detect(null), []);
  return (
    <Card title={t('settings.pdfaTitle')} testId="settings-pdfa">
      <p class="vx-muted">
        {t('settings.pdfaIntro')}{' '}
        <button type="button" class="vx-link-button" data-testid="pdfa-intro-link" onClick={openDownloadPage}>
          {t('settings.pdfaIntroLink')}
        </button>
        {t('settings.pdfaIntroTail')}
      </p>
      {found ? (
        <p data-testid="pdfa-state">
          ● {interpolate(t('settings.pdfaDetected'), { version: found.version })}
          <br />
          <code>{found.path}</code>
        </p>
      ) : (
        <p data-testid="pdfa-state">
          ○ {t('settings.pdfaNotFound')}{' '}
          <button type="button" class="vx-button vx-button-small" data-testid="pdfa-download" onClick={openDownloadPage}>
            {t('settings.pdfaDownload')} ↗
          </button>
        </p>
      )}
      <div class="vx-settings-inline">
        <input
          type="text"
          data-testid="pdfa-path"
          class="vx-input vx-settings-grow"
          value={path}
          placeholder={t('settings.pdfaPathPlaceholder')}
          aria-label={t('settings.pdfaPathPlaceholder')}
          onInput={(e) => setPath((e.currentTarget as HTMLInputElement).value)}
        />
        <button type="button" class="vx-button" data-testid="pdfa-check" disabled={checking} onClick={() => void detect(path)}>
          {checking ? t('settings.pdfaChecking') : t('settings.pdfaCheck')}
        </button>
      </div>
      <p class="vx-muted vx-settings-hint">{t('settings.pdfaNote')}</p>
    </Card>
  );
}
