import { useEffect, useState } from 'preact/hooks';
import { LOCALES, useLanguageStore, useTranslation, type Lang } from '../../i18n';
import { auditActionLabel } from '../../lib/audit';
import { listAudit, type AuditEntry } from '../../lib/commands';
import { MODEL_SERVER, NETWORK_ACTIONS, UPDATE_SERVER } from './servers';

const MAX_SHOWN = 20;

// The card's own sentences, around the server names it shows as code.
const TEXTS: Record<Lang, { lead: string; tail: string; empty: string }> = {
  de: {
    lead: 'Jede ausgehende Verbindung für Software (Update-Prüfung, Modell-Download) wird lokal protokolliert. Dokumentinhalte verlassen das Gerät nie — es gehen nur Software-Metadaten an',
    tail: '.',
    empty: 'Noch keine Netzwerkaktivität.',
  },
  en: {
    lead: 'Every outgoing connection for software (update check, model download) is logged locally. Document content never leaves the device — only software metadata goes to',
    tail: '.',
    empty: 'No network activity yet.',
  },
  fr: {
    lead: 'Chaque connexion sortante pour le logiciel (vérification des mises à jour, téléchargement de modèles) est journalisée localement. Le contenu des documents ne quitte jamais l’appareil — seules des métadonnées logicielles partent vers',
    tail: '.',
    empty: 'Aucune activité réseau pour l’instant.',
  },
};

function networkTime(ms: unknown, lang: Lang): string {
  if (typeof ms !== 'number' || !Number.isFinite(ms)) return '—';
  return new Date(ms).toLocaleString(LOCALES[lang], { day: '2-digit', month: '2-digit', year: 'numeric', hour: '2-digit', minute: '2-digit' });
}

export function NetworkActivity() {
  const t = useTranslation();
  const lang = useLanguageStore((s) => s.lang);
  const texts = TEXTS[lang] ?? TEXTS.de;
  const [events, setEvents] = useState<AuditEntry[]>([]);
  useEffect(() => {
    let live = true;
    listAudit(null)
      .then((rows) => {
        if (live) setEvents(rows.filter((r) => NETWORK_ACTIONS.includes(r.action)));
      })
      // The card only informs; without the log it shows that nothing was recorded.
      .catch(() => {});
    return () => {
      live = false;
    };
  }, []);

  return (
    <section class="vx-compliance-card" data-testid="network-card">
      <h2>{t('compliance.networkTitle')}</h2>
      <p>
        {texts.lead} <code>{UPDATE_SERVER}</code> / <code>{MODEL_SERVER}</code>
        {texts.tail}
      </p>
      {events.length === 0 ? (
        <p class="vx-muted">{texts.empty}</p>
      ) : (
        <ul class="vx-compliance-net">
          {events.slice(0, MAX_SHOWN).map((e) => (
            <li key={e.id} data-testid="network-row">
              <span>{auditActionLabel(e.action, lang)}</span>
              <span class="vx-muted">{networkTime(e.createdAt, lang)}</span>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
