// The three documents written next to an export: the local-processing certificate, the
// Art. 30 record and the redaction protocol. Each prints the checksum of its record, so
// anyone can rebuild the record from the facts on the page and check it with a plain
// JSON library and a hash tool. Layout is a flat list of text blocks; the PDF writer is
// loaded only when a document is actually written.

import { canonicalJson } from './canonical';
import { CERTIFICATE_RECORD_NAMESPACE } from './certificatePdf';

export interface AvvCertificateRecord {
  schema: 'tarnwerk-avv-certificate';
  version: 1;
  documentName: string;
  originalSha256: string | null;
  redactedSha256: string | null;
  redactions: number;
  pagesAffected: number;
  verificationPassed: boolean;
  modeLabel: string;
  createdAt: string;
  appVersion: string;
}

export interface VvtEntryRecord {
  schema: 'tarnwerk-vvt-entry';
  version: 1;
  documentName: string;
  originalSha256: string | null;
  redactedSha256: string | null;
  categories: string[];
  redactions: number;
  pagesAffected: number;
  modeLabel: string;
  retentionDays: number;
  verificationPassed: boolean;
  createdAt: string;
  appVersion: string;
}

export interface ProtocolEntry {
  page: number;
  type: string;
  confidence: number;
}

export interface RedactionProtocolRecord {
  schema: 'tarnwerk-redaction-protocol';
  version: 1;
  documentName: string;
  originalSha256: string | null;
  redactedSha256: string | null;
  redactionStyle: string;
  entries: ProtocolEntry[];
  totalRedactions: number;
  pagesAffected: number;
  verificationPassed: boolean;
  createdAt: string;
  appVersion: string;
}

// What every record is made from.
export interface ExportFacts {
  documentName: string;
  originalSha256: string | null;
  redactedSha256: string | null;
  redactions: number;
  pagesAffected: number;
  verificationPassed: boolean;
  modeLabel: string;
  createdAt: string;
  appVersion: string;
}

export function avvCertificateRecord(f: ExportFacts): AvvCertificateRecord {
  return {
    schema: 'tarnwerk-avv-certificate',
    version: 1,
    documentName: f.documentName,
    originalSha256: f.originalSha256,
    redactedSha256: f.redactedSha256,
    redactions: f.redactions,
    pagesAffected: f.pagesAffected,
    verificationPassed: f.verificationPassed,
    modeLabel: f.modeLabel,
    createdAt: f.createdAt,
    appVersion: f.appVersion,
  };
}

const byCodeUnits = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

// `categories` in order of first occurrence; the record keeps them sorted so that its
// checksum does not depend on the order of the review list.
export function vvtEntryRecord(f: ExportFacts, categories: string[], retentionDays: number): VvtEntryRecord {
  return {
    schema: 'tarnwerk-vvt-entry',
    version: 1,
    documentName: f.documentName,
    originalSha256: f.originalSha256,
    redactedSha256: f.redactedSha256,
    categories: [...categories].sort(byCodeUnits),
    redactions: f.redactions,
    pagesAffected: f.pagesAffected,
    modeLabel: f.modeLabel,
    retentionDays,
    verificationPassed: f.verificationPassed,
    createdAt: f.createdAt,
    appVersion: f.appVersion,
  };
}

export function redactionProtocolRecord(f: ExportFacts, styleText: string, entries: ProtocolEntry[]): RedactionProtocolRecord {
  return {
    schema: 'tarnwerk-redaction-protocol',
    version: 1,
    documentName: f.documentName,
    originalSha256: f.originalSha256,
    redactedSha256: f.redactedSha256,
    redactionStyle: styleText,
    entries,
    totalRedactions: f.redactions,
    pagesAffected: f.pagesAffected,
    verificationPassed: f.verificationPassed,
    createdAt: f.createdAt,
    appVersion: f.appVersion,
  };
}

// ---- layout -------------------------------------------------------------------------

export type Rgb = [number, number, number];

export interface TextBlock {
  text: string;
  size?: number;
  bold?: boolean;
  color?: Rgb;
  gap?: number;
}
export type LayoutItem = TextBlock | { advance: number };

export interface Layout {
  items: LayoutItem[];
  createdAt: string;
  // Text stored in the document's XMP metadata under the namespace, for a checker to read back.
  embedded?: { namespace: string; text: string };
}

const GREY: Rgb = [60, 60, 60];
const SOFT: Rgb = [90, 90, 90];
const LABEL: Rgb = [80, 80, 80];
const FAILED: Rgb = [170, 30, 30];
const NOT_RECORDED = 'nicht erfasst';

const labelValue = (label: string, value: string | number, extra: Omit<TextBlock, 'text'> = {}): TextBlock => ({
  text: `${label}:  ${value}`,
  ...extra,
});
const versionText = (v: string) => `v${v} — 100 % lokal`;

