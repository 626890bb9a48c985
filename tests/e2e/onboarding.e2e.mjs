// The first-run set-up and the guided demo tour in a real browser against the test bridge
// on a machine of two cores (taskset): language, the two-core preselection, the honest
// install failure while the model server cannot be reached, patterns only (its question in
// sight at 1200×800), the demo letter's
// review at step 2, stopping while the demo loads, and the demo kept at the end.
//
// Usage: node onboarding.e2e.mjs <path of tarnwerk-desktop>
import assert from 'node:assert/strict';
import { dirname, join } from 'node:path';
import { browserSuite, callOk, closeSuite, ipc, launchBrowser, post, runStep, startBridge } from './bridge_util.mjs';

const { binary, chromium, work, runtime, env } = browserSuite('onboarding.e2e.mjs', 'onboarding-e2e');
let bridge;
let context;
const step = (name, fn) => runStep(name, fn, 90000);

const call = (cmd, args) => callOk(bridge, cmd, args);

const demoDocuments = async () => (await call('list_documents', { folderId: null })).filter((d) => d.name === 'Tarnwerk Demo.pdf');

try {
  bridge = await startBridge(binary, env, { prefix: ['taskset', '-c', '0,1'] });
  context = await launchBrowser(chromium, work, { width: 1400, height: 1000 });
  const page = context.pages()[0] ?? (await context.newPage());
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  const first = page.getByTestId('first-run');
  const card = page.getByTestId('tour-card');

  await step('the set-up starts with the language and shows two cores with the light mode preselected', async () => {
    await page.goto(bridge.url);
    await first.getByRole('button', { name: 'English' }).click();
    await first.getByRole('button', { name: 'Start set-up' }).waitFor();
    assert.equal(await call('get_setting', { key: 'language' }), 'en');
    await first.getByRole('button', { name: 'Deutsch' }).click();
    await first.getByRole('button', { name: 'Einrichtung starten' }).click();
    assert.equal(await call('get_setting', { key: 'onboarding_status' }), 'setup');
    await page.getByTestId('first-run-choose').waitFor();
    assert.match(await page.getByTestId('first-run-system').textContent(), /^2 CPU-Kerne( · \d+ GB RAM)?$/);
    const lite = page.locator('[data-mode="lite"]');
    assert.equal(await lite.getAttribute('aria-pressed'), 'true');
    assert.match(await lite.textContent(), /★/);
    assert.equal(await page.locator('[data-mode="auto"]').getAttribute('aria-pressed'), 'false');
  });

  await step('installing without a reachable model server ends in the error phase with its message', async () => {
    await first.getByRole('button', { name: 'Empfohlene Einrichtung installieren' }).click();
    const failed = page.getByTestId('first-run-error');
    await failed.getByText('Einrichtung nicht abgeschlossen').waitFor();
    await failed.getByText('Die Modelle konnten nicht geladen werden', { exact: false }).waitFor();
    assert.equal(await call('get_setting', { key: 'ner_variant' }), 'lite');
    await failed.getByRole('button', { name: 'Erneut versuchen' }).click();
    await page.getByTestId('first-run-choose').waitFor();
  });

  await step('patterns only asks first, in sight at 1200×800, and ends ready for the first document', async () => {
    await page.setViewportSize({ width: 1200, height: 800 });
    // The download sizes settle: a size, or the word that the server cannot be reached.
    await page.waitForFunction(() => !document.querySelector('[data-testid="first-run-choose"]')?.textContent?.includes('Größe wird ermittelt'));
    await first.getByRole('button', { name: 'Ohne lokale KI fortfahren' }).click();
    await first.getByText('Nur Mustererkennung verwenden?').waitFor();
    // The question says what the scan card above it says: installed scans need no package.
    const scansInstalled = (await first.locator('.vx-onb-card').filter({ hasText: 'Scans & Bild-PDFs' }).innerText()).includes('Bereits installiert');
    const body = await first.getByTestId('first-run-basic-body').innerText();
    assert.equal(/Scans brauchen/.test(body), !scansInstalled, body);
    assert.equal(/Scans werden gelesen/.test(body), scansInstalled, body);
    const confirm = first.getByRole('button', { name: 'Ohne KI fortfahren' });
    const box = await confirm.boundingBox();
    assert.ok(box && box.y >= 0 && box.y + box.height <= 800, `confirmation in sight: ${JSON.stringify(box)}`);
    await confirm.click();
    await first.getByRole('heading', { name: 'Bereit für das erste Dokument' }).waitFor();
    // The OCR engine is installed here: scans are read without the entity models too.
    if ((await call('version_probe')).hasOcr) await first.getByText('Scans & OCR').waitFor();
    assert.equal(await first.getByRole('button', { name: 'Modelle verwalten' }).count(), 0);
  });

  await step('the demo tour loads the demo letter and shows its review at step 2', async () => {
    await first.getByRole('button', { name: 'Demo in 2 Minuten starten' }).click();
    await card.getByText('Schritt 1 von 5').waitFor();
    assert.equal(await call('get_setting', { key: 'onboarding_status' }), 'guided');
    assert.equal(await call('get_setting', { key: 'model_setup_seen' }), 'true');
    await card.getByRole('button', { name: 'Demo laden' }).click();
    await card.getByText('Schritt 2 von 5').waitFor({ timeout: 60000 });
    await page.getByTestId('review-view').waitFor();
    assert.match(page.url(), /#\/review\//);
    assert.ok((await page.getByTestId('suggestion-row').count()) > 0, 'the demo letter has suggestions');
    assert.equal((await demoDocuments()).length, 1);
  });

  await step('"Tour beenden" while the demo loads leaves no demo document', async () => {
    await card.getByRole('button', { name: 'Tour beenden' }).click();
    await card.waitFor({ state: 'detached' });
    await page.waitForFunction(() => location.hash === '#/');
    assert.equal((await demoDocuments()).length, 0, 'stopping removes the loaded demo');
    assert.equal(await call('get_setting', { key: 'onboarding_status' }), 'skipped');
    await page.goto(`${bridge.url}#/anleitung`);
    await page.getByRole('button', { name: /Geführte Tour starten/ }).click();
    await card.getByText('Schritt 1 von 5').waitFor();
    await card.getByRole('button', { name: 'Demo laden' }).click();
    await card.getByRole('button', { name: 'Tour beenden' }).click();
    await card.waitFor({ state: 'detached' });
    // A late parse or detection result must not bring the document back.
    await page.waitForTimeout(3000);
    assert.equal((await demoDocuments()).length, 0);
  });

  await step('at 1200×800 accepting and exporting lead to the last step; "Demo behalten" keeps it and records the status', async () => {
    await page.setViewportSize({ width: 1200, height: 800 });
    await page.goto(`${bridge.url}#/anleitung`);
    await page.getByRole('button', { name: /Geführte Tour starten/ }).click();
    await card.getByRole('button', { name: 'Demo laden' }).click();
    await card.getByText('Schritt 2 von 5').waitFor({ timeout: 60000 });
    await page.keyboard.press('ArrowRight');
    await card.getByText('Schritt 3 von 5').waitFor();
    // An action step does not move on by the arrow key.
    await page.keyboard.press('ArrowRight');
    await card.getByText('Schritt 3 von 5').waitFor();
    await card.getByRole('button', { name: 'Typ akzeptieren' }).click();
    await card.getByText('Schritt 4 von 5').waitFor();
    await post(bridge, '/test/dialogs', [join(work, 'demo-geschwaerzt.pdf')]);
    await card.getByRole('button', { name: 'Demo exportieren' }).click();
    const pending = page.getByTestId('export-pending');
    await Promise.race([pending.waitFor(), card.getByText('Schritt 5 von 5').waitFor({ timeout: 60000 })]);
    if (await pending.isVisible()) {
      // The question the export asks is on top and answerable; the tour waits beneath.
      const onTop = await page.getByTestId('export-pending-confirm').evaluate((b) => {
        const r = b.getBoundingClientRect();
        const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        return hit === b || b.contains(hit);
      });
      assert.ok(onTop, 'the open-suggestions question is not covered');
      assert.equal(await card.isVisible(), false);
      await page.getByTestId('export-pending-confirm').click();
    }
    await card.getByText('Schritt 5 von 5').waitFor({ timeout: 60000 });
    // The save dialog never proposes the program's own folder of the demo letter.
    const demoPath = await call('demo_pdf_path');
    const asked = await (await fetch(`${bridge.base}/test/dialog-requests`, { headers: { 'x-tw-token': bridge.token } })).json();
    const save = asked.filter((d) => d.feature === 'save_dialog').at(-1);
    assert.ok(save, `save dialog asked: ${JSON.stringify(asked)}`);
    assert.notEqual(save.args?.directory, dirname(demoPath), `save dialog folder: ${JSON.stringify(save)}`);
    await card.getByRole('button', { name: 'Demo behalten' }).click();
    await card.waitFor({ state: 'detached' });
    assert.equal((await demoDocuments()).length, 1);
    assert.equal(await call('get_setting', { key: 'onboarding_status' }), 'completed');
    assert.equal(await call('get_setting', { key: 'tour_seen' }), 'true');
  });

  await step('the feature tour visits every view with its highlighted part and ends on its last step', async () => {
    const routes = ['/', '/', '/', '/', '/dsar', '/woerterbuch', '/compliance', '/settings', '/anleitung', '/info', '/'];
    await page.goto(`${bridge.url}#/anleitung`);
    await page.getByRole('button', { name: /Funktionsrundgang/ }).click();
    for (const [i, route] of routes.entries()) {
      await card.getByText(`Schritt ${i + 1} von ${routes.length}`).waitFor();
      await page.waitForFunction((r) => (location.hash.replace(/^#/, '') || '/') === r, route);
      const middle = i > 0 && i < routes.length - 1;
      // Every middle step points at something: its frame is drawn and no "not ready" note shows.
      if (middle) await page.locator('.vx-tour-frame').waitFor();
      assert.equal(await card.getByText('Der nächste Bereich wird noch vorbereitet', { exact: false }).count(), 0, `step ${i + 1}`);
      if (i < routes.length - 1) await card.getByRole('button', { name: 'Weiter' }).click();
    }
    await card.getByRole('button', { name: 'Fertig' }).click();
    await card.waitFor({ state: 'detached' });
    assert.equal(await call('get_setting', { key: 'tour_seen' }), 'true');
  });

  assert.deepEqual(errors, []);
} finally {
  await closeSuite({ context, bridge, work, runtime });
}
