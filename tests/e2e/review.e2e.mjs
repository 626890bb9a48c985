// The library and the review workspace in a real browser against the test bridge:
// import through the open dialog, thumbnail, detection boxes over the words, decisions,
// drawing, one save per drag, undo, reload; the password prompt; box alignment on a
// rotated and on a cropped page.
//
// Usage: node review.e2e.mjs <path of tarnwerk-desktop>
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { browserSuite, closeSuite, launchBrowser, makePdf, openLibrary, post, runStep, startBridge } from './bridge_util.mjs';

const { binary, chromium, work, runtime, env } = browserSuite('review.e2e.mjs', 'review-e2e');

const EMAIL = 'max.mustermann@example.com';
const IBAN = 'DE89370400440532013000';
const mainPdf = join(work, 'akte.pdf');
writeFileSync(
  mainPdf,
  makePdf([
    [72, 760, 14, 'Mandantenakte'],
    [72, 700, 12, `E-Mail: ${EMAIL}`],
    [72, 660, 12, `IBAN: ${IBAN}`],
    [72, 620, 12, 'Telefon: +49 30 12345678'],
  ]),
);
const rotatedPdf = join(work, 'gedreht.pdf');
writeFileSync(rotatedPdf, makePdf([[100, 600, 16, EMAIL]], { rotate: 90 }));
const croppedPdf = join(work, 'beschnitten.pdf');
writeFileSync(croppedPdf, makePdf([[250, 500, 16, EMAIL]], { crop: [200, 300, 595, 842] }));
const plainForPw = join(work, 'plain.pdf');
writeFileSync(plainForPw, makePdf([[72, 700, 12, `Kontakt ${EMAIL}`]]));
const securedPdf = join(work, 'geschuetzt.pdf');
const qpdf = spawnSync('qpdf', ['--encrypt', 'geheim', 'owner-pw', '256', '--', plainForPw, securedPdf]);
assert.equal(qpdf.status, 0, `qpdf failed: ${qpdf.stderr}`);

let bridge;
let context;
const step = (name, fn) => runStep(name, fn, 60000);

const gotoLibrary = (page) => openLibrary(page, bridge);

async function importThroughDialog(page, path) {
  await post(bridge, '/test/dialogs', [path]);
  await page.getByTestId('library-open').click();
}

async function waitRendered(page) {
  await page.waitForFunction(() => {
    const c = document.querySelector('[data-testid="pdf-canvas"]');
    if (!c || c.width === 0) return false;
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    for (let i = 0; i < d.length; i += 4) if (d[i + 3] > 0 && d[i] < 100) return true;
    return false;
  });
}

// The box of the dark pixels of the page render, in client coordinates.
function inkBox(page) {
  return page.evaluate(() => {
    const c = document.querySelector('[data-testid="pdf-canvas"]');
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
    for (let y = 0; y < c.height; y++)
      for (let x = 0; x < c.width; x++) {
        const i = (y * c.width + x) * 4;
        if (d[i + 3] > 0 && d[i] < 128) {
          x0 = Math.min(x0, x); y0 = Math.min(y0, y); x1 = Math.max(x1, x); y1 = Math.max(y1, y);
        }
      }
    const r = c.getBoundingClientRect();
    const s = r.width / c.width;
    return { x: r.left + x0 * s, y: r.top + y0 * s, width: (x1 - x0 + 1) * s, height: (y1 - y0 + 1) * s };
  });
}

async function boxRect(page, selector) {
  return page.locator(selector).first().evaluate((el) => {
    const r = el.getBoundingClientRect();
    return { x: r.left, y: r.top, width: r.width, height: r.height };
  });
}

// A box relative to its page, which stays true when the view scrolls.
async function boxOnPage(page, selector) {
  return page.locator(selector).first().evaluate((el) => {
    const r = el.getBoundingClientRect();
    const p = document.querySelector('[data-testid="pdf-page"]').getBoundingClientRect();
    return { x: r.left - p.left, y: r.top - p.top, width: r.width, height: r.height };
  });
}

function assertCovers(box, ink, what) {
  // The word's box holds all of the glyph ink, with a few pixels of slack for the font's
  // side bearings, and is not much larger than it.
  const slack = 4;
  assert.ok(box.x <= ink.x + slack && box.y <= ink.y + slack, `${what}: box ${JSON.stringify(box)} ink ${JSON.stringify(ink)}`);
  assert.ok(box.x + box.width >= ink.x + ink.width - slack, `${what}: right edge ${JSON.stringify(box)} ${JSON.stringify(ink)}`);
  assert.ok(box.y + box.height >= ink.y + ink.height - slack, `${what}: bottom edge ${JSON.stringify(box)} ${JSON.stringify(ink)}`);
  const area = (r) => r.width * r.height;
  assert.ok(area(box) < area(ink) * 3, `${what}: box far larger than the word ${JSON.stringify(box)} ${JSON.stringify(ink)}`);
}

