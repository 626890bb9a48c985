// The suggestion panel in a real browser against the test bridge: a whole type accepted,
// one value decided by its occurrences, find-and-redact proposals, an alias merge of two
// spellings in a case, a dictionary rule from a repeated rejection; everything still
// there after a reload.
//
// Usage: node panel.e2e.mjs <path of tarnwerk-desktop>
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { browserSuite, callOk, closeSuite, escapeFrom, ipc, launchBrowser, makePdf, openLibrary, post, runStep, startBridge } from './bridge_util.mjs';

const { binary, chromium, work, runtime, env } = browserSuite('panel.e2e.mjs', 'panel-e2e');

const pdfPath = join(work, 'akte.pdf');
writeFileSync(
  pdfPath,
  makePdf([
    [72, 760, 12, 'Mandantenakte Nord'],
    [72, 720, 12, 'Max Mustermann, vertreten durch M. Mustermann'],
    [72, 680, 12, 'Zeugin: Erika Beispiel'],
    [72, 640, 12, 'max@example.com und info@example.com'],
    [72, 600, 12, 'Telefon +49 30 1234567 oder +49 30 1234567'],
    [72, 560, 12, 'Mandantenakte Ende'],
  ]),
);

// The stored review list the document opens with: several types and repeated values.
let n = 0;
const sug = (sensitivityType, detectedText, y) => ({
  id: `e2e-${++n}`,
  page: 1,
  sensitivityType,
  detectedText,
  status: 'suggested',
  confidence: 95,
  bboxX: 72 + n,
  bboxY: y,
  bboxW: 80,
  bboxH: 12,
  source: sensitivityType === 'name' ? 'ner' : 'regex',
});
const stored = [
  sug('email', 'max@example.com', 100),
  sug('email', 'info@example.com', 100),
  sug('email', 'max@example.com', 100),
  sug('phone', '+49 30 1234567', 240),
  sug('phone', '+49 30 1234567', 240),
  sug('name', 'Max Mustermann', 120),
  sug('name', 'M. Mustermann', 120),
  sug('name', 'Erika Beispiel', 160),
];

let bridge;
let context;
const step = (name, fn) => runStep(name, fn, 60000);

const row = (page, lane, value) => page.locator(`[data-testid="suggestion-row"][data-lane="${lane}"][data-value="${value}"]`);
const laneCount = async (page, lane) => Number(await page.locator(`[data-testid="lane"][data-lane="${lane}"]`).getAttribute('data-count'));

const gotoLibrary = (page) => openLibrary(page, bridge);

async function openReview(page, url) {
  await page.goto(url);
  await page.reload();
  await page.getByTestId('review-view').and(page.locator('[data-restored="true"]')).waitFor();
  await page.getByTestId('panel-root').waitFor();
}

const call = (cmd, args) => callOk(bridge, cmd, args);