export function certificateLayout(r: AvvCertificateRecord, checksum: string): Layout {
  return {
    createdAt: r.createdAt,
    embedded: { namespace: CERTIFICATE_RECORD_NAMESPACE, text: canonicalJson(r) },
    items: [
      { text: 'BESCHEINIGUNG', size: 16, bold: true, gap: 2 },
      { text: 'Nachweis der lokalen Verarbeitung gemäß § 203 StGB', size: 11, bold: true, gap: 14 },
      {
        text:
          'Tarnwerk Studio (Desktop) hat das unten bezeichnete Dokument ausschließlich lokal auf diesem Gerät verarbeitet (Schwärzung und fail-closed-Verifikation). An keiner Stelle der Verarbeitung wurden Daten an einen Auftragsverarbeiter (Art. 28 DSGVO) oder an Dritte übertragen; es bestand keine Netzverbindung zum Zweck der Verarbeitung.',
        gap: 8,
      },
      {
        text: 'Daher ist für diesen Vorgang kein Auftragsverarbeitungsvertrag (AVV) nach Art. 28 DSGVO erforderlich.',
        bold: true,
        gap: 16,
      },
      { text: 'Verarbeitungsnachweis', size: 12, bold: true, gap: 8 },
      labelValue('Dokument', r.documentName, { gap: 4 }),
      labelValue('Modus', r.modeLabel, { gap: 4 }),
      labelValue('Schwärzungen', r.redactions, { gap: 4 }),
      labelValue('Betroffene Seiten', r.pagesAffected, { gap: 4 }),
      r.verificationPassed
        ? labelValue('Verifikation (fail-closed)', 'bestanden — Ausgabe ist bereinigt', { gap: 4 })
        : labelValue('Verifikation (fail-closed)', 'nicht bestanden', { gap: 4, color: FAILED }),
      labelValue('Erstellt am', r.createdAt, { gap: 4 }),
      labelValue('Tarnwerk Studio', versionText(r.appVersion), { gap: 8 }),
      { text: 'Originaldokument (SHA-256, vollständig)', size: 9, bold: true, gap: 2 },
      { text: r.originalSha256 ?? NOT_RECORDED, size: 8, color: GREY, gap: 6 },
      { text: 'Geschwärzte Ausgabe (SHA-256, vollständig)', size: 9, bold: true, gap: 2 },
      { text: r.redactedSha256 ?? NOT_RECORDED, size: 8, color: GREY, gap: 8 },
      {
        text: 'Prüfsumme dieser Bescheinigung (SHA-256 über den kanonischen Nachweis-Datensatz)',
        size: 9,
        bold: true,
        gap: 2,
      },
      { text: checksum, size: 8, color: GREY, gap: 10 },
      {
        text:
          'Die Integrität dieser Bescheinigung prüfen Sie, indem Sie die Ausgabedatei erneut mit SHA-256 hashen und mit dem oben ausgewiesenen Wert vergleichen. Die Verarbeitung erfolgte ausschließlich lokal; ein Auftragsverarbeiter wurde nicht eingeschaltet.',
        size: 9,
        color: SOFT,
        gap: 16,
      },
      { text: 'Ort, Datum: ______________________     Unterschrift: ______________________', gap: 4 },
    ],
  };
}

const field = (label: string, value: string): LayoutItem[] => [
  { text: label, size: 9, bold: true, gap: 1, color: LABEL },
  { text: value, size: 10, gap: 10 },
];

