// The first import of a long document in a real browser against the test bridge, in simple
// mode (the review detects by itself): while the 300 pages are read the page keeps
// answering (a click changes the view, a timer keeps ticking), the progress names the page
// being read, and the parse result — tens of megabytes — is never sent back by the page,
// neither for the cache nor for the detection: the program caches it itself.
//
// Usage: node bigimport.e2e.mjs <path of tarnwerk-desktop>
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  browserSuite,
  callOk,
  closeSuite,
  launchBrowser,
  makePdf,
  openLibrary,
  pdfFile,
  post,
  runStep,
  startBridge,
} from './bridge_util.mjs';

const { binary, chromium, work, runtime, env } = browserSuite('bigimport.e2e.mjs', 'bigimport-e2e');
const PAGES = 300;

// Every page carries an IBAN and 40 lines of running text, so the result is as long as a
// real file's.
function longPdf(pages) {
  const objs = ['<< /Type /Catalog /Pages 2 0 R >>', null, '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>'];
  const kids = [];
  for (let p = 1; p <= pages; p++) {
    const lines = [];
    lines.push('BT /F1 9 Tf 50 820 Td (IBAN DE89 3704 0044 0532 0130 00) Tj ET');
    for (let l = 0; l < 40; l++)
      lines.push(`BT /F1 9 Tf 50 ${800 - l * 18} Td (Seite ${p} Zeile ${l + 1}: Die Unterlagen zum Vorgang liegen vor und werden in dieser Woche geprueft) Tj ET`);
    const content = lines.join('\n');
    objs.push(`<< /Length ${Buffer.byteLength(content, 'latin1')} >>\nstream\n${content}\nendstream`);
    const contentRef = objs.length;
    objs.push(`<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R >> >> /Contents ${contentRef} 0 R >>`);
    kids.push(`${objs.length} 0 R`);
  }
  objs[1] = `<< /Type /Pages /Kids [${kids.join(' ')}] /Count ${pages} >>`;
  return pdfFile(objs);
}

const pdf = join(work, 'akte.pdf');
writeFileSync(pdf, longPdf(PAGES));
const plain = join(work, 'brief.pdf');
writeFileSync(plain, makePdf([[72, 700, 12, 'IBAN DE89 3704 0044 0532 0130 00']]));
const secured = join(work, 'geschuetzt.pdf');
const qpdf = spawnSync('qpdf', ['--encrypt', 'geheim', 'owner-pw', '256', '--', plain, secured]);
assert.equal(qpdf.status, 0, `qpdf failed: ${qpdf.stderr}`);

let bridge;
let context;
try {
  bridge = await startBridge(binary, env);
  context = await launchBrowser(chromium, work, { width: 1200, height: 800 });
  const page = context.pages()[0] ?? (await context.newPage());
  await callOk(bridge, 'set_setting', { key: 'ui_mode', value: 'simple' });
  await openLibrary(page, bridge);

  const sent = [];
  page.on('request', (r) => sent.push([r.url(), r.postData() ?? '']));

  await runStep(
    'a 300-page first import keeps the page answering, shows the page being read and caches its parse',
    async () => {
      await page.evaluate(() => {
        window.__ticks = 0;
        setInterval(() => window.__ticks++, 50);
      });
      await post(bridge, '/test/dialogs', [pdf]);
      await page.getByTestId('library-open').click();

      const progress = page.getByTestId('work-progress');
      await progress.filter({ hasText: new RegExp(`/${PAGES}`) }).waitFor();
      const ticks = await page.evaluate(() => window.__ticks);
      // A click is answered while the pages are still being read.
      const toggle = page.getByTestId('folders-toggle');
      const before = await toggle.getAttribute('aria-expanded');
      await toggle.click();
      await page.waitForFunction(
        (b) => document.querySelector('[data-testid="folders-toggle"]')?.getAttribute('aria-expanded') !== b,
        before,
      );
      await page.waitForFunction((t) => window.__ticks > t + 2, ticks);
      assert.equal(await page.getByTestId('review-view').count(), 0, 'the import ended before the click was answered');

      await page.getByTestId('review-view').and(page.locator('[data-restored="true"]')).waitFor({ timeout: 180000 });
      await page.locator('[data-testid="review-box"][data-text*="DE89"]').first().waitFor({ timeout: 180000 });
      const back = sent.filter(([url, body]) => url.endsWith('/ipc/save_parse') || (url.endsWith('/ipc/detect') && body.includes('"parsed"')));
      assert.deepEqual(back.map(([url, body]) => [url, body.length]), [], 'the page sent a parse result back');

      const docs = await callOk(bridge, 'list_documents', {});
      assert.equal(docs.length, 1);
      const cached = await callOk(bridge, 'load_parse', { documentId: docs[0].id });
      assert.equal(cached?.pageCount, PAGES);
      assert.match(cached.pages[PAGES - 1].text, /Seite 300 Zeile 40/);
    },
    200000,
  );
  await runStep(
    'a file handed over from outside caches its parse too; a cancelled password leaves no row',
    async () => {
      const before = (await callOk(bridge, 'list_documents', {})).length;
      await post(bridge, '/test/emit', { event: 'open-file-arg', payload: secured });
      await page.getByTestId('password-prompt').waitFor();
      await page.getByTestId('password-prompt').getByRole('button', { name: 'Abbrechen' }).click();
      await page.getByTestId('toast').filter({ hasText: 'geschuetzt.pdf' }).waitFor();
      assert.equal((await callOk(bridge, 'list_documents', {})).length, before);

      await post(bridge, '/test/emit', { event: 'open-file-arg', payload: plain });
      // Not its toast: the detection's toast that follows at once shrinks it to its title.
      await page.waitForURL(/#\/review\//);
      await page.getByRole('heading', { name: 'brief.pdf' }).waitFor();
      await page.locator('[data-testid="review-box"][data-text*="DE89"]').first().waitFor();
      const docs = await callOk(bridge, 'list_documents', {});
      const opened = docs.find((d) => d.originalPath === plain);
      assert.equal(opened?.status, 'review');
      assert.equal(opened?.pageCount, 1);
      assert.equal((await callOk(bridge, 'load_parse', { documentId: opened.id }))?.pageCount, 1);
      assert.deepEqual(sent.filter(([url]) => url.endsWith('/ipc/save_parse')).map(([url]) => url), []);
    },
    60000,
  );
  console.log('bigimport e2e: all steps passed');
} finally {
  await closeSuite({ context, bridge, work, runtime });
}
