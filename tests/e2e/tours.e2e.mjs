// Both guided tours walked to their end on a fresh data folder at the window's default
// size (1200×800), in a real browser against the test bridge: the set-up's choice in
// sight without scrolling, the demo tour's card on a drawn page, its export without the
// question about open suggestions, "Demo entfernen" leaving no tab behind, and the feature
// tour on an empty library with no step that waits for something that never comes.
//
// Usage: node tours.e2e.mjs <path of tarnwerk-desktop>
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { browserSuite, callOk, closeSuite, notWholeInSight, post, runStep, startSuitePage } from './bridge_util.mjs';

const { binary, chromium, work, runtime, env } = browserSuite('tours.e2e.mjs', 'tours-e2e');
const suite = { binary, chromium, work, runtime, env };
let bridge;
const step = (name, fn) => runStep(name, fn, 90000);

const assertInSight = async (locator, what) => assert.deepEqual(await locator.evaluate(notWholeInSight), [], what);

try {
  const started = await startSuitePage(suite, { width: 1200, height: 800 });
  const { page, errors } = started;
  bridge = started.bridge;
  const first = page.getByTestId('first-run');
  const card = page.getByTestId('tour-card');
  const stepOf = (i, n) => card.getByTestId('tour-step').filter({ hasText: `Schritt ${i} von ${n}` }).waitFor({ timeout: 60000 });

  await step('set-up: the choice of step 02 is in sight at 800 px without scrolling', async () => {
    await page.goto(bridge.url);
    await first.getByRole('button', { name: 'Einrichtung starten' }).click();
    await page.getByTestId('first-run-choose').waitFor();
    const install = first.getByRole('button', { name: /installieren$/ });
    await assertInSight(install, 'install button in sight');
    await assertInSight(first.getByRole('button', { name: 'Ohne lokale KI fortfahren' }), 'link in sight');
    await first.getByRole('button', { name: 'Ohne lokale KI fortfahren' }).click();
    const confirm = first.getByRole('button', { name: 'Ohne KI fortfahren' });
    await confirm.waitFor();
    await assertInSight(confirm, 'confirmation in sight');
    await confirm.click();
    const demo = first.getByRole('button', { name: 'Demo in 2 Minuten starten' });
    await demo.waitFor();
    await assertInSight(demo, 'demo button in sight');
    await demo.click();
  });

  await step('demo tour: the review cards stand beside a drawn page', async () => {
    await stepOf(1, 5);
    await card.getByRole('button', { name: 'Demo laden' }).click();
    await stepOf(2, 5);
    for (const [i, next] of [
      [2, 'Weiter'],
      [3, null],
    ]) {
      await stepOf(i, 5);
      // The page is drawn as the step begins, the highlighted part is framed, and the card
      // is in sight beside it once the frame has moved there.
      assert.equal(await page.getByTestId('pdf-page').getAttribute('data-drawn'), 'true', `page drawn at step ${i}`);
      assert.ok((await page.getByTestId('pdf-page').getByTestId('review-box').count()) > 0);
      await page.waitForFunction(() => {
        const f = document.querySelector('.vx-tour-frame')?.getBoundingClientRect();
        const c = document.querySelector('[data-testid="tour-card"]').getBoundingClientRect();
        return f && (c.top >= f.bottom - 1 || c.bottom <= f.top + 1 || c.left >= f.right - 1 || c.right <= f.left + 1);
      }, null, { timeout: 3000 });
      await assertInSight(card, `card of step ${i} in sight`);
      if (next) await card.getByRole('button', { name: next }).click();
    }
    await card.getByRole('button', { name: 'Typ akzeptieren' }).click();
  });

  await step('demo tour: "Demo exportieren" exports without the question about open suggestions', async () => {
    await stepOf(4, 5);
    await assertInSight(card, 'card of step 4 in sight');
    // The card says what the export does with the suggestions still open.
    assert.match(await card.getByTestId('tour-export-open').textContent(), /^Noch offen: \d+\. „Demo exportieren“ schwärzt diese Vorschläge mit\.$/);
    await post(bridge, '/test/dialogs', [join(work, 'demo-geschwaerzt.pdf')]);
    let asked = false;
    const watch = page.getByTestId('export-pending').waitFor({ timeout: 60000 }).then(() => (asked = true), () => {});
    await card.getByRole('button', { name: 'Demo exportieren' }).click();
    await stepOf(5, 5);
    assert.equal(asked, false, 'the export asked about open suggestions');
    assert.equal(await page.getByTestId('export-result').getAttribute('data-usable'), 'true');
    await assertInSight(card, 'card of step 5 in sight');
    void watch;
  });

  await step('"Demo entfernen" removes the demo with its tab', async () => {
    await card.getByRole('button', { name: 'Demo entfernen' }).click();
    await card.waitFor({ state: 'detached' });
    await page.getByTestId('library-view').waitFor();
    assert.equal(await page.locator('.vx-tab').count(), 0, 'no tab left');
    assert.equal(await page.getByText('Kein Dokument geladen.').count(), 0);
    const docs = await callOk(bridge, 'list_documents', { folderId: null });
    assert.equal(docs.length, 0);
    assert.equal(await callOk(bridge, 'get_setting', { key: 'onboarding_status' }), 'completed');
  });

  await step('feature tour on the empty library: every step shows its view and none stays waiting', async () => {
    const routes = ['/', '/', '/', '/', '/dsar', '/woerterbuch', '/compliance', '/settings', '/anleitung', '/info', '/'];
    await page.goto(`${bridge.url}#/anleitung`);
    await page.getByRole('button', { name: /Funktionsrundgang/ }).click();
    for (const [i, route] of routes.entries()) {
      await stepOf(i + 1, routes.length);
      await page.waitForFunction((r) => (location.hash.replace(/^#/, '') || '/') === r, route);
      const middle = i > 0 && i < routes.length - 1;
      if (i === 1) {
        // An empty library has no figures yet: the card says so instead of waiting.
        await card.getByText('Die Kennzahlen erscheinen hier, sobald das erste Dokument in der Bibliothek liegt.').waitFor();
      } else if (middle) {
        await page.locator('.vx-tour-frame').waitFor();
      }
      if (i === 9) {
        assert.equal(await card.locator('h2').textContent(), 'System');
        assert.match(await card.locator('.vx-tour-body').textContent(), /„Info“/);
        await page.getByRole('heading', { name: 'Info', exact: true }).waitFor();
      }
      await assertInSight(card, `card of step ${i + 1} in sight`);
      assert.equal(await card.getByText('Der nächste Bereich wird noch vorbereitet', { exact: false }).count(), 0, `step ${i + 1}`);
      if (i < routes.length - 1) await card.getByRole('button', { name: 'Weiter' }).click();
    }
    await card.getByRole('button', { name: 'Fertig' }).click();
    await card.waitFor({ state: 'detached' });
  });

  assert.deepEqual(errors, []);
  console.log('tours e2e: all steps passed');
} finally {
  await closeSuite(suite);
}
