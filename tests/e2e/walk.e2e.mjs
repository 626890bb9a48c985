// Every view in English and in French, in a real browser against the test bridge: the
// library with rows in each state, the review view with its page editor (toolbar, boxes,
// selection bar, draw mode, shortcuts help), every settings tab, the compliance view, the
// access-request view, the dictionary, the guide and the info page. None may show a German
// word of the German table or a raw internal value (a key, an identifier, JSON).
//
// Usage: node walk.e2e.mjs <path of tarnwerk-desktop>
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { assertNoGerman, assertNoRawValues, germanWords, visibleWords } from './german_words.mjs';
import { browserSuite, callOk, closeSuite, launchBrowser, makePdf, openFileInReview, openLibrary, runStep, startBridge } from './bridge_util.mjs';

const { binary, chromium, work, runtime, env } = browserSuite('walk.e2e.mjs', 'walk-e2e');

let bridge;
let context;
const step = (name, fn) => runStep(name, fn, 120000);
const call = (cmd, args) => callOk(bridge, cmd, args);

// Data of the user (names of documents, folders, detected values) and the names of the
// public models on the info page are not interface text.
const DATA = ['letter-a.pdf', 'letter-b.pdf', 'letter-c.pdf', 'walk.pdf', 'Case Seven', 'max@example.com', 'DE89370400440532013000', 'gliner_multi_pii-v1'];

