// The settings cards that reach beyond the program, and the feature tour, in a real browser
// against the test bridge: the updates card (the automatic-check switch and the time of the
// last check kept across a reload, a failed check in plain words, an announced update with
// its install button), the model-packages card (probe, capability lines, a download that
// cannot reach the model server) and the feature tour from its first step to its end.
//
// The update endpoints are fixed when the program is built, so the announced update is the
// answer of the check command given to the page; the failed check is the real command
// against the unreachable endpoints of this offline machine.
//
// Usage: node cards.e2e.mjs <path of tarnwerk-desktop>
import assert from 'node:assert/strict';
import { browserSuite, closeSuite, launchBrowser, openLibrary, runStep, startBridge } from './bridge_util.mjs';

const { binary, chromium, work, runtime, env } = browserSuite('cards.e2e.mjs', 'cards-e2e');

let bridge;
let context;
const step = (name, fn) => runStep(name, fn, 90000);

async function systemTab(page) {
  await page.goto(`${bridge.url}#/settings`);
  await page.locator('[role="tab"][data-tab="system"]').click();
  await page.getByTestId('settings-tab-system').waitFor();
}

try {
  bridge = await startBridge(binary, env);
  context = await launchBrowser(chromium, work, { width: 1200, height: 800 });
  const page = context.pages()[0] ?? (await context.newPage());
  await openLibrary(page, bridge);

  await step('updates: the automatic check switches off and stays off after a reload', async () => {
    await systemTab(page);
    const card = page.getByTestId('settings-updates');
    const toggle = card.locator('button[aria-pressed]');
    await toggle.filter({ hasText: 'An' }).waitFor();
    await toggle.click();
    await toggle.filter({ hasText: 'Aus' }).waitFor();
    await page.reload();
    await systemTab(page);
    await page.getByTestId('settings-updates').locator('button[aria-pressed="false"]').filter({ hasText: 'Aus' }).waitFor();
  });

  await step('updates: a check that cannot reach the server says so in words', async () => {
    const card = page.getByTestId('settings-updates');
    await card.getByRole('button', { name: 'Nach Updates suchen' }).click();
    const message = page.getByTestId('updates-message');
    await message.waitFor({ timeout: 60000 });
    const text = (await message.textContent()).trim();
    assert.ok(text.length > 0 && !/^[{[]|undefined|null|Tarnwerk ist aktuell/.test(text), `message: ${text}`);
    // Only a check that got an answer counts as checked.
    assert.equal(await page.getByTestId('updates-last-checked').count(), 0);
    assert.equal(await page.getByTestId('updates-available').count(), 0);
  });

  await step('updates: an announced version shows both versions, its notes and the install button', async () => {
    await page.route('**/ipc/check_for_updates', (route) =>
      route.fulfill({
        status: 200,
        contentType: 'application/json',
        body: JSON.stringify({ available: true, currentVersion: '1.0.0', version: '1.1.0', notes: 'Schnellere Erkennung\nKleinere Fehler behoben' }),
      }),
    );
    const card = page.getByTestId('settings-updates');
    await card.getByRole('button', { name: 'Nach Updates suchen' }).click();
    const box = page.getByTestId('updates-available');
    await box.waitFor();
    assert.match(await box.textContent(), /Update verfügbar: 1\.0\.0 → 1\.1\.0/);
    assert.match(await box.locator('.vx-updates-notes').innerText(), /Schnellere Erkennung\nKleinere Fehler behoben/);
    await box.getByRole('button', { name: 'Herunterladen & installieren' }).waitFor();
    assert.equal(await page.getByTestId('updates-message').count(), 0);
    const last = (await page.getByTestId('updates-last-checked').textContent()).trim();
    assert.match(last, /^Zuletzt geprüft: .*\d/);
    await page.unroute('**/ipc/check_for_updates');
    // The time of the check is kept; the announcement is not.
    await page.reload();
    await systemTab(page);
    await page.getByTestId('updates-last-checked').waitFor();
    assert.equal((await page.getByTestId('updates-last-checked').textContent()).trim(), last);
    assert.equal(await page.getByTestId('updates-available').count(), 0);
  });

  await step('model packages: the probe names each capability, a download without server ends in an error box', async () => {
    await systemTab(page);
    const card = page.getByTestId('settings-models');
    await card.getByRole('button', { name: 'Status prüfen' }).and(page.locator(':not([disabled])')).waitFor();
    for (const id of ['models-cap-digital', 'models-cap-scans']) {
      const line = (await page.getByTestId(id).innerText()).trim();
      assert.match(line, /(Bereit|Fehlt)$/, `${id}: ${line}`);
    }
    const install = card.getByRole('button', { name: /Empfohlene Modelle installieren|Alles aktualisieren/ });
    await install.click();
    const error = page.getByTestId('models-error');
    await error.waitFor({ timeout: 60000 });
    assert.ok((await error.innerText()).trim().length > 0);
    assert.equal(await page.getByTestId('models-success').count(), 0);
    // The card works on: the probe can run again and the lines are still there.
    await card.getByRole('button', { name: 'Status prüfen' }).click();
    await page.getByTestId('models-cap-digital').waitFor();
  });

  await step('the feature tour walks every area to its end and leaves no layer behind', async () => {
    await page.goto(`${bridge.url}#/anleitung`);
    await page.getByRole('button', { name: /Funktionsrundgang/ }).click();
    const card = page.getByTestId('tour-card');
    await card.waitFor();
    const first = (await page.getByTestId('tour-step').textContent()).trim();
    const m = first.match(/^Schritt 1 von (\d+)$/);
    assert.ok(m, `first step: ${first}`);
    const total = Number(m[1]);
    assert.ok(total >= 5, `steps: ${total}`);
    const titles = new Set();
    for (let i = 1; i < total; i++) {
      titles.add(await card.locator('h2, h3, strong').first().textContent());
      await card.getByRole('button', { name: 'Weiter' }).click();
      await page.getByTestId('tour-step').filter({ hasText: `Schritt ${i + 1} von ${total}` }).waitFor();
    }
    assert.equal(titles.size, total - 1, 'every step has its own title');
    await card.getByRole('button', { name: 'Fertig' }).click();
    await page.getByTestId('tour-overlay').waitFor({ state: 'detached' });
    // Finishing is remembered; the tour does not start again by itself.
    await page.reload();
    await page.waitForTimeout(500);
    assert.equal(await page.getByTestId('tour-overlay').count(), 0);
  });

  console.log('cards e2e: all steps passed');
} catch (e) {
  console.error(e);
  process.exitCode = 1;
} finally {
  await closeSuite({ context, bridge, work, runtime });
}