async function detect(page) {
  await page.getByTestId('review-view').and(page.locator('[data-restored="true"]')).waitFor();
  await page.getByTestId('run-detect').click();
  // With detected suggestions present the view asks before detecting again.
  const confirm = page.getByTestId('rescan-confirm');
  const asked = await confirm.waitFor({ timeout: 1500 }).then(
    () => true,
    () => false,
  );
  if (asked) await confirm.getByTestId('confirm-ok').click();
  await page.getByTestId('review-box').first().waitFor();
  await page.waitForFunction(() => !document.querySelector('[data-testid="run-detect"]')?.hasAttribute('disabled'));
}

try {
  bridge = await startBridge(binary, env);
  context = await launchBrowser(chromium, work, { width: 1400, height: 1000 });
  const page = context.pages()[0] ?? (await context.newPage());
  const saves = [];
  page.on('request', (r) => {
    if (r.url().endsWith('/ipc/save_suggestions')) saves.push(JSON.parse(r.postData() ?? '{}'));
  });
  // Exactly `n` saves since `before`: waits until they have been sent (a loaded machine can
  // be slow to send them), then a moment longer, so that an extra save would show.
  const expectSaves = async (before, n, what) => {
    const until = Date.now() + 10000;
    while (saves.length - before < n && Date.now() < until) await page.waitForTimeout(50);
    await page.waitForTimeout(200);
    assert.equal(saves.length - before, n, what);
  };

  await gotoLibrary(page);

  await step('import through the open dialog opens the review and lists the row with a thumbnail', async () => {
    await importThroughDialog(page, mainPdf);
    await page.getByTestId('review-view').waitFor();
    await waitRendered(page);
    await gotoLibrary(page);
    const row = page.getByTestId('doc-row').filter({ hasText: 'akte.pdf' });
    await row.waitFor();
    await row.getByTestId('doc-thumbnail').waitFor();
    assert.match(await row.getByTestId('doc-thumbnail').getAttribute('src'), /^data:image\/png/);
    await row.getByTestId('doc-open').click();
    await page.getByTestId('review-view').waitFor();
    await waitRendered(page);
  });

  let emailId;
  let ibanId;
  let manualId;
  await step('detection draws the boxes over the right words', async () => {
    await detect(page);
    emailId = await page.locator(`[data-testid="review-box"][data-text="${EMAIL}"]`).getAttribute('data-id');
    ibanId = await page.locator(`[data-testid="review-box"][data-text*="DE89"]`).first().getAttribute('data-id');
    assert.ok(emailId && ibanId, 'email and IBAN found');
    // The email box lies on the email line: the ink of that line sits inside it.
    const box = await boxRect(page, `[data-id="${emailId}"]`);
    const inkInBox = await page.evaluate((b) => {
      const c = document.querySelector('[data-testid="pdf-canvas"]');
      const r = c.getBoundingClientRect();
      const s = c.width / r.width;
      const d = c.getContext('2d').getImageData((b.x - r.left) * s, (b.y - r.top) * s, b.width * s, b.height * s).data;
      let dark = 0;
      for (let i = 0; i < d.length; i += 4) if (d[i + 3] > 0 && d[i] < 128) dark++;
      return dark;
    }, box);
    assert.ok(inkInBox > 50, `email box covers glyphs (${inkInBox} dark pixels)`);
  });

  await step('accept one, reject one, draw one: each decision saved', async () => {
    let before = saves.length;
    await page.locator(`[data-testid="suggestion-row"][data-lane="open"][data-ids~="${emailId}"] [data-testid="row-accept"]`).click();
    await page.locator(`[data-testid="suggestion-row"][data-lane="open"][data-ids~="${ibanId}"] [data-testid="row-reject"]`).click();
    await expectSaves(before, 2, 'one save per decision');
    const pg = await boxRect(page, '[data-testid="pdf-page"]');
    await page.getByTestId('pdf-page').focus();
    await page.keyboard.press('d');
    before = saves.length;
    await page.mouse.move(pg.x + 300, pg.y + 500);
    await page.mouse.down();
    await page.mouse.move(pg.x + 360, pg.y + 520, { steps: 5 });
    await page.mouse.move(pg.x + 420, pg.y + 540, { steps: 5 });
    await page.mouse.up();
    await page.locator('[data-testid="review-box"][data-status="manual"]').waitFor();
    manualId = await page.locator('[data-testid="review-box"][data-status="manual"]').getAttribute('data-id');
    await expectSaves(before, 1, 'drawing a box saves once');
    await page.keyboard.press('Escape');
  });

  await step('one drag makes one save; undo restores the previous box', async () => {
    const sel = `[data-id="${manualId}"]`;
    const screen = await boxRect(page, sel);
    const start = await boxOnPage(page, sel);
    const before = saves.length;
    await page.mouse.move(screen.x + screen.width / 2, screen.y + screen.height / 2);
    await page.mouse.down();
    for (let i = 1; i <= 10; i++) await page.mouse.move(screen.x + screen.width / 2 + 4 * i, screen.y + screen.height / 2 + 3 * i);
    await page.mouse.up();
    await expectSaves(before, 1, 'a drag of many moves saves once');
    const moved = await boxOnPage(page, sel);
    assert.ok(Math.abs(moved.x - start.x - 40) < 3 && Math.abs(moved.y - start.y - 30) < 3, 'box followed the drag');
    const saved = saves.length;
    await page.getByTestId('undo').click();
    await expectSaves(saved, 1, 'undo saves once');
    const back = await boxOnPage(page, sel);
    assert.ok(Math.abs(back.x - start.x) < 1 && Math.abs(back.y - start.y) < 1, `undo puts the box back: ${JSON.stringify([start, moved, back])} ${await page.getByTestId('undo').isDisabled()}`);
    const last = saves.at(-1).suggestions.find((s) => s.id === manualId);
    assert.ok(last, 'the undone box was saved');
  });

  await step('after a reload every decision is as it was', async () => {
    const url = page.url();
    const drawn = await boxOnPage(page, `[data-id="${manualId}"]`);
    await page.reload();
    await page.goto(url);
    await page.getByTestId('review-view').and(page.locator('[data-restored="true"]')).waitFor();
    await waitRendered(page);
    assert.equal(await page.locator(`[data-testid="suggestion-row"][data-ids~="${emailId}"]`).getAttribute('data-lane'), 'accepted');
    assert.equal(await page.locator(`[data-testid="suggestion-row"][data-ids~="${ibanId}"]`).getAttribute('data-lane'), 'rejected');
    const again = await boxOnPage(page, `[data-id="${manualId}"]`);
    assert.ok(Math.abs(again.x - drawn.x) < 2 && Math.abs(again.width - drawn.width) < 2, 'drawn box kept its place');
  });

  await step('a protected PDF asks for the password, retries after a wrong one, opens with the right one', async () => {
    await gotoLibrary(page);
    await importThroughDialog(page, securedPdf);
    const prompt = page.getByTestId('password-prompt');
    await prompt.waitFor();
    assert.equal(await page.getByTestId('password-error').count(), 0, 'first prompt has no error line');
    await page.getByTestId('password-field').fill('falsch');
    await page.getByTestId('password-submit').click();
    await page.getByTestId('password-error').waitFor();
    assert.equal(await page.getByTestId('password-error').textContent(), 'Falsches Passwort — bitte erneut versuchen.');
    await page.getByTestId('password-field').fill('geheim');
    await page.getByTestId('password-submit').click();
    await page.getByTestId('review-view').waitFor();
    await waitRendered(page);
    assert.equal(await page.getByTestId('pdf-failed').count(), 0);
  });

  await step('the page can read the documents the user chose and nothing else', async () => {
    const read = (path) =>
      fetch(`${bridge.base}/shell/read_file`, {
        method: 'POST',
        headers: { 'x-tw-token': bridge.token, 'content-type': 'application/json' },
        body: JSON.stringify({ path }),
      });
    const chosen = await read(mainPdf);
    assert.equal(chosen.status, 200);
    assert.ok(Buffer.from(JSON.parse(await chosen.text()), 'base64').subarray(0, 5).equals(Buffer.from('%PDF-')));
    for (const other of ['/etc/passwd', join(work, 'data'), plainForPw]) assert.equal((await read(other)).status, 422, other);
  });

  for (const [name, path] of [
    ['rotated (90°)', rotatedPdf],
    ['cropped', croppedPdf],
  ]) {
    await step(`boxes line up with the glyphs on a ${name} page`, async () => {
      await gotoLibrary(page);
      await importThroughDialog(page, path);
      await page.getByTestId('review-view').waitFor();
      await waitRendered(page);
      await detect(page);
      const ink = await inkBox(page);
      const box = await boxRect(page, `[data-testid="review-box"][data-text="${EMAIL}"]`);
      assertCovers(box, ink, name);
    });
  }
} catch (e) {
  console.error(e);
  process.exitCode = 1;
} finally {
  await closeSuite({ context, bridge, work, runtime });
}
