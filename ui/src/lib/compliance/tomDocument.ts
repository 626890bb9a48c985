// The TOM document (Art. 32 DSGVO) made from the settings view: a record of the
// measures in force on this installation and a PDF that prints the record's checksum.
import { recordChecksum } from './canonical';
import { renderLayout, type Layout, type LayoutItem } from './exportDocuments';

export interface TomDocumentRecord {
  schema: 'tarnwerk-tom-document';
  version: 1;
  organisation: string;
  retentionDays: number;
  anonymizeAvailable: boolean;
  appVersion: string;
  createdAt: string;
}

export function tomDocumentRecord(f: { organisation: string; retentionDays: number; appVersion: string; createdAt: string }): TomDocumentRecord {
  return {
    schema: 'tarnwerk-tom-document',
    version: 1,
    organisation: f.organisation,
    retentionDays: Math.trunc(f.retentionDays),
    anonymizeAvailable: true,
    appVersion: f.appVersion,
    createdAt: f.createdAt,
  };
}

const SECTIONS = (r: TomDocumentRecord): [string, string][] => [
  [
    '1. Vertraulichkeit (Verschlüsselung & Zugangs kontrolle)',
    'Sämtliche Verarbeitung (Parsing, Erkennung, Schwärzung, Verifikation) erfolgt 100 % lokal; zu keinem Zeitpunkt besteht eine Netzverbindung zum Zweck der Verarbeitung, und es werden keine Daten an einen Auftragsverarbeiter (Art. 28) übertragen. Kryptografische Schlüssel werden im Betriebssystem-Keychain (Windows DPAPI / macOS Keychain / Linux Secret Service) verwahrt. Die Re-Identifikationszuordnung (Anonymisierungsmodus) wird mit ChaCha20-Poly1305 verschlüsselt at-rest gespeichert (zufälliger Nonce pro Datei). Der Zugriff setzt die lokale Betriebssitzung des Nutzers voraus.',
  ],
  [
    '2. Integrität (Fail-closed-Verifikation & Hash-Chain)',
    'Jede Ausgabe durchläuft eine fail-closed-Verifikation: der Textlayer der geschwärzten Regionen muss leer sein, und eine residuale PII-Re-Erkennung auf die Ausgabe darf keine Treffer liefern. Schlägt ein Tor fehl, wird die Datei sofort gelöscht und nicht ausgegeben. Ein Hash-Chain-Audit-Zertifikat  dokumentiert jede Schwärzung kryptografisch (SHA-256 über Original und Ausgabe).',
  ],
  [
    '3. Verfügbarkeit & Aufbewahrung',
    `Die Anwendungsdaten werden in einer lokalen SQLite-Datenbank gespeichert. Die Aufbewahrungsdauer für Verarbeitungsnachweise beträgt ${r.retentionDays} Tage (konfigurierbar); nach Ablauf werden die Einträge automatisch bereinigt.`,
  ],
  [
    '4. Pseudonymisierung',
    'Der Anonymisierungsmodus ersetzt PII durch stabile Token (z. B. „[PERSON 1]“) und führt eine verschlüsselte Zuordnung Token → Original, die ausschließlich lokal und nur mit dem Keychain-Schlüssel lesbar ist.',
  ],
  [
    '5. Verfahrensverlässigkeit (Modell-Verifikation)',
    'Eingesetzte Erkennungsmodelle (GLiNER, XLM-R, BERT-Varianten) werden lokal ausgeliefert und über ein signiertes Manifest verifiziert. Die Qualität der Erkennung wird pro Dokument als Vertrauens-Score ausgewiesen; eine menschliche Fachprüfung bleibt für jede Ausgabe vorgesehen ( Vier-Augen-Prinzip empfohlen).',
  ],
  [
    '6. Organisatorische Maßnahmen',
    'Die Schlüsselverwahrung obliegt der Verantwortung des Nutzers (Betriebssystem-Benutzerkonto). Tarnwerk Studio führt kein Mehrmandanten-Setup und keinen Remote-Zugriff. Updates werden signiert ausgeliefert (Ed25519) und vom Nutzer explizit bestätigt.',
  ],
];

export function tomLayout(r: TomDocumentRecord, checksum: string): Layout {
  const items: LayoutItem[] = [
    { text: 'TOM-DOKUMENTATION', size: 16, bold: true, gap: 2 },
    { text: 'Technische und organisatorische Maßnahmen (Art. 32 DSGVO)', size: 11, bold: true, gap: 14 },
  ];
  if (r.organisation !== '') items.push({ text: `Verantwortliche Stelle:  ${r.organisation}`, gap: 8 });
  items.push(
    { text: `Erstellt am:  ${r.createdAt}    Tarnwerk Studio v${r.appVersion}`, gap: 12 },
    {
      text: 'Diese Dokumentation beschreibt die technischen und organisatorischen Maßnahmen, mit denen Tarnwerk Studio die Vertraulichkeit, Integrität und Verfügbarkeit personenbezogener Daten bei der Schwärzung gewährleistet. Die Verarbeitung erfolgt ausnahmslos lokal auf dem Gerät des Nutzers (§ 203 StGB).',
      gap: 12,
    },
  );
  for (const [heading, text] of SECTIONS(r)) items.push({ text: heading, size: 11, bold: true, gap: 2 }, { text, size: 10, gap: 8 });
  items.push({ text: 'Prüfsumme dieser Dokumentation (SHA-256)', size: 9, bold: true, gap: 2 }, { text: checksum, size: 8, gap: 10 });
  return { createdAt: r.createdAt, items };
}

// The record, its checksum and the PDF bytes.
export async function buildTomDocument(f: { organisation: string; retentionDays: number; appVersion: string; createdAt: string }): Promise<Uint8Array> {
  const record = tomDocumentRecord(f);
  return renderLayout(tomLayout(record, await recordChecksum(record)));
}