try {
  bridge = await startBridge(binary, env);
  // Expert mode: no automatic detection over the stored lists of this run.
  await ipc(bridge, 'set_setting', { key: 'ui_mode', value: 'expert' });
  context = await launchBrowser(chromium, work, { width: 1500, height: 1000 });
  const page = context.pages()[0] ?? (await context.newPage());
  // Saves still on their way when the page reloads would be lost to the next step.
  let savesInFlight = 0;
  const isSave = (r) => r.url().endsWith('/ipc/save_suggestions');
  page.on('request', (r) => isSave(r) && ++savesInFlight);
  page.on('requestfinished', (r) => isSave(r) && --savesInFlight);
  page.on('requestfailed', (r) => isSave(r) && --savesInFlight);
  const savesSettled = async () => {
    await page.waitForTimeout(300);
    const until = Date.now() + 10000;
    while (savesInFlight > 0 && Date.now() < until) await page.waitForTimeout(50);
  };
  await gotoLibrary(page);

  let reviewUrl;
  let folderId;
  await step('a document in a case opens with its stored proposals', async () => {
    await post(bridge, '/test/dialogs', [pdfPath]);
    await page.getByTestId('library-open').click();
    await page.getByTestId('review-view').waitFor();
    reviewUrl = page.url();
    const docId = decodeURIComponent(/#\/review\/([^?]+)/.exec(reviewUrl)[1]);
    await gotoLibrary(page);
    folderId = (await call('create_folder', { name: 'Akte Mustermann', parentId: null })).id;
    await call('update_document_fields', { id: docId, fields: { folderId } });
    await call('save_suggestions', { documentId: docId, suggestions: stored });
    await openReview(page, reviewUrl);
    assert.equal(await page.getByTestId('panel-summary').textContent(), '8 offen · 0 akzeptiert · 8 gesamt');
    assert.deepEqual(
      await page.locator('[data-testid="lane"][data-lane="open"] [data-testid="suggestion-group"]').evaluateAll((els) => els.map((e) => e.dataset.key)),
      ['type:open:email', 'type:open:name', 'type:open:phone'],
    );
    assert.equal(await row(page, 'open', 'max@example.com').getAttribute('data-count'), '2');
  });

  await step('"Alle akzeptieren" for a type accepts every e-mail at once', async () => {
    await page.locator('[data-testid="suggestion-group"][data-key="type:open:email"] [data-testid="group-accept"]').click();
    await row(page, 'accepted', 'max@example.com').waitFor();
    assert.equal(await laneCount(page, 'accepted'), 3);
    assert.equal(await page.locator('[data-testid="suggestion-group"][data-key="type:open:email"]').count(), 0);
    await page.getByTestId('toast').filter({ hasText: '3 Stellen entschieden' }).waitFor();
  });

  await step('deciding by occurrence rejects both phone numbers of one value', async () => {
    const phone = row(page, 'open', '+49 30 1234567');
    assert.equal(await phone.getByTestId('row-reject').textContent(), '2 Vorkommen ablehnen');
    await phone.getByTestId('row-reject').click();
    await row(page, 'rejected', '+49 30 1234567').waitFor();
    assert.equal(await laneCount(page, 'rejected'), 2);
  });

  await step('the find bar turns a typed word into open "find" proposals', async () => {
    await page.getByTestId('find-input').fill('  mandantenakte ');
    await page.getByTestId('find-submit').click();
    assert.equal(await page.getByTestId('find-result').textContent(), '2 Treffer auf 1 Seite(n) markiert — im Panel bestätigen.');
    const found = row(page, 'open', 'mandantenakte');
    await found.waitFor();
    assert.equal(await found.getAttribute('data-count'), '2');
    assert.equal(await found.locator('[data-testid="source-tag"][data-source="find"]').textContent(), 'SUCHE');
    await page.getByTestId('find-input').fill('x');
    assert.ok(await page.getByTestId('find-submit').isDisabled(), 'one character cannot be searched');
  });

  await step('an alias merge links two spellings of one person in the case', async () => {
    const proposal = page.getByTestId('alias-proposal');
    await proposal.waitFor();
    assert.equal(await proposal.count(), 1);
    assert.equal(await proposal.locator('span').textContent(), 'Gleiche Person? „Max Mustermann“ ≡ „M. Mustermann“');
    await proposal.getByTestId('alias-merge').click();
    const link = page.getByTestId('alias-confirmed');
    await link.waitFor();
    assert.equal(await link.getAttribute('data-alias'), 'm. mustermann');
    assert.equal(await link.getAttribute('data-canonical'), 'max mustermann');
    assert.equal(await page.getByTestId('alias-proposal').count(), 0);
    const aliases = await call('case_alias_list', { caseId: folderId });
    assert.deepEqual(
      aliases.map((a) => [a.aliasNorm, a.canonicalNorm]),
      [['m. mustermann', 'max mustermann']],
    );
  });

  await step('rejecting a value twice offers a rule that lands in the dictionary', async () => {
    await row(page, 'open', 'Erika Beispiel').getByTestId('row-reject').click();
    await row(page, 'rejected', 'Erika Beispiel').getByTestId('row-revert').click();
    await row(page, 'open', 'Erika Beispiel').getByTestId('row-reject').click();
    const offer = page.getByTestId('toast').filter({ hasText: '„Erika Beispiel“ zweimal abgelehnt — künftig nie schwärzen?' });
    await offer.getByRole('button', { name: 'Regel prüfen' }).click();
    const dialog = page.getByTestId('rule-dialog');
    await dialog.waitFor();
    assert.ok(await dialog.getByTestId('rule-action-nie').isChecked(), '"nie" preselected');
    assert.ok(await dialog.getByTestId('rule-scope-fall').isChecked(), 'the case is preselected');
    assert.equal(await dialog.getByTestId('rule-term').inputValue(), 'Erika Beispiel');
    await dialog.getByTestId('rule-case').waitFor();
    await dialog.getByTestId('rule-save').click();
    await dialog.waitFor({ state: 'detached' });
    const rules = await call('list_woerterbuch', { wbScope: null, refId: null, activeOnly: false });
    const rule = rules.find((r) => r.begriff === 'Erika Beispiel');
    assert.ok(rule, `rule listed: ${JSON.stringify(rules)}`);
    assert.equal(rule.action, 'nie');
    assert.equal(rule.scope, 'fall');
    assert.equal(rule.refId, folderId);
  });

  await step('after a reload every step is as it was', async () => {
    await savesSettled();
    await openReview(page, reviewUrl);
    assert.equal(await page.getByTestId('panel-summary').textContent(), '4 offen · 3 akzeptiert · 10 gesamt');
    for (const v of ['max@example.com', 'info@example.com']) await row(page, 'accepted', v).waitFor();
    await row(page, 'rejected', '+49 30 1234567').waitFor();
    await row(page, 'rejected', 'Erika Beispiel').waitFor();
    assert.equal(await row(page, 'open', 'mandantenakte').locator('[data-source="find"]').count(), 1);
    await page.getByTestId('alias-confirmed').waitFor();
    assert.equal(await page.getByTestId('alias-proposal').count(), 0);
    const rules = await call('list_woerterbuch', { wbScope: 'fall', refId: folderId, activeOnly: false });
    assert.ok(rules.some((r) => r.begriff === 'Erika Beispiel' && r.action === 'nie'));
  });

  await step('keys decide in expert mode and ignore typing in the find input', async () => {
    await page.getByTestId('find-input').fill('a');
    await page.getByTestId('find-input').press('a');
    assert.equal(await laneCount(page, 'open'), 4);
    await page.getByTestId('panel-root').click({ position: { x: 2, y: 2 } });
    await page.keyboard.press('a');
    await page.waitForFunction(() => document.querySelector('[data-testid="lane"][data-lane="open"]')?.getAttribute('data-count') === '3');
    assert.equal(await laneCount(page, 'accepted'), 4);
    await page.keyboard.press('Shift+R');
    await page.waitForFunction(() => document.querySelector('[data-testid="lane"][data-lane="open"]')?.getAttribute('data-count') === '0');
    assert.equal(await laneCount(page, 'rejected'), 6);
  });

  await step('two manual redactions of one value offer a learned pattern', async () => {
    // Drawing needs the rendered page under the pointer.
    await page.waitForFunction(() => {
      const c = document.querySelector('[data-testid="pdf-canvas"]');
      if (!c || c.width === 0 || document.querySelector('[data-testid="pdf-page"]').getBoundingClientRect().height === 0) return false;
      const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
      for (let i = 0; i < d.length; i += 4) if (d[i + 3] > 0 && d[i] < 100) return true;
      return false;
    });
    // Both occurrences were rejected above, and rejected boxes are not drawn on the edited
    // page: their places come from the stored proposals and the editor's zoom.
    const docId = decodeURIComponent(/#\/review\/([^?]+)/.exec(page.url())[1]);
    const stored = (await call('load_suggestions', { documentId: docId })).filter((x) => x.detectedText === 'mandantenakte');
    assert.equal(stored.length, 2);
    for (let i = 0; i < 2; i++) {
      await page.getByTestId('pdf-page').focus();
      await page.getByTestId('pdf-page').scrollIntoViewIfNeeded();
      // Measured after focusing and scrolling, right before the pointer goes down.
      const b = await page.getByTestId('pdf-page').evaluate((el, s) => {
        const r = el.getBoundingClientRect();
        const z = Number(el.dataset.zoom);
        return { x: r.left + s.bboxX * z, y: r.top + s.bboxY * z, width: s.bboxW * z, height: s.bboxH * z };
      }, stored[i]);
      await page.keyboard.press('d');
      await page.mouse.move(b.x + 2, b.y + 2);
      await page.mouse.down();
      await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2, { steps: 3 });
      await page.mouse.move(b.x + b.width - 2, b.y + b.height - 2, { steps: 3 });
      await page.mouse.up();
      await page.keyboard.press('Escape');
    }
    const prompt = page.getByTestId('learn-prompt');
    await prompt.waitFor();
    assert.match(await prompt.textContent(), /Sie haben 'Mandantenakte' zweimal manuell geschwärzt\./);
    await prompt.getByTestId('learn-create').click();
    await prompt.waitFor({ state: 'detached' });
    const patterns = await call('list_custom_regex', {});
    const learned = patterns.find((p) => p.name === 'Mandantenakte');
    assert.ok(learned, `pattern listed: ${JSON.stringify(patterns)}`);
    assert.equal(learned.pattern, '\\bMandantenakte\\b');
    assert.equal(learned.sensitivityType, 'other');
    assert.deepEqual(JSON.parse(await call('get_setting', { key: 'learn_dismissed' })), ['mandantenakte']);
    assert.deepEqual(JSON.parse(await call('get_setting', { key: 'manual_redaction_counts' })), { mandantenakte: 2 });
  });

  await step('simple mode groups by category and decides a group by key', async () => {
    await row(page, 'rejected', 'Erika Beispiel').getByTestId('row-revert').click();
    await row(page, 'open', 'Erika Beispiel').waitFor();
    await savesSettled();
    await call('set_setting', { key: 'ui_mode', value: 'simple' });
    await openReview(page, reviewUrl);
    await page.locator('[data-testid="panel-root"][data-uimode="simple"]').waitFor();
    assert.deepEqual(
      await page.locator('[data-testid="lane"][data-lane="open"] [data-testid="suggestion-group"]').evaluateAll((els) => els.map((e) => e.dataset.key)),
      ['datenart.personendaten'],
    );
    assert.equal(await page.getByTestId('simple-bar').locator('span').textContent(), '1 offen · 11 entschieden');
    await page.getByTestId('rule-link').click();
    const dialog = page.getByTestId('rule-dialog');
    assert.equal(await dialog.getByTestId('rule-term').inputValue(), 'Erika Beispiel');
    await escapeFrom(page, 'rule-dialog');
    await page.getByTestId('panel-root').click({ position: { x: 2, y: 2 } });
    await page.keyboard.press('a');
    await row(page, 'accepted', 'Erika Beispiel').waitFor();
    await page.getByTestId('toast').filter({ hasText: '1 Stelle entschieden' }).waitFor();
  });
} catch (e) {
  console.error(e);
  process.exitCode = 1;
} finally {
  await closeSuite({ context, bridge, work, runtime });
}
