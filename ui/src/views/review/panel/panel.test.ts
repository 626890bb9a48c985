import { beforeEach, describe, expect, it } from 'vitest';
import { useReviewStore, type Suggestion } from '../reviewStore';
import { useToastStore } from '../../../app/toasts';
import { buildPanel, pagesText } from './grouping';
import { countRejection, decideGroup, resetRejectionsForTest, usePanelStore } from './decide';
import { aliasCandidates } from './aliases';
import { panelKey } from './keys';
import { canSaveRule } from './RuleDialog';
import { findResultText } from './FindBar';
import { replacementMapOf } from './SuggestionPanel';

let seq = 0;
function sug(type: string, value: string | null, over: Partial<Suggestion> = {}): Suggestion {
  seq++;
  return {
    id: `s${seq}`,
    sensitivityType: type,
    detectedText: value,
    confidence: 90,
    pageNumber: 1,
    bboxX: seq,
    bboxY: 0,
    bboxWidth: 10,
    bboxHeight: 10,
    status: 'suggested',
    source: 'regex',
    bboxDegraded: false,
    ...over,
  };
}

const statuses = () => Object.fromEntries(useReviewStore.getState().suggestions.map((s) => [s.id, s.status]));
const toasts = () => useToastStore.getState().toasts;
const lastToast = () => toasts().at(-1)!;

beforeEach(() => {
  useReviewStore.getState().reset();
  useToastStore.setState({ toasts: [] });
  usePanelStore.setState({ rule: null });
  resetRejectionsForTest();
});

describe('grouping', () => {
  it('orders type groups by count with ties in first appearance, rows by value, lanes by status', () => {
    const list = [
      sug('email', 'a@x.de'),
      sug('name', 'Max'),
      sug('phone', '123'),
      sug('name', 'Max', { pageNumber: 3 }),
      sug('phone', '456'),
      sug('iban', 'DE1', { status: 'accepted' }),
      sug('name', null, { status: 'manual' }),
      sug('email', 'b@x.de', { status: 'rejected' }),
    ];
    const m = buildPanel(list, false, new Set());
    expect(m.openGroups.map((g) => g.key)).toEqual(['type:open:name', 'type:open:phone', 'type:open:email']);
    expect(m.openGroups[0]!.rows.map((r) => [r.value, r.items.length])).toEqual([['Max', 2]]);
    expect(pagesText(m.openGroups[0]!.rows[0]!.items)).toBe('1, 3');
    expect(m.acceptedGroups.map((g) => g.key)).toEqual(['type:accepted:iban', 'type:accepted:name']);
    expect(m.acceptedGroups[1]!.rows[0]!.value).toBe('(leer)');
    expect(m.rejectedGroups.map((g) => g.key)).toEqual(['type:rejected:email']);
    expect(m.typeCounts).toEqual([
      { type: 'name', count: 2 },
      { type: 'phone', count: 2 },
      { type: 'email', count: 1 },
    ]);
  });

  it('simple mode groups by category in the fixed order; the type filter narrows only the open lane', () => {
    const list = [sug('iban', 'DE1'), sug('email', 'a@x.de'), sug('face', null), sug('birth_date', '1.1.1990'), sug('iban', 'DE2', { status: 'accepted' })];
    const simple = buildPanel(list, true, new Set());
    expect(simple.openGroups.map((g) => g.key)).toEqual(['datenart.personendaten', 'datenart.kontaktdaten', 'datenart.finanzdaten', 'datenart.sonstiges']);
    const filtered = buildPanel(list, false, new Set(['iban']));
    expect(filtered.focusList.map((s) => s.detectedText)).toEqual(['DE1']);
    expect(filtered.open).toHaveLength(4);
    expect(filtered.accepted).toHaveLength(1);
  });

  it('lists at most five pages', () => {
    const items = [7, 2, 2, 9, 1, 5, 3].map((p) => sug('name', 'X', { pageNumber: p }));
    expect(pagesText(items)).toBe('1, 2, 3, 5, 7 …');
  });
});

