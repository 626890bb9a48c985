// The views on the store in a real browser against the test bridge: the data-subject
// report and case mapping, the dictionary with its rules CSV, the custom-patterns card,
// the guide and the info page, and the same views (with the export panel) in English and
// French without a German word of the German table.
//
// Usage: node storeviews.e2e.mjs <path of tarnwerk-desktop>
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { assertNoGerman, germanWords, visibleWords } from './german_words.mjs';
import { browserSuite, callOk, closeSuite, ipc, launchBrowser, makePdf, openLibrary, post, runStep, startBridge } from './bridge_util.mjs';


const { binary, chromium, work, runtime, env } = browserSuite('storeviews.e2e.mjs', 'storeviews-e2e');
const USER = 'e2e-konto';
const CASE = 'Akte Müller/Schmidt 2026';

let bridge;
let context;
const step = (name, fn) => runStep(name, fn, 90000);

const call = (cmd, args) => callOk(bridge, cmd, args);

// Answers the next save or open dialog with `path` and records the dialog's own arguments.
const dialogArgs = [];
async function answerDialog(path) {
  await post(bridge, '/test/dialogs', [path]);
}

let n = 0;
const suggestion = (type, text, page, status = 'suggested') => ({
  id: `s${++n}`,
  page,
  sensitivityType: type,
  detectedText: text,
  status,
  confidence: 90,
  bboxX: 10,
  bboxY: 10,
  bboxW: 50,
  bboxH: 12,
  source: 'regex',
});

