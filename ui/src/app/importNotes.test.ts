import { describe, expect, it } from 'vitest';
import { importNotes } from './importNotes';

// The texts exactly as the program writes them (normalize.cpp, msg.cpp).
const MSG_NOTE = 'Anhänge werden nicht eingebettet; Nachrichtentext und Kopfzeilen werden lokal übernommen.';
const LOST = 'Nicht lesbare Teile der Nachricht fehlen in der Ansicht: Betreff, Empfänger.';

describe('import notes', () => {
  it.each([
    ['de', [MSG_NOTE, 'Nicht lesbare Teile der Nachricht fehlen in der Ansicht: Betreff, Empfänger.']],
    [
      'en',
      [
        'Attachments are not embedded; the message text and header lines are taken over locally.',
        'Unreadable parts of the message are missing from the view: subject, recipients.',
      ],
    ],
    [
      'fr',
      [
        'Les pièces jointes ne sont pas intégrées ; le texte du message et les en-têtes sont repris localement.',
        'Des parties illisibles du message manquent dans la vue : objet, destinataires.',
      ],
    ],
  ])('read a message with lost parts in %s', (lang, lines) => {
    expect(importNotes(lang, [MSG_NOTE, LOST])).toEqual({ lines, partsMissing: true });
  });

  it('keep a note or a part they do not know as written, and flag only lost parts', () => {
    expect(importNotes('en', ['Etwas Neues.'])).toEqual({ lines: ['Etwas Neues.'], partsMissing: false });
    expect(importNotes('en', ['Nicht lesbare Teile der Nachricht fehlen in der Ansicht: Anlage X.']).lines).toEqual([
      'Unreadable parts of the message are missing from the view: Anlage X.',
    ]);
    expect(
      importNotes('fr', ['XLSX wurde als Tabellenansicht normalisiert; Formeln werden als berechnete Zellwerte übernommen.']),
    ).toEqual({
      lines: ['Le fichier XLSX a été converti en vue tableau ; les formules sont reprises sous forme de valeurs calculées.'],
      partsMissing: false,
    });
  });
});