describe('decideGroup', () => {
  it('decides a group in one batch and undo restores all of it', () => {
    const list = Array.from({ length: 5 }, () => sug('name', 'Max'));
    useReviewStore.getState().setSuggestions(list);
    let updates = 0;
    const off = useReviewStore.subscribe(() => updates++);
    decideGroup(list, 'accepted');
    off();
    expect(updates).toBe(1);
    expect(Object.values(statuses())).toEqual(Array(5).fill('accepted'));
    expect(lastToast().title).toBe('5 Stellen entschieden');
    expect(lastToast().id).toBe(`undo-${list[0]!.id}`);
    lastToast().action!.onClick();
    expect(Object.values(statuses())).toEqual(Array(5).fill('suggested'));
  });

  it('changes only open ones, and undo leaves the others as they are now', () => {
    const open = sug('name', 'Max');
    const rejected = sug('name', 'Max', { status: 'rejected' });
    const manual = sug('name', 'Max', { status: 'manual' });
    useReviewStore.getState().setSuggestions([open, rejected, manual]);
    decideGroup([open, rejected, manual], 'accepted');
    expect(statuses()).toEqual({ [open.id]: 'accepted', [rejected.id]: 'rejected', [manual.id]: 'manual' });
    expect(lastToast().title).toBe('1 Stelle entschieden');
    // A later change to a suggestion the decision did not touch survives the undo.
    useReviewStore.getState().setStatus(rejected.id, 'suggested');
    lastToast().action!.onClick();
    expect(statuses()).toEqual({ [open.id]: 'suggested', [rejected.id]: 'suggested', [manual.id]: 'manual' });
  });

  it('the second rejection of one value offers the rule once, in any row and spelling', () => {
    expect(countRejection('Max  Muster', 'name')).toBe(false);
    expect(countRejection(' max muster', 'name')).toBe(true);
    expect(countRejection('Max Muster', 'name')).toBe(false);
    expect(countRejection('Max Muster', 'other')).toBe(false);

    const a = sug('name', 'Erika');
    const b = sug('name', 'erika', { pageNumber: 2 });
    useReviewStore.getState().setSuggestions([a, b]);
    useReviewStore.getState().setDocument({ id: 'd', originalName: 'd.pdf', sourcePath: '/d.pdf', pageCount: 2, status: 'review', folderId: 'case-1' });
    decideGroup([a], 'rejected');
    expect(toasts().some((t) => t.id.startsWith('wb-learn-'))).toBe(false);
    decideGroup([b], 'rejected');
    const offer = toasts().find((t) => t.id === `wb-learn-${b.id}`)!;
    expect(offer.title).toBe('„erika“ zweimal abgelehnt — künftig nie schwärzen?');
    expect(offer.durationMs).toBe(12000);
    offer.action!.onClick();
    expect(usePanelStore.getState().rule).toEqual({ value: 'erika', type: 'name', caseId: 'case-1', action: 'nie' });
    useReviewStore.getState().setStatus(b.id, 'suggested');
    decideGroup([b], 'rejected');
    expect(toasts().filter((t) => t.id.startsWith('wb-learn-'))).toHaveLength(1);
  });
});

describe('keys', () => {
  const set = (list: Suggestion[]) => useReviewStore.getState().setSuggestions(list);
  const model = (simple: boolean, filter: string[] = []) => buildPanel(useReviewStore.getState().suggestions, simple, new Set(filter));

  it('expert a with nothing focused accepts the first of the filtered list and focuses the next', () => {
    const list = [sug('email', 'e'), sug('name', 'n1'), sug('name', 'n2')];
    set(list);
    expect(panelKey('a', false, false, model(false, ['name']))).toBe(true);
    expect(statuses()[list[1]!.id]).toBe('accepted');
    expect(useReviewStore.getState().focusedId).toBe(list[2]!.id);
    // With a single open suggestion left in the filter the focus stays.
    expect(panelKey('r', false, false, model(false, ['name']))).toBe(true);
    expect(statuses()[list[2]!.id]).toBe('rejected');
    expect(useReviewStore.getState().focusedId).toBe(list[2]!.id);
    // The focus is now outside the list: keys do nothing.
    expect(panelKey('a', false, false, model(false))).toBe(false);
    expect(toasts()).toHaveLength(0);
  });

  it('Shift+A decides every open one: without a toast in expert mode, with one in simple mode', () => {
    set([sug('email', 'e'), sug('name', 'n')]);
    panelKey('A', true, false, model(false, ['name']));
    expect(Object.values(statuses())).toEqual(['accepted', 'accepted']);
    expect(toasts()).toHaveLength(0);
    set([sug('email', 'e'), sug('name', 'n')]);
    panelKey('A', true, true, model(true));
    expect(Object.values(statuses())).toEqual(['accepted', 'accepted']);
    expect(lastToast().title).toBe('2 Stellen entschieden');
  });

  it('simple a decides the group holding the focus and focuses the next group without turning the page', () => {
    const list = [sug('email', 'e1'), sug('name', 'n'), sug('email', 'e2')];
    set(list);
    useReviewStore.getState().setFocused(list[0]!.id);
    panelKey('a', false, true, model(true));
    expect(statuses()).toEqual({ [list[0]!.id]: 'accepted', [list[1]!.id]: 'suggested', [list[2]!.id]: 'accepted' });
    expect(useReviewStore.getState().focusedId).toBe(list[1]!.id);
    expect(useReviewStore.getState().focusSync).toBe(false);
  });
});

