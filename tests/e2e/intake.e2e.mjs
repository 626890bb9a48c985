// What a new user hands the library at the window's default size (1200×800), in a real
// browser against the test bridge: every dropped file is either imported or named with its
// reason; a PDF cut off in the middle is called damaged in the row and in the review and
// opens with its repaired pages, without a scan warning; Escape closes the password prompt
// and a cancelled protected import leaves no row; the guide names what A does in the
// simple view, where a single dropped letter is detected on opening.
//
// With TW_INTAKE_SCREENSHOT_DIR set, the library and the review are saved there as PNG.
//
// Usage: node intake.e2e.mjs <path of tarnwerk-desktop>
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { browserSuite, callOk, closeSuite, escapeFrom, makePdf, openLibrary, pageDrawn, pdfFile, post, reloadWithEvents, runStep, startSuitePage, libraryReady } from './bridge_util.mjs';

const suite = browserSuite('intake.e2e.mjs', 'intake-e2e');
const { work } = suite;
const shots = process.env.TW_INTAKE_SCREENSHOT_DIR;

const file = (name, bytes) => {
  const path = join(work, name);
  writeFileSync(path, bytes);
  return path;
};
const brief = file('brief.pdf', makePdf([[72, 760, 12, 'Brief an Max Mustermann']]));
const rechnung = file('rechnung.pdf', makePdf([[72, 760, 12, 'Rechnung Berg']]));
const notiz = file('notiz.txt', 'Bitte Akte Berg bis Freitag anlegen.\n');
const leer = file('leer.pdf', Buffer.alloc(0));

// Four pages whose tree comes first and whose contents and font come last, cut after
// half of its bytes: the page tree survives, the end with the cross-reference table does
// not. The engine has to rebuild the file to open it; the page viewer cannot open it at all.
const letterPages = 4;
const lines = (p) =>
  Array.from({ length: 30 }, (_, i) => `BT /F1 11 Tf 72 ${780 - i * 22} Td (Seite ${p} Zeile ${i + 1} Max Mustermann, Musterstrasse 12) Tj ET`).join('\n');
const objs = ['<< /Type /Catalog /Pages 2 0 R >>'];
objs.push(`<< /Type /Pages /Kids [${Array.from({ length: letterPages }, (_, i) => `${3 + i} 0 R`).join(' ')}] /Count ${letterPages} >>`);
for (let p = 0; p < letterPages; p++)
  objs.push(`<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 ${3 + 2 * letterPages} 0 R >> >> /Contents ${3 + letterPages + p} 0 R >>`);
for (let p = 0; p < letterPages; p++) {
  const content = lines(p + 1);
  objs.push(`<< /Length ${Buffer.byteLength(content, 'latin1')} >>\nstream\n${content}\nendstream`);
}
objs.push('<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>');
const whole = pdfFile(objs);
const halb = file('halb.pdf', whole.subarray(0, Math.floor(whole.length / 2)));

const plainForPw = file('plain.pdf', makePdf([[72, 760, 12, 'Vertraulich Max Mustermann']]));
const secured = join(work, 'geschuetzt.pdf');
const qpdf = spawnSync('qpdf', ['--encrypt', 'geheim', 'owner-pw', '256', '--', plainForPw, secured], { encoding: 'utf8' });
assert.equal(qpdf.status, 0, `qpdf --encrypt failed: ${qpdf.stderr}`);

let bridge;
const step = (name, fn) => runStep(name, fn, 90000);
const call = (cmd, args) => callOk(bridge, cmd, args);
const names = async () => (await call('list_documents', { folderId: null })).map((d) => d.name).sort();

