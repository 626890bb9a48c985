// A box resized in the page editor takes the text of the words it now covers: a box over
// "Kontoinhaber Jürgen Weiß" trimmed to the name reads "Jürgen Weiß" on the page, in the
// panel and in the saved suggestions, so the mapping and the token follow the name.
//
// Usage: node resize.e2e.mjs <path of tarnwerk-desktop>
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { browserSuite, callOk, closeSuite, launchBrowser, makePdf, openFileInReview, openLibrary, runStep, startBridge } from './bridge_util.mjs';

const { binary, chromium, work, runtime, env } = browserSuite('resize.e2e.mjs', 'resize-e2e');

const pdf = join(work, 'konto.pdf');
writeFileSync(pdf, makePdf([[72, 760, 12, 'Kontoinhaber Jürgen Weiß'], [72, 700, 12, 'Bitte überweisen Sie den Betrag.']]));
// Helvetica advance widths: "Kontoinhaber " is 6226/1000 em, at 12 pt 74.7 pt.
const NAME_X_PT = 72 + 74.7;

let bridge;
let context;
const step = (name, fn) => runStep(name, fn, 60000);

try {
  bridge = await startBridge(binary, env);
  context = await launchBrowser(chromium, work, { width: 1400, height: 1000 });
  const page = context.pages()[0] ?? (await context.newPage());
  await openLibrary(page, bridge);
  await openFileInReview(page, bridge, pdf);
  await page.waitForFunction(() => {
    const c = document.querySelector('[data-testid="pdf-canvas"]');
    return c && c.width > 0 && document.querySelector('[data-testid="pdf-page"]').getBoundingClientRect().height > 0;
  });

  const pageBox = async () => {
    await page.getByTestId('pdf-page').scrollIntoViewIfNeeded();
    const b = await page.getByTestId('pdf-page').boundingBox();
    return { ...b, zoom: b.width / 595 };
  };

  await step('a box drawn over the whole line reads the whole line', async () => {
    const p = await pageBox();
    // The line's baseline is 760 pt from the bottom: its words stand about 72..84 pt from the top.
    const top = p.y + (842 - 760 - 12) * p.zoom;
    const bottom = p.y + (842 - 760 + 4) * p.zoom;
    await page.getByTestId('pdf-page').focus();
    await page.keyboard.press('d');
    await page.mouse.move(p.x + 66 * p.zoom, top);
    await page.mouse.down();
    await page.mouse.move(p.x + 150 * p.zoom, bottom, { steps: 4 });
    await page.mouse.move(p.x + 230 * p.zoom, bottom, { steps: 4 });
    await page.mouse.up();
    await page.keyboard.press('Escape');
    await page.locator('[data-testid="review-box"][data-text="Kontoinhaber Jürgen Weiß"]').waitFor();
  });

  await step('trimmed to the name, the box, the panel and the saved suggestion read the name', async () => {
    const box = page.locator('[data-testid="review-box"][data-text="Kontoinhaber Jürgen Weiß"]');
    await box.click();
    const handle = box.getByTestId('handle-nw');
    await handle.waitFor();
    const h = await handle.boundingBox();
    const p = await pageBox();
    await page.mouse.move(h.x + h.width / 2, h.y + h.height / 2);
    await page.mouse.down();
    await page.mouse.move(p.x + (NAME_X_PT - 2) * p.zoom, h.y + h.height / 2, { steps: 6 });
    await page.mouse.up();
    await page.locator('[data-testid="review-box"][data-text="Jürgen Weiß"]').waitFor();
    assert.equal(await page.locator('[data-testid="review-box"][data-text="Kontoinhaber Jürgen Weiß"]').count(), 0);
    await page.getByTestId('panel-root').getByText('Jürgen Weiß', { exact: true }).first().waitFor();
    const docs = await callOk(bridge, 'list_documents', { folderId: null });
    const id = (Array.isArray(docs) ? docs : docs.documents)[0].id;
    let saved = [];
    for (let i = 0; i < 50; i++) {
      saved = await callOk(bridge, 'load_suggestions', { documentId: id });
      if (saved.some((s) => s.detectedText === 'Jürgen Weiß')) break;
      await new Promise((r) => setTimeout(r, 100));
    }
    const texts = saved.map((s) => s.detectedText);
    assert.ok(texts.includes('Jürgen Weiß'), JSON.stringify(texts));
    assert.ok(!texts.includes('Kontoinhaber Jürgen Weiß'), JSON.stringify(texts));
  });
  console.log('resize e2e: all steps passed');
} finally {
  await closeSuite({ context, bridge, work, runtime });
}