describe('aliasCandidates', () => {
  const names = (...v: string[]) => v.map((value) => ({ type: 'name', value }));
  it.each([
    ['titled full name and initial', names('Dr. med. Max Mustermann', 'M. Mustermann'), [['Dr. med. Max Mustermann', 'M. Mustermann']]],
    ['combined title without blanks or dots', names('Prof.Dr Anna Schmidt', 'A. Schmidt'), [['Prof.Dr Anna Schmidt', 'A. Schmidt']]],
    ['five-letter surnames one letter apart', names('Meier', 'Meyer'), [['Meier', 'Meyer']]],
    ['surname only and full name', names('Herr Weber', 'Hans Weber'), [['Hans Weber', 'Herr Weber']]],
    ['salutations differ', names('Herr Max Muster', 'Frau Max Muster'), []],
    ['given names one letter apart', names('Anna Schmidt', 'Anne Schmidt'), []],
    ['short surnames one letter apart', names('Karl Rau', 'Karl Rat'), []],
    ['initials against initials', names('H. P. Baumann', 'H P Baumann', 'H. Q. Baumann'), [['H. P. Baumann', 'H P Baumann']]],
    ['initials need enough given names', names('A. B. Lang', 'Anna Lang'), []],
    ['short, duplicate and other-type values are dropped', [...names('Max', 'Max Muster', 'max muster'), { type: 'email', value: 'Max Mustre' }], []],
  ])('%s', (_name, input, want) => {
    expect(aliasCandidates(input).map((p) => [p.canonical, p.alias])).toEqual(want);
  });
});

describe('replacement map', () => {
  it('keys by type and normalised value and prefers the custom label to the token', () => {
    const entry = (sensitivityType: string, original: string, token: string, customLabel: string | null) => ({
      token,
      sensitivityType,
      original,
      caseId: 'c',
      customLabel,
      role: null,
    });
    const map = replacementMapOf([entry('name', '  Max   MUSTER ', '[NAME_1]', null), entry('name', 'Erika', '[NAME_2]', 'Klägerin'), entry('email', 'erika', '[EMAIL_1]', null)]);
    expect(map.get('name|max muster')).toBe('[NAME_1]');
    expect(map.get('name|erika')).toBe('Klägerin');
    expect(map.get('email|erika')).toBe('[EMAIL_1]');
  });
});

describe('rule dialog and find bar texts', () => {
  it('a case rule needs a case, a fixed name needs a label, a term two characters', () => {
    expect(canSaveRule('Max', 'fall', null, 'nie', '')).toBe(false);
    expect(canSaveRule('Max', 'kanzlei', null, 'nie', '')).toBe(true);
    expect(canSaveRule(' M ', 'kanzlei', null, 'immer', '')).toBe(false);
    expect(canSaveRule('Max', 'fall', 'c1', 'pseudonym', '  ')).toBe(false);
    expect(canSaveRule('Max', 'fall', 'c1', 'pseudonym', 'Kläger')).toBe(true);
  });

  it('reports find results by scope', () => {
    const t = (k: string) =>
      ({
        'find.noMatchPage': 'Kein Treffer auf dieser Seite.',
        'find.noMatchDocument': 'Kein Treffer im Dokument.',
        'find.matchesOnPage': '{n} Treffer auf Seite {page} markiert — im Panel bestätigen.',
        'find.matchesOnPages': '{n} Treffer auf {pages} Seite(n) markiert — im Panel bestätigen.',
      })[k]!;
    expect(findResultText(t, 'document', 1, { added: 0, pages: [1] })).toBe('Kein Treffer im Dokument.');
    expect(findResultText(t, 'page', 4, { added: 2, pages: [4] })).toBe('2 Treffer auf Seite 4 markiert — im Panel bestätigen.');
    expect(findResultText(t, 'document', 1, { added: 3, pages: [1, 2] })).toBe('3 Treffer auf 2 Seite(n) markiert — im Panel bestätigen.');
  });
});