// `categoriesInOrder`: the record's categories in order of first occurrence, as printed.
export function vvtLayout(r: VvtEntryRecord, checksum: string, categoriesInOrder: string[] = r.categories): Layout {
  return {
    createdAt: r.createdAt,
    items: [
      { text: 'VERFAHRENSVERZEICHNIS', size: 16, bold: true, gap: 2 },
      { text: 'Eintrag nach Art. 30 DSGVO (automatisch erstellt)', size: 11, bold: true, gap: 14 },
      {
        text:
          'Dieser Eintrag dokumentiert eine einzelne Verarbeitung personenbezogener Daten, die mit Tarnwerk Studio durchgeführt wurde. Er kann in das Verzeichnis von Verarbeitungstätigkeiten nach Art. 30 DSGVO übernommen werden.',
        gap: 14,
        color: SOFT,
      },
      ...field('Verantwortlicher (Art. 30 Abs. 1 lit. a)', '______________________________________________'),
      ...field(
        'Zweck der Verarbeitung (Art. 30 Abs. 1 lit. b)',
        `${r.modeLabel} personenbezogener Daten zur Vorbereitung der Weitergabe / Offenlegung der Akte unter Wahrung von Geheimhaltungspflichten (§ 203 StGB).`,
      ),
      ...field(
        'Kategorien personenbezogener Daten (Art. 30 Abs. 1 lit. c)',
        categoriesInOrder.length > 0 ? categoriesInOrder.join(', ') : 'Keine Kategorien erfasst (manuell prüfen).',
      ),
      ...field(
        'Kategorien betroffener Personen (Art. 30 Abs. 1 lit. c)',
        'Betroffene der dokumentierten Vorgänge (z. B. Mandanten / Patienten / Beteiligte).',
      ),
      ...field(
        'Kategorien Empfänger (Art. 30 Abs. 1 lit. d)',
        'Keine — die Verarbeitung erfolgt ausschließlich lokal auf diesem Gerät; es findet keine Übermittlung an Empfänger statt.',
      ),
      ...field('Übermittlung an Drittstaaten (Art. 30 Abs. 1 lit. e)', 'Keine.'),
      ...field(
        'Geplante Löschfristen (Art. 30 Abs. 1 lit. f)',
        `${r.retentionDays} Tage gemäß lokaler Aufbewahrungseinstellung; danach automatische Löschung der Verarbeitungsspuren auf diesem Gerät. Manuell erzeugte Ausgaben unterliegen der Kanzlei-Akte.`,
      ),
      ...field(
        'Technische und organisatorische Maßnahmen (Art. 30 Abs. 1 lit. g) / Art. 32',
        '100 % lokale Verarbeitung (kein Cloud-Zugriff, kein Auftragsverarbeiter); permanente, inhaltsentfernende Schwärzung; fail-closed-Verifikation der Ausgabe; SHA-256-Hash-Chain-Audit-Log; Verschlüsselung der lokalen Bibliothek.',
      ),
      { text: 'Bezugsnachweis', size: 12, bold: true, gap: 6 },
      ...field('Dokument', r.documentName),
      ...field('Anzahl Schwärzungen', `${r.redactions} auf ${r.pagesAffected} Seite(n)`),
      ...field('Verifikation (fail-closed)', r.verificationPassed ? 'bestanden — Ausgabe ist bereinigt' : 'nicht bestanden'),
      ...field('Geschwärzte Ausgabe (SHA-256)', r.redactedSha256 ?? NOT_RECORDED),
      ...field('Erstellt am', r.createdAt),
      ...field('Tarnwerk Studio', versionText(r.appVersion)),
      { text: 'Prüfsumme dieses Eintrags (SHA-256 über den kanonischen Datensatz)', size: 9, bold: true, gap: 2, color: LABEL },
      { text: checksum, size: 8, color: GREY, gap: 8 },
      {
        text:
          'Hinweis: Die vorstehenden Empfänger- und Drittlandangaben sind für die lokale Tarnwerk-Verarbeitung zutreffend. Sofern die geschwärzte Ausgabe anschließend vom Verantwortlichen selbst übermittelt wird (z. B. an Gerichte oder Gegenseite), ist dies eine separate, eigenständig zu dokumentierende Verarbeitung.',
        size: 9,
        color: SOFT,
        gap: 12,
      },
    ],
  };
}

// Entries per type, most first; equal counts keep the order in which the types first occur.
export function countsByType(entries: ProtocolEntry[]): { type: string; count: number }[] {
  const counts = new Map<string, number>();
  for (const e of entries) counts.set(e.type, (counts.get(e.type) ?? 0) + 1);
  // Array.prototype.sort is stable, so ties stay in insertion (first occurrence) order.
  return [...counts].map(([type, count]) => ({ type, count })).sort((a, b) => b.count - a.count);
}

export function confidenceRange(entries: ProtocolEntry[]): string | null {
  if (entries.length === 0) return null;
  let lo = Infinity;
  let hi = -Infinity;
  for (const e of entries) {
    lo = Math.min(lo, e.confidence);
    hi = Math.max(hi, e.confidence);
  }
  return `${lo}–${hi} %`;
}

