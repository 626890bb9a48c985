// Importing e-mails, word-processor files and images through the library's open dialog in
// a real browser against the test bridge: each becomes a PDF row that opens for review and
// shows its IBAN as a detection box; refused files show the back end's German message.
//
// Usage: node imports.e2e.mjs <path of tarnwerk-desktop>
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { browserSuite, closeSuite, launchBrowser, openLibrary, post, runStep, startBridge } from './bridge_util.mjs';

const { binary, chromium, work, runtime, env } = browserSuite('imports.e2e.mjs', 'imports-e2e');
const files = join(work, 'files');
const maker = new URL('../fixtures/imports/make_import_fixtures.py', import.meta.url).pathname;
const made = spawnSync('/usr/bin/python3', [maker, files]);
assert.equal(made.status, 0, `fixture maker failed: ${made.stderr}`);
// Outlook messages whose subject and body chains are broken (the body is read from its HTML copy).
const msgMaker = new URL('../fixtures/formats/make_format_fixtures.py', import.meta.url).pathname;
const msgs = join(work, 'msg');
mkdirSync(msgs);
const madeMsg = spawnSync('/usr/bin/python3', [msgMaker, msgs]);
assert.equal(madeMsg.status, 0, `format fixture maker failed: ${madeMsg.stderr}`);
writeFileSync(join(files, 'notiz.txt'), 'Nur Text');

let bridge;
let context;
const step = (name, fn) => runStep(name, fn, 60000);

async function importThroughDialog(page, path) {
  await post(bridge, '/test/dialogs', [path]);
  await page.getByTestId('library-open').click();
}

async function detectFindsIban(page) {
  await page.getByTestId('review-view').and(page.locator('[data-restored="true"]')).waitFor();
  await page.getByTestId('run-detect').click();
  await page.locator('[data-testid="review-box"][data-text*="DE89"]').first().waitFor();
}

try {
  bridge = await startBridge(binary, env);
  context = await launchBrowser(chromium, work, { width: 1400, height: 1000 });
  const page = context.pages()[0] ?? (await context.newPage());
  await openLibrary(page, bridge);

  for (const [file, row] of [
    ['latin1.eml', 'latin1_eml.pdf'],
    ['Brief.docx', 'Brief_docx.pdf'],
  ]) {
    await step(`${file} is imported as a PDF whose IBAN is detected`, async () => {
      await importThroughDialog(page, join(files, file));
      await page.getByTestId('review-view').waitFor();
      await detectFindsIban(page);
      await openLibrary(page, bridge);
      await page.getByTestId('doc-row').filter({ hasText: row }).waitFor();
    });
  }

  await step('a TIFF scan becomes a row with a page image', async () => {
    await importThroughDialog(page, join(files, 'scan.tif'));
    await page.getByTestId('review-view').waitFor();
    await openLibrary(page, bridge);
    const r = page.getByTestId('doc-row').filter({ hasText: 'scan_tif.pdf' });
    await r.getByTestId('doc-thumbnail').waitFor();
  });

  // The parts a message lost are told with the import, in the user's language, and stay
  // until closed; the message still reaches review.
  for (const [lang, note] of [
    ['de', 'Nicht lesbare Teile der Nachricht fehlen in der Ansicht: Betreff, Nachrichtentext.'],
    ['en', 'Unreadable parts of the message are missing from the view: subject, message text.'],
  ]) {
    await step(`a .msg with unreadable parts is imported with a note (${lang})`, async () => {
      await post(bridge, '/ipc/set_setting', { key: 'language', value: lang });
      await openLibrary(page, bridge);
      await page.reload();
      await page.getByTestId('library-view').waitFor();
      await importThroughDialog(page, join(msgs, 'body_loop.msg'));
      const toast = page.getByTestId('toast').filter({ hasText: note });
      await toast.waitFor();
      assert.match(await toast.innerText(), /body_loop_msg\.pdf/);
      await page.getByTestId('review-view').waitFor();
      await page.waitForTimeout(6500);
      assert.equal(await toast.count(), 1, 'the note closed by itself');
      await toast.locator('.vx-toast-close').click();
      await toast.waitFor({ state: 'detached' });
    });
  }
  await post(bridge, '/ipc/set_setting', { key: 'language', value: 'de' });
  await openLibrary(page, bridge);
  await page.reload();
  await page.getByTestId('library-view').waitFor();

  for (const [file, message] of [
    ['notiz.txt', 'Nicht unterstütztes Desktop-Dateiformat.'],
    ['garbage.eml', 'EML konnte nicht gelesen werden.'],
    ['huge.png', 'Bild ist mit 60000 × 60000 Pixeln zu groß'],
  ]) {
    await step(`${file} is refused in German`, async () => {
      await importThroughDialog(page, join(files, file));
      await page.getByTestId('library-banner').filter({ hasText: message }).waitFor();
    });
  }
  console.log('imports e2e: all steps passed');
} finally {
  await closeSuite({ context, bridge, work, runtime });
}
