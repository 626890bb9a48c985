import { describe, expect, it } from 'vitest';
import { buildCaseMappingCsv, buildRulesCsv, parseRulesCsv, type WoerterbuchRule } from './dictionaryCsv';

const rules: WoerterbuchRule[] = [
  { id: '1', scope: 'kanzlei', action: 'immer', begriff: 'Klinikum "Nord"', sensitivityType: 'other', label: null, active: true, origin: 'manuell' },
  { id: '2', scope: 'fall', refId: 'f1', action: 'pseudonym', begriff: 'Anna; Müller', sensitivityType: 'name', label: 'Klägerin', active: false, origin: 'gelernt' },
  { id: '3', scope: 'fall', refId: 'gone', action: 'nie', begriff: 'Amtsgericht', sensitivityType: 'other', active: true, origin: 'import' },
];
const folders: Record<string, string> = { f1: 'Akte Müller' };

describe('rules CSV', () => {
  it('quotes every field, separates by semicolons and CRLF, with no mark and no final line break', () => {
    const csv = buildRulesCsv(rules, (id) => folders[id]);
    expect(csv.split('\r\n')).toEqual([
      '"begriff";"aktion";"bereich";"fall";"typ";"fester_name";"aktiv";"herkunft"',
      '"Klinikum ""Nord""";"immer";"kanzlei";"";"other";"";"1";"manuell"',
      '"Anna; Müller";"pseudonym";"fall";"Akte Müller";"name";"Klägerin";"0";"gelernt"',
      '"Amtsgericht";"nie";"fall";"?";"other";"";"1";"import"',
    ]);
    expect(csv.startsWith('\uFEFF')).toBe(false);
  });

  it('reads back every rule it wrote', () => {
    const back = parseRulesCsv('\uFEFF' + buildRulesCsv(rules, (id) => folders[id]));
    expect(back.errors).toEqual([]);
    expect(back.rules).toEqual([
      { begriff: 'Klinikum "Nord"', action: 'immer', scope: 'kanzlei', fallName: '', sensitivityType: 'other', label: null, active: true },
      { begriff: 'Anna; Müller', action: 'pseudonym', scope: 'fall', fallName: 'Akte Müller', sensitivityType: 'name', label: 'Klägerin', active: false },
      { begriff: 'Amtsgericht', action: 'nie', scope: 'fall', fallName: '?', sensitivityType: 'other', label: null, active: true },
    ]);
  });

  it.each([
    ['', ['Leere Datei.']],
    ['  \r\n\n', ['Leere Datei.']],
    ['begriff,aktion,bereich\nAnna,immer,kanzlei', ['Kopfzeile fehlt: begriff', 'Kopfzeile fehlt: aktion', 'Kopfzeile fehlt: bereich']],
    ['aktion;bereich\nimmer;kanzlei', ['Kopfzeile fehlt: begriff']],
    [' Begriff ; AKTION ;Bereich\nA;immer;kanzlei\nAnna;x;kanzlei\nBert;NIE;irgendwo\nCarla;Immer; Fall ', ['Zeile 2: Begriff zu kurz.', 'Zeile 3: unbekannte Aktion "x".', 'Zeile 4: unbekannter Bereich "irgendwo".']],
  ])('reports %j', (text, errors) => {
    expect(parseRulesCsv(text).errors).toEqual(errors);
  });

  it('matches header and values without regard to case and fills missing columns', () => {
    const r = parseRulesCsv(' Begriff ; AKTION ;Bereich\n\nCarla;Immer; Fall ').rules;
    expect(r).toEqual([{ begriff: 'Carla', action: 'immer', scope: 'fall', fallName: '', sensitivityType: 'other', label: null, active: true }]);
  });
});

describe('case mapping CSV', () => {
  it('uses commas, the custom label before the token and the alias origin', () => {
    const csv = buildCaseMappingCsv({
      entries: [
        { token: '[NAME_1]', sensitivityType: 'name', original: 'Anna  Müller', caseId: 'c', customLabel: 'Klägerin', role: 'klaeger' },
        { token: '[IBAN_1]', sensitivityType: 'iban', original: 'DE89', caseId: 'c', customLabel: null, role: null },
      ],
      aliases: [{ caseId: 'c', sensitivityType: 'name', aliasNorm: 'a. müller', canonicalNorm: 'anna müller', confirmedAt: 1 }],
    });
    expect(csv).toBe(
      '"Original","Typ","Ersetzt durch","Rolle","Herkunft"\r\n"Anna  Müller","name","Klägerin","klaeger","Alias: a. müller → Anna  Müller"\r\n"DE89","iban","[IBAN_1]","",""',
    );
  });
});
