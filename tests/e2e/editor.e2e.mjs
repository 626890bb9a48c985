// The page editor's remaining tools in a real browser against the test bridge: the strip
// of the other pages, "Nächste prüfen", the rubber band, and the editor's keys acting
// with the focus anywhere in the window.
//
// Usage: node editor.e2e.mjs <path of tarnwerk-desktop>
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { browserSuite, closeSuite, launchBrowser, openFileInReview, openLibrary, pdfFile, runStep, startBridge } from './bridge_util.mjs';

const { binary, chromium, work, runtime, env } = browserSuite('editor.e2e.mjs', 'editor-e2e');

// Three pages: open proposals on pages 1 and 3, none on page 2.
function threePages(pages) {
  const esc = (s) => s.replace(/[\\()]/g, (c) => `\\${c}`);
  const kids = pages.map((_, i) => `${3 + i * 2} 0 R`).join(' ');
  const objs = ['<< /Type /Catalog /Pages 2 0 R >>', `<< /Type /Pages /Kids [${kids}] /Count ${pages.length} >>`];
  const font = 3 + pages.length * 2;
  pages.forEach((lines, i) => {
    const content = lines.map(([y, text]) => `BT /F1 12 Tf 72 ${y} Td (${esc(text)}) Tj ET`).join('\n');
    objs.push(`<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 ${font} 0 R >> >> /Contents ${4 + i * 2} 0 R >>`);
    objs.push(`<< /Length ${Buffer.byteLength(content, 'latin1')} >>\nstream\n${content}\nendstream`);
  });
  objs.push('<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>');
  return pdfFile(objs);
}
const pdf = join(work, 'akte.pdf');
writeFileSync(
  pdf,
  threePages([
    [[760, 'IBAN: DE89370400440532013000']],
    [[760, 'Nur Text ohne Daten']],
    [[760, 'E-Mail: max.mustermann@example.com'], [700, 'IBAN: DE89370400440532013000']],
  ]),
);

let bridge;
let context;
const step = (name, fn) => runStep(name, fn, 60000);