export function protocolLayout(r: RedactionProtocolRecord, checksum: string): Layout {
  const items: LayoutItem[] = [
    { text: 'SCHWÄRZUNGSPROTOKOLL', size: 16, bold: true, gap: 2 },
    { text: 'Lesbare Dokumentation der durchgeführten Schwärzungen', size: 11, bold: true, gap: 14 },
    {
      text:
        'Dieses Protokoll dokumentiert Art, Umfang und Konfidenz der Schwärzungen im unten bezeichneten Dokument. Es enthält aus Datenschutzgründen KEINE Originalinhalte — nur Seite, Kategorie und Erkennungssicherheit. Die Verarbeitung erfolgte vollständig lokal auf diesem Gerät (§ 203 StGB).',
      gap: 12,
    },
    { text: 'Zusammenfassung', size: 12, bold: true, gap: 8 },
    labelValue('Dokument', r.documentName, { gap: 4 }),
    labelValue('Schwärzungsstil', r.redactionStyle, { gap: 4 }),
    labelValue('Schwärzungen gesamt', r.totalRedactions, { gap: 4 }),
    labelValue('Betroffene Seiten', r.pagesAffected, { gap: 4 }),
  ];
  const range = confidenceRange(r.entries);
  if (range !== null) items.push(labelValue('Erkennungssicherheit', range, { gap: 4 }));
  items.push(
    r.verificationPassed
      ? labelValue('Verifikation (fail-closed)', 'bestanden', { gap: 4 })
      : labelValue('Verifikation (fail-closed)', 'nicht bestanden', { gap: 4, color: FAILED }),
    labelValue('Erstellt am', r.createdAt, { gap: 4 }),
    labelValue('Tarnwerk Studio', versionText(r.appVersion), { gap: 12 }),
  );
  if (r.entries.length > 0) {
    items.push({ text: 'Aufschlüsselung nach Kategorie', size: 12, bold: true, gap: 6 });
    for (const { type, count } of countsByType(r.entries)) items.push({ text: `  ${type}:  ${count}`, size: 9, gap: 2 });
    items.push({ advance: 6 });
    const perPage = new Map<number, number>();
    for (const e of r.entries) perPage.set(e.page, (perPage.get(e.page) ?? 0) + 1);
    const pages = [...perPage].sort((a, b) => a[0] - b[0]).map(([p, n]) => `S.${p}: ${n}`);
    items.push({ text: 'Verteilung nach Seite', size: 12, bold: true, gap: 6 });
    items.push({ text: pages.join('   '), size: 8, color: GREY, gap: 12 });
  }
  items.push(
    { text: 'Originaldokument (SHA-256)', size: 9, bold: true, gap: 2 },
    { text: r.originalSha256 ?? NOT_RECORDED, size: 8, color: GREY, gap: 6 },
    { text: 'Geschwärzte Ausgabe (SHA-256)', size: 9, bold: true, gap: 2 },
    { text: r.redactedSha256 ?? NOT_RECORDED, size: 8, color: GREY, gap: 8 },
    { text: 'Prüfsumme dieses Protokolls (SHA-256 über den kanonischen Datensatz)', size: 9, bold: true, gap: 2 },
    { text: checksum, size: 8, color: GREY, gap: 10 },
  );
  return { createdAt: r.createdAt, items };
}

// ---- PDF writing --------------------------------------------------------------------

const MARGIN = 56;
const FIRST_BASELINE = 64;
// Room kept free below the last line of a page (its descenders included).
const BOTTOM_MARGIN = 48;
const DEFAULT_COLOUR: Rgb = [20, 20, 20];

export async function renderLayout(layout: Layout): Promise<Uint8Array> {
  const { jsPDF } = await import('jspdf');
  const doc = new jsPDF({ orientation: 'portrait', unit: 'pt', format: 'a4', compress: false });
  const created = new Date(layout.createdAt);
  if (!Number.isNaN(created.getTime())) doc.setCreationDate(created);
  if (layout.embedded) doc.addMetadata(layout.embedded.text, layout.embedded.namespace);
  const width = doc.internal.pageSize.getWidth() - 2 * MARGIN;
  const pageHeight = doc.internal.pageSize.getHeight();
  let y = FIRST_BASELINE;
  for (const item of layout.items) {
    if ('advance' in item) {
      y += item.advance;
      continue;
    }
    const size = item.size ?? 10;
    doc.setFont('helvetica', item.bold ? 'bold' : 'normal');
    doc.setFontSize(size);
    const [r, g, b] = item.color ?? DEFAULT_COLOUR;
    doc.setTextColor(r, g, b);
    const lines = doc.splitTextToSize(item.text, width) as string[];
    for (const line of lines) {
      // Every line stays inside the page: one that would reach into the bottom margin
      // starts the next page.
      if (y + 0.3 * size > pageHeight - BOTTOM_MARGIN && y > FIRST_BASELINE) {
        doc.addPage();
        y = FIRST_BASELINE;
      }
      doc.text(line, MARGIN, y);
      y += 1.35 * size;
    }
    y += item.gap ?? 6;
  }
  return new Uint8Array(doc.output('arraybuffer'));
}

export const buildCertificatePdf = (r: AvvCertificateRecord, checksum: string) => renderLayout(certificateLayout(r, checksum));
export const buildVvtPdf = (r: VvtEntryRecord, checksum: string, categoriesInOrder?: string[]) =>
  renderLayout(vvtLayout(r, checksum, categoriesInOrder));
export const buildProtocolPdf = (r: RedactionProtocolRecord, checksum: string) => renderLayout(protocolLayout(r, checksum));
