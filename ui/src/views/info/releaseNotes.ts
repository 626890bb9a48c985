// The release history compiled into the interface, and its reading. The notes are German;
// the newest releases add short English, French and Spanish summaries.

export interface ReleaseSection {
  title: string;
  paragraphs: string[];
  bullets: string[];
}

export interface ReleaseEntry {
  version: string;
  date: string;
  sections: ReleaseSection[];
}

const HEADING = /^##\s+(\d+\.\d+\.\d+)\s+[—-]\s+(.+)$/;

export function parseReleaseNotes(text: string): ReleaseEntry[] {
  const releases: ReleaseEntry[] = [];
  let release: ReleaseEntry | null = null;
  let section: ReleaseSection | null = null;
  let paragraph: string[] = [];
  const endParagraph = () => {
    if (paragraph.length > 0 && section) section.paragraphs.push(paragraph.join(' '));
    paragraph = [];
  };
  for (const raw of text.split('\n')) {
    const line = raw.replace(/\r$/, '').trim();
    const heading = HEADING.exec(line);
    if (heading) {
      endParagraph();
      release = { version: heading[1]!, date: heading[2]!.trim(), sections: [] };
      releases.push(release);
      section = null;
      continue;
    }
    if (!release) continue;
    if (line.startsWith('### ')) {
      endParagraph();
      section = { title: line.slice(4).trim(), paragraphs: [], bullets: [] };
      release.sections.push(section);
      continue;
    }
    if (line === '') {
      endParagraph();
      continue;
    }
    if (!section) {
      section = { title: '', paragraphs: [], bullets: [] };
      release.sections.push(section);
    }
    if (line.startsWith('- ')) {
      endParagraph();
      section.bullets.push(line.slice(2));
    } else paragraph.push(line);
  }
  endParagraph();
  return releases;
}

export type InlinePiece = { kind: 'plain' | 'bold' | 'code'; text: string };

// Cuts at every shortest run in double asterisks or backticks; an unclosed mark stays text.
export function renderInlineMarks(text: string): InlinePiece[] {
  const pieces: InlinePiece[] = [];
  const re = /\*\*(.+?)\*\*|`(.+?)`/g;
  let last = 0;
  for (const m of text.matchAll(re)) {
    if (m.index! > last) pieces.push({ kind: 'plain', text: text.slice(last, m.index) });
    pieces.push(m[1] !== undefined ? { kind: 'bold', text: m[1] } : { kind: 'code', text: m[2]! });
    last = m.index! + m[0].length;
  }
  if (last < text.length) pieces.push({ kind: 'plain', text: text.slice(last) });
  return pieces;
}

const NOTES = `# Changelog — Tarnwerk Studio (Desktop)

Alle Schwärzung, Erkennung und Verifikation laufen zu 100 % lokal auf diesem Gerät ab (§ 203 StGB). Keine Daten verlassen die Maschine.

## 0.8.27 — 2026-11-07

### Auskunft & Wörterbuch
- **DSAR-Ansicht:** Auskunft nach Art. 15 DSGVO je Fall, mit Zurückbehalten einzelner Werte (Art. 15 Abs. 4).
- Wörterbuch-Regeln als CSV exportieren und importieren; doppelte Regeln werden mit verständlicher Meldung abgelehnt.
- Eigene Muster: Assistent schlägt aus einem Beispiel wie \`INV-2026-001\` ein Muster vor.

### Oberfläche
- Anleitung mit Suche und Inhaltsverzeichnis; Info-Seite mit Versionsverlauf.
- Exportdialog, Vergleich und Bestätigungen folgen der gewählten Sprache.

### English — 0.8.27 highlights
- Access requests per case, dictionary CSV import/export, a pattern assistant and a searchable guide.

### Français — points clés de la 0.8.27
- Demandes d’accès par dossier, import/export CSV du dictionnaire, assistant de motifs et guide consultable.

### Español — lo destacado de la 0.8.27
- Solicitudes de acceso por expediente, importación/exportación CSV del diccionario, asistente de patrones y guía con búsqueda.

## 0.8.26 — 2026-10-28

### Export
- Compliance-Anlagen tragen die SHA-256-Prüfsumme ihres Datensatzes.
- Reste aus der Nachprüfung lassen sich mit einem Klick schwärzen und erneut exportieren.

### English — 0.8.26 highlights
- Compliance documents carry checksums; residues can be redacted and exported again in one step.

### Français — points clés de la 0.8.26
- Les pièces de conformité portent une somme de contrôle ; les résidus se caviardent et se réexportent en un clic.

### Español — lo destacado de la 0.8.26
- Los documentos de cumplimiento llevan suma de verificación; los restos se tachan y se exportan de nuevo con un clic.

## 0.8.25 — 2026-10-14

### Prüfung
- Vorschlagsleiste mit Spalten offen / akzeptiert / abgelehnt und Gruppierung nach Wert.
- Tastenkürzel **A** und **R** für ganze Gruppen mit Umschalt.

### English — 0.8.25 highlights
- Suggestion panel with lanes and value groups; Shift+A / Shift+R decide whole groups.

### Français — points clés de la 0.8.25
- Panneau des suggestions en colonnes avec regroupement par valeur ; Maj+A / Maj+R pour des groupes entiers.

### Español — lo destacado de la 0.8.25
- Panel de sugerencias con columnas y grupos por valor; Mayús+A / Mayús+R deciden grupos enteros.

## 0.8.24 — 2026-09-30

### Bedienung: Durchgängiges Lesen, einfache Ansicht, Stapel
- Seiten lassen sich durchgehend scrollen; die einfache Ansicht zeigt nur das Nötigste.
- Ordner mit mehreren Dokumenten werden als Stapel geprüft.

### Erkennung: präzisere Zuordnung
- IBAN mit Leerzeichen über Zeilenumbrüche hinweg wird sauber abgegrenzt.

### Leistung & Qualität
- Große Vorschlagslisten bleiben beim Annehmen ganzer Typen flüssig.

### Entwicklung / Infrastruktur
- Browser-Tests gegen die Test-Brücke für Export und Compliance.

## 0.8.20 — 2026-09-02

### Einfache Ansicht: vom Ablegen bis zum Export
- Dokument ablegen, prüfen und mit einem Knopf schwärzen oder anonymisieren.

### Wörterbuch: eigene Regeln
- Begriffe immer, nie oder mit festem Namen behandeln — für die Kanzlei oder einen Fall.

## 0.7.12 — 2026-08-21

### Anonymisierung
- Stabile Platzhalter je Fall; die Zuordnung wird verschlüsselt gespeichert.

## 0.6.3 — 2026-08-12

### Export
- Nachprüfung jeder Ausgabe über Textschicht und Pixel; unsichere Dateien werden gelöscht.

## 0.4.16 — 2026-08-03

Erste interne Version für Pilotkanzleien.

### Grundlagen
- Lokale Bibliothek, Erkennung mit Mustern und Prüfziffern, Schwärzung mit MuPDF.
`;

export const RELEASE_NOTES = NOTES.replace(/\r?\n/g, '\r\n');

export const RELEASES: ReleaseEntry[] = parseReleaseNotes(RELEASE_NOTES);