try {
  bridge = await startBridge(binary, env);
  context = await launchBrowser(chromium, work, { width: 1400, height: 1000 });
  const page = context.pages()[0] ?? (await context.newPage());
  await openLibrary(page, bridge);
  await openFileInReview(page, bridge, pdf);
  // Simple mode detects by itself; expert mode waits for the button.
  const detected = await page.getByTestId('review-box').first().waitFor({ timeout: 8000 }).then(() => true, () => false);
  if (!detected) await page.getByTestId('run-detect').click();
  await page.getByTestId('review-box').first().waitFor();
  const indicator = page.getByTestId('page-indicator');
  const onPage = (n) => indicator.filter({ hasText: `${n} / 3` }).waitFor();

  await step('the other pages stand in a strip with their boxes', async () => {
    await onPage(1);
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="strip-page"]').length === 2);
    await page.locator('[data-testid="strip-page"][data-page="3"]').getByText('Seite 3').waitFor();
  });

  await step('"Nächste prüfen" goes to the next page with open proposals and wraps', async () => {
    await page.getByTestId('page-indicator').scrollIntoViewIfNeeded();
    const next = page.getByTestId('review-next-page');
    assert.equal(await next.getByTestId('review-next-count').textContent(), '2');
    await page.locator('[data-testid="strip-page"]').first().waitFor();
    await next.click();
    await onPage(3);
    // Page 1, now in the strip above, shows its proposal in the light style.
    await page.locator('[data-testid="strip-page"][data-page="1"] [data-testid="strip-box"][data-status="suggested"]').first().waitFor({ state: 'attached' });
    await next.click();
    await onPage(1);
  });

  await step('the editor keys work with the focus anywhere in the window', async () => {
    // The focus on a link of the sidebar, far from the page.
    await page.locator('nav a, nav button').first().focus();
    await page.keyboard.press('ArrowRight');
    await onPage(2);
    await page.keyboard.press('n');
    await onPage(3);
    await page.keyboard.press('Shift+N');
    await onPage(1);
    // The page just changed: a zoom key that arrives while its render is still settling
    // may be taken before the new page's zoom, so the key is pressed again until it shows.
    const zoom = await page.getByTestId('zoom-value').textContent();
    const pressUntil = async (key, wanted) => {
      for (let attempt = 0; ; ++attempt) {
        await page.keyboard.press(key);
        try {
          await page.waitForFunction(wanted, zoom, { timeout: 5000 });
          return;
        } catch (e) {
          if (attempt === 2) throw e;
        }
      }
    };
    await pressUntil('+', (z) => document.querySelector('[data-testid="zoom-value"]').textContent !== z);
    await pressUntil('0', (z) => document.querySelector('[data-testid="zoom-value"]').textContent === z);
    await page.keyboard.press('v');
    await page.locator('[aria-pressed="true"]', { hasText: 'Vorschau' }).waitFor();
    await page.keyboard.press('v');
    await page.locator('[aria-pressed="false"]', { hasText: 'Vorschau' }).waitFor();
    await page.keyboard.press('d');
    await page.waitForFunction(() => document.querySelector('[data-testid="pdf-page"]').style.cursor === 'crosshair');
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => document.querySelector('[data-testid="pdf-page"]').style.cursor === '');
    await page.locator('nav a, nav button').first().focus();
    await page.keyboard.press('f');
    await page.waitForFunction(() => document.activeElement?.id === 'vx-find-input');
    // Typed into a field, the same letters are text.
    await page.keyboard.type('n');
    await onPage(1);
    await page.locator('nav a, nav button').first().focus();
    await page.keyboard.press('?');
    await page.getByTestId('shortcuts-help').waitFor();
    await page.keyboard.press('Escape');
    await page.getByTestId('shortcuts-help').waitFor({ state: 'detached' });
  });

  await step('a rubber band over the page selects its open boxes', async () => {
    await page.getByTestId('pdf-page').scrollIntoViewIfNeeded();
    const area = await page.getByTestId('pdf-page').boundingBox();
    const boxes = await page.getByTestId('pdf-page').getByTestId('review-box').count();
    assert.ok(boxes > 0);
    await page.mouse.move(area.x + 2, area.y + 2);
    await page.mouse.down();
    await page.mouse.move(area.x + area.width / 2, area.y + area.height / 3, { steps: 5 });
    await page.getByTestId('rubber-band').waitFor();
    await page.mouse.move(area.x + area.width - 2, area.y + area.height / 3, { steps: 5 });
    await page.mouse.up();
    await page.locator('.vx-toolbar [data-testid="selection-bar"]').filter({ hasText: boxes === 1 ? '1 Kasten' : `${boxes} Kästen` }).waitFor();
    // A click without a band clears it again; the bar floats over the top of the page, so
    // the click goes below it.
    await page.getByTestId('pdf-page').scrollIntoViewIfNeeded();
    const now = await page.getByTestId('pdf-page').boundingBox();
    const bar = await page.locator('.vx-toolbar [data-testid="selection-bar"]').boundingBox();
    await page.mouse.click(now.x + 4, Math.max(now.y, bar.y + bar.height) + 4);
    await page.locator('.vx-toolbar [data-testid="selection-bar"]').waitFor({ state: 'detached' });
  });

  await step('D, then Enter on the page draws a centred box that the arrow keys then move', async () => {
    const onPageBoxes = page.getByTestId('pdf-page').getByTestId('review-box');
    const before = await onPageBoxes.count();
    await page.locator('nav a, nav button').first().focus();
    await page.keyboard.press('d');
    // Draw mode hands the keyboard to the page, which says what Enter does.
    await page.waitForFunction(() => document.activeElement?.getAttribute('data-testid') === 'pdf-page');
    const hint = await page.evaluate(() => document.getElementById(document.activeElement.getAttribute('aria-describedby')).textContent);
    assert.match(hint, /Im manuellen Modus mit Eingabe eine Schwärzung in der Seitenmitte anlegen/);
    await page.keyboard.press('Enter');
    await page.getByText('Manuelle Schwärzung angelegt.', { exact: false }).first().waitFor();
    await page.waitForFunction((n) => document.querySelectorAll('[data-testid="pdf-page"] [data-testid="review-box"]').length === n + 1, before);
    const drawn = page.getByTestId('pdf-page').locator('[data-testid="review-box"][data-status="manual"]').last();
    // The new box has the focus and sits in the middle of the page, at least 60 × 24 pixels.
    await page.waitForFunction(() => document.activeElement?.getAttribute('data-status') === 'manual');
    const area = await page.getByTestId('pdf-page').boundingBox();
    const box = await drawn.boundingBox();
    assert.ok(box.width >= 59 && box.height >= 23, `size ${box.width} × ${box.height}`);
    assert.ok(Math.abs(box.x + box.width / 2 - (area.x + area.width / 2)) < 3, 'centred across');
    assert.ok(Math.abs(box.y + box.height / 2 - (area.y + area.height / 2)) < 3, 'centred down');
    assert.match(await drawn.getAttribute('aria-label'), /Pfeiltasten verschieben\. Umschalt plus Pfeiltasten ändern die Größe\./);
    const x = Number(await drawn.evaluate((el) => parseFloat(el.style.left)));
    await page.keyboard.press('Control+ArrowRight');
    await page.waitForFunction((x0) => parseFloat(document.activeElement.style.left) > x0, x);
    await page.keyboard.press('Escape');
  });
  console.log('editor e2e: all steps passed');
} finally {
  await closeSuite({ context, bridge, work, runtime });
}