try {
  bridge = await startBridge(binary, env);
  await call('set_current_user', { userId: 'walk-user' });
  const folder = await call('create_folder', { name: 'Case Seven', parentId: null });
  for (const [i, status] of ['review', 'failed', 'exported'].entries()) {
    const path = join(work, `d${i}.pdf`);
    writeFileSync(path, makePdf([[72, 700, 12, 'Max Mustermann']]));
    await call('create_document', {
      input: { id: `doc-${i}`, originalPath: path, name: `letter-${'abc'[i]}.pdf`, pageCount: 1, status, folderId: folder.id },
    });
  }
  await call('save_suggestions', {
    documentId: 'doc-0',
    suggestions: [
      { id: 's1', page: 1, sensitivityType: 'birth_date', detectedText: '01.02.1980', status: 'accepted', confidence: 90, bboxX: 10, bboxY: 10, bboxW: 50, bboxH: 12, source: 'regex' },
      { id: 's2', page: 1, sensitivityType: 'address', detectedText: 'Hauptweg 1', status: 'suggested', confidence: 80, bboxX: 10, bboxY: 40, bboxW: 50, bboxH: 12, source: 'regex' },
    ],
  });
  // Events whose action and stored record must read as words in the activity and network lists.
  await call('append_audit', { documentId: 'doc-0', action: 'upload', detail: JSON.stringify({ source: 'context-menu' }) });
  await call('append_audit', { documentId: null, action: 'model_download', detail: JSON.stringify({ ok: true, endpoint: 'x' }) });
  await call('append_audit', { documentId: 'doc-0', action: 'detect', detail: JSON.stringify({ total: 2, ner: 'none' }) });

  context = await launchBrowser(chromium, work, { width: 1200, height: 800 });
  const page = context.pages()[0] ?? (await context.newPage());
  await openLibrary(page, bridge);
  const german = germanWords();

  await step('the same look finds German words and raw values while the interface is German', async () => {
    await page.getByTestId('library-view').getByText('letter-a.pdf').first().waitFor();
    const seen = (await visibleWords(page, '[data-testid="library-view"]')).filter((w) => german.has(w.toLowerCase()));
    assert.ok(seen.length >= 3, `German words not recognised: ${seen}`);
  });

  const letter = join(work, 'walk.pdf');
  writeFileSync(letter, makePdf([[72, 700, 12, 'IBAN: DE89370400440532013000'], [72, 660, 12, 'Mail: max@example.com']]));

  for (const lang of ['en', 'fr']) {
    const check = async (selector, where) => {
      await assertNoGerman(page, selector, german, `${lang} ${where}`);
      await assertNoRawValues(page, selector, `${lang} ${where}`, DATA);
    };

    await step(`${lang}: library, its rows and the sidebar`, async () => {
      await call('set_setting', { key: 'language', value: lang });
      await page.goto(`${bridge.url}#/`);
      await page.reload();
      await page.waitForFunction((l) => document.documentElement.lang === l, lang);
      await page.getByTestId('library-view').getByText('letter-a.pdf').first().waitFor();
      await check('body', 'library');
    });

    await step(`${lang}: review view with the page editor`, async () => {
      await openFileInReview(page, bridge, letter);
      const detected = await page.getByTestId('review-box').first().waitFor({ timeout: 8000 }).then(() => true, () => false);
      if (!detected) {
        await page.getByTestId('run-detect').click();
        await page.getByTestId('review-box').first().waitFor();
      }
      await check('[data-testid="review-view"]', 'review');
      // A selected box brings the selection bar; draw mode and the shortcuts help.
      await page.getByTestId('pdf-page').getByTestId('review-box').first().click();
      await page.keyboard.press('Enter');
      await page.locator('.vx-toolbar [data-testid="selection-bar"]').waitFor();
      await check('[data-testid="review-view"]', 'review with selection');
      await page.locator('nav a, nav button').first().focus();
      await page.keyboard.press('d');
      await page.waitForFunction(() => document.activeElement?.getAttribute('data-testid') === 'pdf-page');
      await page.keyboard.press('Enter');
      await page.getByTestId('toast').first().waitFor();
      await check('.vx-toaster', 'editor toasts');
      await page.keyboard.press('Escape');
      await page.locator('nav a, nav button').first().focus();
      await page.keyboard.press('?');
      await page.getByTestId('shortcuts-help').waitFor();
      await check('[data-testid="shortcuts-help"]', 'shortcuts help');
      await page.keyboard.press('Escape');
    });

    await step(`${lang}: simple mode shows the export mode as a badge before the page tools`, async () => {
      await call('set_setting', { key: 'ui_mode', value: 'simple' });
      await page.reload();
      const badge = page.getByTestId('export-mode-badge');
      await badge.waitFor();
      assert.equal((await badge.textContent()).trim(), { en: 'Redact', fr: 'Caviarder' }[lang]);
      assert.match(await badge.getAttribute('title'), { en: /^Anonymising replaces/, fr: /^L’anonymisation remplace/ }[lang]);
      const first = await page.locator('.vx-editor .vx-toolbar > *').first().getAttribute('data-testid');
      assert.equal(first, 'export-mode-badge');
      await check('[data-testid="review-view"]', 'review in simple mode');
      await call('set_setting', { key: 'ui_mode', value: 'expert' });
    });

    await step(`${lang}: every settings tab`, async () => {
      await page.goto(`${bridge.url}#/settings`);
      const tabs = page.locator('[role="tab"][data-tab]');
      await tabs.first().waitFor();
      const names = await tabs.evaluateAll((els) => els.map((e) => e.getAttribute('data-tab')));
      assert.ok(names.length >= 6, `tabs: ${names}`);
      for (const name of names) {
        await page.locator(`[role="tab"][data-tab="${name}"]`).click();
        await page.getByTestId(`settings-tab-${name}`).waitFor();
        await page.waitForTimeout(300);
        await check('[data-testid="settings-view"]', `settings ${name}`);
      }
    });

    for (const [route, view, row] of [
      ['/compliance', 'compliance-view', 'network-row'],
      ['/dsar', 'dsar-view'],
      ['/woerterbuch', 'dictionary-view'],
      ['/anleitung', 'guide-view'],
      ['/info', 'info-view'],
    ])
      await step(`${lang}: ${view}`, async () => {
        await page.goto(`${bridge.url}#${route}`);
        await page.getByTestId(view).waitFor();
        if (row) await page.getByTestId(row).first().waitFor();
        await page.waitForTimeout(500);
        await check(`[data-testid="${view}"]`, view);
      });
  }

  console.log('walk e2e: all steps passed');
} catch (e) {
  console.error(e);
  process.exitCode = 1;
} finally {
  await closeSuite({ context, bridge, work, runtime });
}