try {
  const started = await startSuitePage(suite, { width: 1200, height: 800 });
  ({ bridge } = started);
  const { page, errors } = started;
  await openLibrary(page, bridge);
  // Batches stay in the list; a single file goes straight to its review.
  await call('set_setting', { key: 'auto_process_on_import', value: 'false' });
  await call('set_setting', { key: 'auto_open_review', value: 'true' });
  await call('set_setting', { key: 'ui_mode', value: 'expert' });
  await call('set_setting', { key: 'tour_seen', value: 'true' });
  await reloadWithEvents(page, bridge);
  await libraryReady(page);
  const banner = page.getByTestId('library-banner');

  await step('two letters, a note and an empty PDF dropped together: the letters come in, the others are named with their reasons', async () => {
    await post(bridge, '/test/drop', { paths: [brief, rechnung, notiz, leer] });
    await banner.filter({ hasText: 'notiz.txt' }).waitFor();
    const text = await banner.innerText();
    assert.match(text, /^2 Dateien nicht importiert:/);
    assert.match(text, /notiz\.txt: Nicht unterstütztes Desktop-Dateiformat\./);
    assert.match(text, /leer\.pdf: Die Datei ist leer/);
    assert.deepEqual(await names(), ['brief.pdf', 'rechnung.pdf']);
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="doc-row"]').length === 2);
    // A failure reads as one: the error colour and an icon, fully in view.
    const look = await banner.evaluate((el) => ({ color: getComputedStyle(el).color, icon: !!el.querySelector('svg') }));
    assert.equal(look.color, 'rgb(159, 47, 45)');
    assert.ok(look.icon, 'the banner has an icon');
    const box = await banner.boundingBox();
    assert.ok(box && box.y >= 0 && box.y + box.height <= 800 && box.x + box.width <= 1200, JSON.stringify(box));
    if (shots) await page.screenshot({ path: join(shots, 'intake-refused.png') });
  });

  await step('a note dropped alone is named with its reason, not skipped in silence', async () => {
    await post(bridge, '/test/drop', { paths: [notiz] });
    await banner.filter({ hasText: /^1 Datei nicht importiert:/ }).waitFor();
    assert.match(await banner.innerText(), /notiz\.txt: Nicht unterstütztes Desktop-Dateiformat\./);
    assert.equal((await names()).length, 2);
  });

  await step('a PDF cut off in the middle is called damaged and opens with its repaired pages', async () => {
    await post(bridge, '/test/drop', { paths: [halb] });
    const review = page.getByTestId('review-view').and(page.locator('[data-restored="true"]'));
    await review.waitFor();
    const note = page.getByTestId('repaired-banner');
    await note.waitFor();
    assert.match(await note.innerText(), /Diese Datei ist beschädigt\. Angezeigt werden die reparierten Seiten/);
    // The pages of the repaired copy are drawn; no "could not be loaded", no scan warning.
    await pageDrawn(page, letterPages);
    assert.equal(await page.getByTestId('pdf-failed').count(), 0);
    assert.equal(await page.getByTestId('ocr-banner').count(), 0);
    if (shots) await page.screenshot({ path: join(shots, 'intake-repaired-review.png') });

    const doc = (await call('list_documents', { folderId: null })).find((d) => d.name === 'halb.pdf');
    assert.ok(doc, 'the damaged file has its row');
    assert.match(doc.originalPath, /_repariert\.pdf$/);
    assert.equal(doc.pageCount, letterPages);

    await page.goto(`${bridge.url}#/`);
    const row = page.locator(`[data-testid="doc-row"][data-doc-id="${doc.id}"]`);
    await row.getByTestId('doc-repaired').waitFor();
    assert.equal(await row.getByTestId('doc-repaired').innerText(), 'Beschädigt – repariert geöffnet');
  });

  await step('Escape closes the password prompt and the cancelled import leaves no row', async () => {
    const before = await names();
    await post(bridge, '/test/drop', { paths: [secured] });
    const prompt = page.getByTestId('password-prompt');
    await prompt.waitFor();
    await escapeFrom(page, 'password-prompt');
    await banner.filter({ hasText: 'geschuetzt.pdf wurde nicht importiert: Passwort erforderlich.' }).waitFor();
    assert.deepEqual(await names(), before);
    const rows = await page.getByTestId('doc-row').evaluateAll((rs) => rs.map((r) => r.textContent ?? ''));
    assert.ok(!rows.some((r) => r.includes('geschuetzt.pdf')), rows.join(' | '));
  });

  await step('the guide says that A and R decide the whole group in the simple view', async () => {
    const label = (text) => page.locator('.vx-guide-row-head > span:first-child').filter({ hasText: new RegExp(`^${text}$`) });
    await page.goto(`${bridge.url}#/anleitung`);
    await label('Vorschlag annehmen').waitFor();
    await call('set_setting', { key: 'ui_mode', value: 'simple' });
    await reloadWithEvents(page, bridge);
    await label('Gruppe annehmen').waitFor();
    await label('Gruppe ablehnen').waitFor();
    assert.equal(await label('Vorschlag annehmen').count(), 0);
  });

  await step('in the simple view a dropped letter is detected on opening, also one without personal data', async () => {
    for (const [path, boxes] of [
      [file('iban.pdf', makePdf([[72, 760, 12, 'Bitte an DE89 3704 0044 0532 0130 00 zahlen']])), true],
      [file('wetter.pdf', makePdf([[72, 760, 12, 'Heute ist schönes Wetter.']])), false],
    ]) {
      // A hash change keeps the page and its event stream, through which the drop arrives; a
      // fresh load could take the drop before its stream is open.
      await page.evaluate(() => {
        location.hash = '#/';
      });
      await libraryReady(page);
      await post(bridge, '/test/drop', { paths: [path] });
      await page.waitForFunction(() => location.hash.startsWith('#/review/'), null, { timeout: 60000 });
      const id = decodeURIComponent(page.url().split('#/review/')[1]);
      // The detection of the opened letter has finished once its audit event is written.
      const until = Date.now() + 30000;
      while (!(await call('list_audit', { documentId: id })).some((r) => r.action === 'detect')) {
        assert.ok(Date.now() < until, `no detection for ${path}`);
        await new Promise((r) => setTimeout(r, 100));
      }
      await page.waitForFunction(() => !document.querySelector('[data-testid="review-detecting"]'));
      if (boxes) await page.getByTestId('review-box').first().waitFor();
      await page.waitForTimeout(300);
      // Found nothing is not "not yet detected".
      assert.equal(await page.getByTestId('not-detected-banner').count(), 0, path);
    }
  });

  assert.deepEqual(errors, []);
  console.log('intake e2e: all steps passed');
} finally {
  await closeSuite(suite);
}
