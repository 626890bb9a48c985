// The review workbench at the window's default size (1200×800) as a new user meets it,
// in a real browser against the test bridge: a scan in anonymise mode keeps every export
// control whole and in sight with its scan warning below; selecting a box leaves the page
// where it was; a box drawn in draw mode can be undone and resized by its handle without
// leaving draw mode; three decisions leave one counting toast that covers little of the
// page, and the toasts never lie over the box being worked on.
//
// Usage: node workbench.e2e.mjs <path of tarnwerk-desktop>
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { deflateSync } from 'node:zlib';
import {
  browserSuite,
  closeSuite,
  detectInReview,
  ipc,
  makePdf,
  notWholeInSight,
  openFileInReview,
  openLibrary,
  pdfFile,
  runStep,
  startSuitePage,
} from './bridge_util.mjs';

const { binary, chromium, work, runtime, env } = browserSuite('workbench.e2e.mjs', 'workbench-e2e');

const LINES = [
  [72, 760, 16, 'Mandantenakte'],
  [72, 700, 14, 'Herr Max Mustermann'],
  [72, 660, 14, 'IBAN: DE89 3704 0044 0532 0130 00'],
  [72, 620, 14, 'E-Mail: max.mustermann@example.com'],
  [72, 580, 14, 'Telefon: +49 221 1234567'],
];

// A scanned page: the text page rasterised by poppler and put back as a grey image only.
function scanOf(textPdf) {
  const stem = join(work, 'raster');
  const r = spawnSync('pdftoppm', ['-r', '150', '-gray', '-singlefile', textPdf, stem]);
  assert.equal(r.status, 0, String(r.stderr));
  const pgm = readFileSync(`${stem}.pgm`);
  const head = /^P5\s+(\d+)\s+(\d+)\s+255\s/.exec(pgm.subarray(0, 40).toString('latin1'));
  assert.ok(head, 'a binary grey map');
  const [w, h] = [Number(head[1]), Number(head[2])];
  const pixels = deflateSync(pgm.subarray(head[0].length));
  const content = 'q 595 0 0 842 0 0 cm /Im0 Do Q';
  return pdfFile([
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /XObject << /Im0 4 0 R >> >> /Contents 5 0 R >>',
    `<< /Type /XObject /Subtype /Image /Width ${w} /Height ${h} /ColorSpace /DeviceGray /BitsPerComponent 8 ` +
      `/Filter /FlateDecode /Length ${pixels.length} >>\nstream\n${pixels.toString('latin1')}\nendstream`,
    `<< /Length ${content.length} >>\nstream\n${content}\nendstream`,
  ]);
}

const letter = join(work, 'akte.pdf');
writeFileSync(letter, makePdf(LINES));
const scan = join(work, 'scan.pdf');
writeFileSync(scan, scanOf(letter));

const suite = { binary, chromium, work, runtime, env };
let bridge;
const step = (name, fn) => runStep(name, fn, 90000);
const setting = async (key, value) => assert.ok('ok' in (await ipc(bridge, 'set_setting', { key, value })), key);

// Share of the visible page canvas that the toasts cover, and whether any toast lies over
// one of the given boxes.
const toastCover = () => {
  const canvas = document.querySelector('[data-testid="pdf-canvas"]').getBoundingClientRect();
  const area = document.querySelector('.vx-page-scroll').getBoundingClientRect();
  const vis = {
    left: Math.max(canvas.left, area.left),
    top: Math.max(canvas.top, area.top),
    right: Math.min(canvas.right, area.right),
    bottom: Math.min(canvas.bottom, area.bottom),
  };
  const size = (r) => Math.max(0, r.right - r.left) * Math.max(0, r.bottom - r.top);
  const cut = (a, b) => ({ left: Math.max(a.left, b.left), top: Math.max(a.top, b.top), right: Math.min(a.right, b.right), bottom: Math.min(a.bottom, b.bottom) });
  // Toasts of one column do not overlap each other: their areas add up.
  const toasts = [...document.querySelectorAll('[data-testid="toast"]')].map((t) => t.getBoundingClientRect());
  const covered = toasts.reduce((sum, t) => sum + size(cut(t, vis)), 0);
  const held = [...document.querySelectorAll('[data-testid="pdf-page"] .vx-box-focused')];
  const active = document.activeElement?.getAttribute('data-testid') === 'review-box' ? [document.activeElement] : [];
  const over = [...held, ...active].some((b) => toasts.some((t) => size(cut(t, b.getBoundingClientRect())) > 0));
  return { share: covered / size(vis), toasts: toasts.length, over };
};