try {
  bridge = await startBridge(binary, env);
  await call('set_current_user', { userId: USER });
  const folder = await call('create_folder', { name: CASE, parentId: null });
  const other = await call('create_folder', { name: 'Akte Beta', parentId: null });
  const docs = ['brief.pdf', 'vertrag.pdf', 'brief.pdf'];
  for (const [i, name] of docs.entries()) {
    const path = join(work, `d${i}.pdf`);
    writeFileSync(path, makePdf([[72, 700, 12, 'Max Mustermann']]));
    await call('create_document', {
      input: { id: `doc-${i}`, originalPath: path, name, pageCount: 2, status: 'review', folderId: folder.id },
    });
  }
  // Twelve kept occurrences, one rejected, one value only differing by outer blanks.
  await call('save_suggestions', {
    documentId: 'doc-0',
    suggestions: [
      suggestion('name', 'Max Mustermann', 1, 'accepted'),
      suggestion('name', ' Max Mustermann ', 2),
      suggestion('email', 'max@example.com', 1),
      suggestion('iban', 'DE89370400440532013000', 2, 'rejected'),
      suggestion('name', 'Erika Sommer', 2, 'manual'),
    ],
  });
  await call('save_suggestions', {
    documentId: 'doc-1',
    suggestions: [
      suggestion('name', 'Max Mustermann', 1),
      suggestion('phone', '030 1234567', 1),
      suggestion('name', 'Erika Sommer', 1),
      suggestion('email', 'max@example.com', 2),
    ],
  });
  await call('save_suggestions', {
    documentId: 'doc-2',
    suggestions: [
      suggestion('name', 'Max Mustermann', 2),
      suggestion('email', 'max@example.com', 2),
      suggestion('name', 'max mustermann', 1),
      suggestion('phone', '030 1234567', 2),
    ],
  });

  context = await launchBrowser(chromium, work, { width: 1400, height: 1000 });
  const page = await context.newPage();
  page.on('pageerror', (e) => console.error('pageerror', e));
  // The save dialog's arguments, as the page sends them.
  await page.route('**/shell/save_dialog', async (route) => {
    dialogArgs.push(JSON.parse(route.request().postData() ?? '{}'));
    await route.continue();
  });
  await openLibrary(page, bridge);

  await step('DSAR: summary, report, withheld values, mapping file, sanitised names', async () => {
    await page.goto(`${bridge.url}#/dsar`);
    await page.getByTestId('dsar-view').getByTestId('dsar-chip').first().waitFor();
    await page.getByTestId('dsar-chip').filter({ hasText: CASE }).click();
    assert.equal(await page.getByTestId('dsar-summary').textContent(), '3 Dokumente · 12 erkannte Vorkommen');
    const first = await page.getByTestId('dsar-value').first().textContent();
    assert.equal(first, 'Max Mustermann4× · 2 Dok.');

    const report = join(work, 'report.md');
    await answerDialog(report);
    await page.getByTestId('dsar-export').click();
    await waitForFile(report);
    let text = readFileSync(report, 'utf8');
    assert.ok(text.startsWith('# DSAR-Auskunft (Art. 15 DSGVO)\n\n**Betroffener / Fall:** Akte Müller/Schmidt 2026\n**Dokumente im Fall:** 3\n'), text);
    // Documents are read in list order; the occurrences of a value follow it.
    const max = /^- \*\*Max Mustermann\*\* — 4× \((.*)\)$/m.exec(text);
    assert.ok(max, text);
    assert.deepEqual(max[1].split(', ').sort(), ['brief.pdf:S.1', 'brief.pdf:S.2', 'brief.pdf:S.2', 'vertrag.pdf:S.1']);
    assert.deepEqual([...text.matchAll(/^## (.*)$/gm)].map((m) => m[1]), ['Name (3)', 'E-Mail (1)', 'Telefon (1)']);
    assert.ok(text.includes('- **Erika Sommer** — 2× ('), text);
    assert.ok(text.includes('- **max mustermann** — 1× (brief.pdf:S.1)'), text);
    assert.ok(!text.includes('DE89370400440532013000'), 'rejected value in the report');
    assert.ok(text.endsWith('---\n**Gesamt (Vorkommen):** 12'), text);
    assert.ok(!text.includes('zurückbehalten'), text);
    assert.equal(dialogArgs.at(-1).defaultPath, 'dsar_Akte_M_ller_Schmidt_2026.md');

    // Withholding the e-mail value removes its heading and adds the withheld line.
    await page.getByTestId('dsar-type').filter({ hasText: 'max@example.com' }).getByRole('checkbox').uncheck();
    const report2 = join(work, 'report2.md');
    await answerDialog(report2);
    await page.getByTestId('dsar-export').click();
    await waitForFile(report2);
    text = readFileSync(report2, 'utf8');
    assert.ok(!text.includes('max@example.com'), text);
    assert.ok(text.endsWith('**Gesamt (Vorkommen):** 9\n**Nach Art. 15 Abs. 4 DSGVO zurückbehalten (Rechte Dritter):** 1'), text);

    const mapping = join(work, 'zuordnung.txt');
    await answerDialog(mapping);
    await page.getByTestId('dsar-export-mapping').click();
    await waitForFile(mapping);
    const lines = readFileSync(mapping, 'utf8').split('\n');
    assert.equal(lines[0], 'VERTRAULICH — Fall-Zuordnungsdatei (Pseudonymisierung)');
    assert.match(lines[1], /^Erstellt: \d{4}-\d{2}-\d{2}T/);
    assert.deepEqual(lines.slice(2, 5), [`Fall: ${CASE}`, '', 'Token\tTyp\tOriginal']);
    assert.equal(dialogArgs.at(-1).defaultPath, 'zuordnung_Akte_M_ller_Schmidt_2026.txt');

    // A case without detections shows the empty hint; all documents hide the mapping button.
    await page.getByTestId('dsar-chip').filter({ hasText: 'Akte Beta' }).click();
    await page.getByTestId('dsar-empty').waitFor();
    await page.getByTestId('dsar-chip').first().click();
    await page.getByTestId('dsar-summary').waitFor();
    assert.equal(await page.getByTestId('dsar-export-mapping').count(), 0);
    void other;
  });

  await step('dictionary: rename a case token and back, rules CSV out and in', async () => {
    // Tokens of the case come from an anonymised run.
    await call('redact', {
      inPath: join(work, 'd0.pdf'),
      outPath: join(work, 'anon.pdf'),
      pages: [{ pageNumber: 1, rects: [{ x: 70, y: 130, width: 110, height: 16, sensitivityType: 'name', detectedText: 'Max Mustermann' }] }],
      ocrPages: [],
      anonymize: true,
      redactionStyle: 'black',
      resiscan: false,
      watermark: null,
      password: null,
      keptValues: [],
      caseId: folder.id,
    });
    const entries = await call('case_pseudonym_entries', { caseId: folder.id });
    assert.ok(entries.length > 0, 'the anonymised run gave the case no token');

    await page.goto(`${bridge.url}#/woerterbuch`);
    await page.getByTestId('wb-case').selectOption(folder.id);
    const row = page.getByTestId('wb-entry').filter({ hasText: 'Max Mustermann' });
    const token = await row.getByTestId('wb-replacement').textContent();
    assert.match(token, /^\[.+_\d+\]$/);
    await row.getByTestId('wb-rename').click();
    await page.getByTestId('wb-label-input').fill('Kläger');
    await page.getByTestId('wb-label-save').click();
    await page.waitForFunction(() => document.querySelector('[data-testid="wb-replacement"]')?.textContent === 'Kläger');
    await row.getByTestId('wb-rename').click();
    await page.getByTestId('wb-label-input').fill('');
    await page.getByTestId('wb-label-save').click();
    await page.waitForFunction((t) => document.querySelector('[data-testid="wb-replacement"]')?.textContent === t, token);

    // Rules: three added through the form, one of them for the case and switched off.
    await page.getByTestId('wb-tab-regeln').click();
    const add = async (term, action, scope, type) => {
      await page.getByTestId('wb-term').fill(term);
      await page.getByTestId('wb-action').selectOption(action);
      await page.getByTestId('wb-scope').selectOption(scope);
      if (scope === 'fall') await page.getByTestId('wb-rule-case').selectOption(folder.id);
      await page.getByTestId('wb-type').selectOption(type);
      await page.getByTestId('wb-add').click();
      await page.getByTestId('wb-rule').filter({ hasText: term }).waitFor();
    };
    assert.deepEqual(await page.getByTestId('wb-type').locator('option').evaluateAll((o) => o.map((x) => x.value)), ['other', 'name', 'address']);
    await add('Klinikum "Nordstadt"', 'immer', 'kanzlei', 'other');
    await add('Amtsgericht Mitte', 'nie', 'fall', 'address');
    await add('Erika Sommer', 'pseudonym', 'kanzlei', 'name');
    await page.getByRole('button', { name: 'Deaktivieren Amtsgericht Mitte' }).click();
    await page.locator('.vx-wb-inactive').waitFor();
    // A second rule for the same term answers in German.
    await page.getByTestId('wb-term').fill('klinikum  "nordstadt"');
    await page.getByTestId('wb-action').selectOption('immer');
    await page.getByTestId('wb-scope').selectOption('kanzlei');
    await page.getByTestId('wb-add').click();
    assert.match(await page.getByTestId('wb-message').textContent(), /^Wörterbuch: Für „klinikum {2}"nordstadt"“ gibt es hier schon eine Regel/);

    const before = await call('list_woerterbuch', { wbScope: null, refId: null, activeOnly: false });
    const csv = join(work, 'regeln.csv');
    await answerDialog(csv);
    await page.getByTestId('wb-rules-csv').click();
    await waitForFile(csv);
    const bytes = readFileSync(csv);
    assert.deepEqual([...bytes.subarray(0, 4)], [0xef, 0xbb, 0xbf, 0x22], 'exactly one byte-order mark');
    const content = bytes.toString('utf8').slice(1);
    assert.ok(!content.endsWith('\r\n'));
    assert.equal(content.split('\r\n')[0], '"begriff";"aktion";"bereich";"fall";"typ";"fester_name";"aktiv";"herkunft"');
    assert.equal(content.split('\r\n').length, 4);
    assert.ok(content.includes(`"Amtsgericht Mitte";"nie";"fall";"${CASE}";"address";"";"0";"manuell"`), content);
    assert.ok(content.includes('"Klinikum ""Nordstadt""";"immer";"kanzlei";"";"other";"";"1";"manuell"'), content);

    // Import errors, as the preview lists them.
    const importing = async (body) => {
      const file = join(work, `import-${++n}.csv`);
      writeFileSync(file, body);
      await answerDialog(file);
      await page.getByTestId('wb-import').click();
      await page.getByTestId('wb-preview').waitFor();
      return page.getByTestId('wb-preview-error').allTextContents();
    };
    const cancelPreview = () => page.getByTestId('wb-preview').getByRole('button').first().click();
    assert.deepEqual(await importing(''), ['Leere Datei.']);
    await cancelPreview();
    assert.deepEqual(await importing('aktion;bereich\r\nimmer;kanzlei'), ['Kopfzeile fehlt: begriff']);
    await cancelPreview();
    assert.deepEqual(await importing('begriff;aktion;bereich\nX;immer;kanzlei\nGut;x;kanzlei\n'), ['Zeile 2: Begriff zu kurz.', 'Zeile 3: unbekannte Aktion "x".']);
    await cancelPreview();

    // Round trip: every rule deleted, then the exported file imported again.
    for (const r of before) await call('delete_woerterbuch_entry', { id: r.id });
    await page.getByTestId('wb-tab-ersetzungen').click();
    await page.getByTestId('wb-tab-regeln').click();
    await page.getByText('Noch keine Regeln.').waitFor();
    assert.deepEqual(await importing(readFileSync(csv)), []);
    await page.getByTestId('wb-import-do').click();
    await page.getByTestId('wb-message').filter({ hasText: '3 Regeln importiert.' }).waitFor();
    const after = await call('list_woerterbuch', { wbScope: null, refId: null, activeOnly: false });
    const shape = (rs) =>
      rs.map((r) => [r.begriff, r.action, r.scope, r.refId ?? null, r.sensitivityType, r.label ?? null, r.active]).sort();
    assert.deepEqual(shape(after), shape(before));
  });

  await step('custom patterns: assistant, refused look-around, list limits', async () => {
    await page.goto(`${bridge.url}#/settings`);
    const card = page.getByTestId('custom-patterns');
    if (!(await card.isVisible())) await page.getByRole('tab', { name: /Erkennung/ }).click();
    await card.waitFor();
    await card.getByTestId('cr-example').fill('INV-2026-001');
    await card.getByTestId('cr-suggest').click();
    assert.equal(await card.getByTestId('cr-pattern').inputValue(), '\\b[A-Z]{3}-\\d{4}-\\d{3}\\b');
    assert.equal(await card.getByTestId('cr-note').textContent(), "3 Großbuchstaben · '-' · 4 Ziffern · '-' · 3 Ziffern");
    await card.getByTestId('cr-sample').fill('INV-2026-001 und INV-2027-002');
    assert.equal(await card.getByTestId('cr-tester').textContent(), '2 Treffer');

    await card.getByTestId('cr-name').fill('Rechnung');
    await card.getByTestId('cr-add').click();
    await card.getByTestId('cr-row').filter({ hasText: 'Rechnung' }).waitFor();

    // The tester runs the look-ahead; the store refuses it with its own message.
    await card.getByTestId('cr-name').fill('Vorschau');
    await card.getByTestId('cr-pattern').fill('AZ(?=\\d)\\d+');
    await card.getByTestId('cr-sample').fill('AZ12');
    assert.equal(await card.getByTestId('cr-tester').textContent(), '1 Treffer');
    await card.getByTestId('cr-add').click();
    assert.match(await card.getByTestId('cr-error').textContent(), /^Ungültiger Regulärer Ausdruck: /);

    await card.getByTestId('cr-file').setInputFiles({ name: 'gross.txt', mimeType: 'text/plain', buffer: Buffer.alloc(600 * 1024, 'a') });
    assert.equal(await card.getByTestId('cr-error').textContent(), 'Wörterbuch ist größer als 512 KB.');

    const names = Array.from({ length: 2500 }, (_, i) => `Person ${i}`).join('\n');
    await card.getByTestId('cr-file').setInputFiles({ name: 'namen.txt', mimeType: 'text/plain', buffer: Buffer.from(names) });
    const list = card.getByTestId('cr-row').filter({ hasText: 'Namenswörterbuch · namen.txt' });
    assert.equal(await list.getByTestId('cr-count').textContent(), '2000 Einträge');
    await card.getByTestId('cr-paste').fill('Anna Maier\nBert Brandt');
    await card.getByTestId('cr-paste-import').click();
    await card.getByTestId('cr-row').filter({ hasText: 'Namenswörterbuch · Zwischenablage' }).waitFor();
  });

  await step('guide search and info page', async () => {
    await page.goto(`${bridge.url}#/anleitung`);
    await page.getByTestId('guide-quick').waitFor();
    assert.equal(await page.getByTestId('guide-section').count(), 8);
    await page.locator('#help-search').fill('IBAN');
    await page.getByTestId('guide-quick').waitFor({ state: 'detached' });
    assert.deepEqual(await page.getByTestId('guide-section').evaluateAll((s) => s.map((x) => x.dataset.section)), ['engines', 'types']);
    assert.equal(await page.locator('[data-testid="guide-toc-entry"]:disabled').count(), 6);
    await page.locator('#help-search').fill('xyzzy');
    await page.getByTestId('guide-no-results').getByRole('button').click();
    assert.equal(await page.getByTestId('guide-section').count(), 8);

    await page.goto(`${bridge.url}#/info`);
    await page.getByTestId('info-version').filter({ hasText: /v\d/ }).waitFor();
    const version = (await page.getByTestId('info-version').textContent()).replace('Tarnwerk Studio · v', '');
    const installed = page.locator(`[data-testid="info-release"][data-version="${version}"]`);
    assert.equal(await installed.getAttribute('open'), '');
    assert.equal(await installed.getByTestId('info-installed').textContent(), 'installiert');
    assert.equal(await page.locator('[data-testid="info-release"][open]').count(), 1);
    await fetch(`${bridge.base}/test/launches`, { headers: { 'x-tw-token': bridge.token } });
    await page.getByTestId('info-debug-log').click();
    let launches = [];
    for (let i = 0; i < 50 && launches.length === 0; i++) {
      await new Promise((r) => setTimeout(r, 100));
      launches = await (await fetch(`${bridge.base}/test/launches`, { headers: { 'x-tw-token': bridge.token } })).json();
    }
    const logPath = await call('debug_log_path', {});
    assert.deepEqual(launches, [{ feature: 'reveal_path', path: logPath }]);
    // Opening the log (not only revealing it) stays refused.
    const open = await fetch(`${bridge.base}/shell/open_path`, {
      method: 'POST',
      headers: { 'x-tw-token': bridge.token, 'content-type': 'application/json' },
      body: JSON.stringify({ path: logPath }),
    });
    assert.equal(open.status, 422);
  });

  await step('English and French show no German text in these views and the export panel', async () => {
    const german = germanWords();
    // The same look finds German words while the interface is German.
    await page.goto(`${bridge.url}#/dsar`);
    await page.getByTestId('dsar-chip').first().waitFor();
    const seen = (await visibleWords(page, '[data-testid="dsar-view"]')).filter((w) => german.has(w.toLowerCase()));
    assert.ok(seen.length >= 3, `German words not recognised: ${seen}`);
    for (const lang of ['en', 'fr']) {
      await call('set_setting', { key: 'language', value: lang });
      await page.goto(`${bridge.url}#/dsar`);
      await page.reload();
      await page.waitForFunction((l) => document.documentElement.lang === l, lang);
      await page.getByTestId('dsar-chip').filter({ hasText: CASE }).click();
      await page.getByTestId('dsar-summary').waitFor();
      await assertNoGerman(page, '[data-testid="dsar-view"]', german, `${lang} dsar`);

      await page.goto(`${bridge.url}#/woerterbuch`);
      await page.getByTestId('wb-case').locator(`option[value="${folder.id}"]`).waitFor({ state: 'attached' });
      await page.getByTestId('wb-case').selectOption(folder.id);
      await page.getByTestId('wb-entry').first().waitFor();
      await assertNoGerman(page, '[data-testid="dictionary-view"]', german, `${lang} replacements`);
      await page.getByTestId('wb-tab-regeln').click();
      await page.getByTestId('wb-rule').first().waitFor();
      await page.getByTestId('wb-scope').selectOption('fall');
      await assertNoGerman(page, '[data-testid="dictionary-view"]', german, `${lang} rules`);

      await page.goto(`${bridge.url}#/anleitung`);
      await page.getByTestId('guide-section').first().waitFor();
      await page.locator('details.vx-guide-details').evaluate((d) => (d.open = true));
      await assertNoGerman(page, '[data-testid="guide-view"]', german, `${lang} guide`);

      await page.goto(`${bridge.url}#/info`);
      await page.getByTestId('info-release').first().waitFor();
      await assertNoGerman(page, '[data-testid="info-view"]', german, `${lang} info`);

      await page.goto(`${bridge.url}#/settings`);
      const card = page.getByTestId('custom-patterns');
      await card.getByTestId('cr-row').first().waitFor();
      await assertNoGerman(page, '[data-testid="custom-patterns"]', german, `${lang} custom patterns`);

      // A letter with an IBAN and an e-mail address, detected and left open.
      const letter = join(work, `brief-${lang}.pdf`);
      writeFileSync(letter, makePdf([[72, 700, 12, 'IBAN: DE89370400440532013000'], [72, 660, 12, 'Mail: info@example.com']]));
      await openLibrary(page, bridge);
      await answerDialog(letter);
      await page.getByTestId('library-open').click();
      await page.getByTestId('review-view').and(page.locator('[data-restored="true"]')).waitFor();
      await page.waitForFunction(() => !document.querySelector('[data-testid="run-detect"]')?.hasAttribute('disabled'));
      if ((await page.getByTestId('review-box').count()) === 0) {
        await page.getByTestId('run-detect').click();
        await page.getByTestId('review-box').first().waitFor();
      }
      await page.getByTestId('export-panel').waitFor();
      await page.getByTestId('export-options').click();
      await page.getByTestId('export-variant').selectOption('recipient');
      await assertNoGerman(page, '[data-testid="export-panel"]', german, `${lang} export panel`);
      await page.getByTestId('export-variant').selectOption('standard');
      // Expert mode has a check box, simple mode a two-choice group.
      const setAnonymize = async (on) => {
        const box = page.getByTestId('export-anonymize');
        if (await box.count()) await box.setChecked(on);
        else await page.getByTestId('export-panel').getByRole('radio').nth(on ? 1 : 0).click();
      };
      await setAnonymize(true);
      await page.getByTestId('export-ki').waitFor();
      await assertNoGerman(page, '[data-testid="export-panel"]', german, `${lang} export panel, anonymise`);
      await setAnonymize(false);

      // The question about open suggestions, and the result of the export.
      await answerDialog(join(work, `brief-${lang}-out.pdf`));
      await page.keyboard.press('Control+e');
      await page.getByTestId('export-pending').waitFor();
      await assertNoGerman(page, '[data-testid="export-pending"]', german, `${lang} open suggestions`);
      await page.getByTestId('export-pending-confirm').click();
      await page.getByTestId('export-result').waitFor();
      await assertNoGerman(page, '[data-testid="export-panel"]', german, `${lang} export result`);
      // The follow-up files' toast ("created next to the PDF").
      await page.getByTestId('toast').first().waitFor();
      await assertNoGerman(page, '.vx-toaster', german, `${lang} export toasts`);
    }
  });

  console.log('storeviews e2e: all steps passed');
} catch (e) {
  console.error(e);
  process.exitCode = 1;
} finally {
  await closeSuite({ context, bridge, work, runtime });
}

async function waitForFile(path) {
  for (let i = 0; i < 100; i++) {
    try {
      if (readFileSync(path).length > 0) return;
    } catch {
      // not yet written
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`not written: ${path}`);
}
