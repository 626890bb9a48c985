import { useEffect, useState } from 'preact/hooks';
import { useTranslation } from '../../i18n';
import { listAudit, type AuditEntry } from '../../lib/commands';
import { MODEL_SERVER, NETWORK_ACTIONS, UPDATE_SERVER } from './servers';

const MAX_SHOWN = 20;

function networkTime(ms: unknown): string {
  if (typeof ms !== 'number' || !Number.isFinite(ms)) return '—';
  return new Date(ms).toLocaleString('de-DE', { day: '2-digit', month: '2-digit', year: 'numeric', hour: '2-digit', minute: '2-digit' });
}

export function NetworkActivity() {
  const t = useTranslation();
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
        Jede ausgehende Verbindung für Software (Update-Prüfung, Modell-Download) wird lokal protokolliert. Dokumentinhalte
        verlassen das Gerät nie — es gehen nur Software-Metadaten an <code>{UPDATE_SERVER}</code> / <code>{MODEL_SERVER}</code>.
      </p>
      {events.length === 0 ? (
        <p class="vx-muted">Noch keine Netzwerkaktivität.</p>
      ) : (
        <ul class="vx-compliance-net">
          {events.slice(0, MAX_SHOWN).map((e) => (
            <li key={e.id} data-testid="network-row">
              <code>{e.action}</code>
              <span class="vx-muted">{networkTime(e.createdAt)}</span>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