try {
  const started = await startSuitePage(suite, { width: 1200, height: 800 });
  const { page, errors } = started;
  bridge = started.bridge;
  await setting('ui_mode', 'simple');
  await setting('default_export_mode', 'anonymize');
  await openLibrary(page, bridge);

  await step('a scan in anonymise mode: every export control whole and in sight, the scan warning below them', async () => {
    await openFileInReview(page, bridge, scan);
    const note = page.getByTestId('export-scan-note');
    await note.waitFor({ timeout: 60000 });
    // Simple mode detects by itself; the count in the button settles with it.
    await page.getByTestId('review-box').first().waitFor({ timeout: 60000 });
    const button = page.getByTestId('export-button');
    assert.match(await button.textContent(), /^Anonymisieren und speichern \(\d+\)$/);
    assert.deepEqual(await button.evaluate(notWholeInSight), []);
    for (const el of await page.getByTestId('export-panel').locator('button, select, [role="radio"]').all())
      assert.deepEqual(await el.evaluate(notWholeInSight), [], await el.textContent());
    const warn = await note.boundingBox();
    const bar = await button.boundingBox();
    assert.ok(warn.width >= 300 && warn.height <= 60, `scan warning ${warn.width} × ${warn.height}`);
    assert.ok(warn.y >= bar.y + bar.height - 1, 'the warning lies below the controls');
    const sidebar = await page.locator('nav').first().boundingBox();
    assert.ok(bar.x >= sidebar.x + sidebar.width, 'the button is right of the sidebar');
  });

  await step('selecting a box leaves the page where it was', async () => {
    const pdfPage = page.getByTestId('pdf-page');
    const before = await pdfPage.boundingBox();
    await page.getByTestId('pdf-page').getByTestId('review-box').first().click();
    await page.locator('.vx-toolbar [data-testid="selection-bar"]').waitFor();
    const after = await pdfPage.boundingBox();
    assert.ok(Math.abs(after.y - before.y) < 1, `the page moved from ${before.y} to ${after.y}`);
    assert.deepEqual(await page.locator('.vx-toolbar [data-testid="selection-bar"] button').first().evaluate(notWholeInSight), []);
    await page.keyboard.press('Escape');
  });

  await step('draw mode: a drawn box is undone and redone, and its handle resizes it', async () => {
    await setting('default_export_mode', 'blackout');
    await setting('ui_mode', 'expert');
    await openLibrary(page, bridge);
    // The settings are read when the front end starts.
    await page.reload();
    await page.getByTestId('library-view').waitFor();
    await openFileInReview(page, bridge, letter);
    await detectInReview(page);
    const manual = page.getByTestId('pdf-page').locator('[data-testid="review-box"][data-status="manual"]');
    await page.getByTestId('draw-toggle').click();
    assert.equal(await page.getByTestId('draw-toggle').getAttribute('aria-pressed'), 'true');
    const area = await page.getByTestId('pdf-page').boundingBox();
    const x0 = area.x + area.width * 0.5;
    const y0 = area.y + 40;
    await page.mouse.move(x0, y0);
    await page.mouse.down();
    await page.mouse.move(x0 + 120, y0 + 40, { steps: 6 });
    await page.mouse.up();
    await manual.first().waitFor();
    assert.equal(await manual.count(), 1);
    const undo = page.getByTestId('undo');
    assert.equal(await undo.isEnabled(), true, '"Rückgängig" is enabled after drawing');
    await page.keyboard.press('Control+z');
    await manual.first().waitFor({ state: 'detached' });
    await page.getByTestId('redo').click();
    await manual.first().waitFor();
    // The box is back in hand: its corner handle resizes it, and no second box appears.
    const se = manual.first().getByTestId('handle-se');
    await se.waitFor();
    const box = await manual.first().boundingBox();
    const h = await se.boundingBox();
    await page.mouse.move(h.x + h.width / 2, h.y + h.height / 2);
    await page.mouse.down();
    await page.mouse.move(h.x + h.width / 2 + 60, h.y + h.height / 2 + 30, { steps: 6 });
    await page.mouse.up();
    await page.waitForFunction((w) => {
      const b = document.querySelector('[data-testid="pdf-page"] [data-status="manual"]');
      return b && b.getBoundingClientRect().width > w + 40;
    }, box.width);
    assert.equal(await manual.count(), 1, 'the handle drag drew no second box');
    const grown = await manual.first().boundingBox();
    assert.ok(Math.abs(grown.height - (box.height + 30)) < 3, `height ${box.height} → ${grown.height}`);
    assert.equal(await page.getByTestId('draw-toggle').getAttribute('aria-pressed'), 'true', 'still in draw mode');
    // Undo takes the resize back first, then the box.
    await page.keyboard.press('Control+z');
    await page.waitForFunction((w) => Math.abs(document.querySelector('[data-testid="pdf-page"] [data-status="manual"]').getBoundingClientRect().width - w) < 2, box.width);
    await page.keyboard.press('Control+z');
    await manual.first().waitFor({ state: 'detached' });
    await page.keyboard.press('Escape');
  });

  await step('three decisions leave one counting toast over less than a fifth of the page', async () => {
    // The detection's own notice (no entity models here) closes by itself first.
    await page.getByTestId('toast').filter({ hasText: 'Nur Regex-Erkennung' }).waitFor({ state: 'detached', timeout: 10000 });
    const rows = page.getByTestId('row-accept');
    assert.ok((await rows.count()) >= 3, 'three open suggestions');
    for (let i = 0; i < 3; i++) await rows.first().click();
    const decided = page.getByTestId('toast').filter({ hasText: 'Stellen entschieden' });
    await decided.filter({ hasText: '3 Stellen entschieden' }).waitFor();
    assert.equal(await decided.count(), 1);
    const cover = await page.evaluate(toastCover);
    assert.ok(cover.share < 0.2, `toasts cover ${(cover.share * 100).toFixed(1)} % of the page`);
    console.log(`     toasts cover ${(cover.share * 100).toFixed(1)} % of the visible page canvas`);
  });

  await step('a box drawn with D and Enter stays clear of the toasts while it is moved', async () => {
    // The last open suggestion decided: its toast stays for the whole way.
    await page.getByTestId('row-accept').first().click();
    await page.getByTestId('toast').filter({ hasText: '4 Stellen entschieden' }).waitFor();
    await page.locator('nav a, nav button').first().focus();
    await page.keyboard.press('d');
    await page.waitForFunction(() => document.activeElement?.getAttribute('data-testid') === 'pdf-page');
    await page.keyboard.press('Enter');
    await page.getByTestId('toast').filter({ hasText: 'Manuelle Schwärzung angelegt.' }).waitFor();
    await page.waitForFunction(() => document.activeElement?.getAttribute('data-status') === 'manual');
    const placements = new Set();
    const checkClear = async (where) => {
      // The box and the toasts settle a frame or two after a key.
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => requestAnimationFrame(() => r(true))))));
      const c = await page.evaluate(toastCover);
      assert.ok(c.toasts > 0, `toasts shown ${where}`);
      assert.equal(c.over, false, `a toast lies over the box ${where}`);
      assert.deepEqual(await page.evaluate(() => document.activeElement.getAttribute('data-status')), 'manual');
      const box = await page.evaluate(() => {
        const r = document.activeElement.getBoundingClientRect();
        return { top: r.top, bottom: r.bottom };
      });
      assert.ok(box.top >= 0 && box.bottom <= 800, `the box is in sight ${where}`);
      placements.add(await page.getByTestId('toaster').getAttribute('data-placement'));
    };
    await checkClear('after drawing');
    // Down the page in steps of 10 units: the page follows the box to the foot of the
    // area, where the toasts sit.
    for (let i = 0; i < 40; i++) {
      await page.keyboard.press('Control+ArrowDown');
      if (i % 4 === 3) await checkClear(`after ${(i + 1) * 10} units down`);
    }
    assert.ok(placements.has('top'), `the toasts gave way: ${[...placements]}`);
    await page.keyboard.press('Escape');
  });

  assert.deepEqual(errors, []);
  console.log('workbench e2e: all steps passed');
} finally {
  await closeSuite(suite);
}
