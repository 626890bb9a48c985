// The front end in a real browser (Debian chromium through playwright-core) against
// `tarnwerk-desktop --test-bridge`: boot, language, theme, scale, progress, error toast,
// policy, and the hand-over of a second launch.
//
// Usage: node bridge.e2e.mjs <path of tarnwerk-desktop>
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { browserSuite, closeSuite, ipc, launchBrowser, passFirstRun, post, runToEnd, startBridge, withTimeout } from './bridge_util.mjs';

const { binary, chromium, work, runtime, env } = browserSuite('bridge.e2e.mjs', 'e2e');

let bridge;
let context;
const results = [];
async function step(name, fn) {
  const t0 = Date.now();
  await withTimeout(fn(), 60000, name);
  results.push(`ok   ${name} (${Date.now() - t0} ms)`);
  console.log(results.at(-1));
}

async function storeAvailable() {
  const r = await ipc(bridge, 'set_setting', { key: 'e2e_probe', value: '1' });
  return 'ok' in r;
}

const passFirstRunGate = (page) => passFirstRun(page, bridge, page.getByTestId('library-view'));

try {
  bridge = await startBridge(binary, env);
  context = await launchBrowser(chromium, work, { width: 1280, height: 800 });
  const page = context.pages()[0] ?? (await context.newPage());
  const violations = [];
  page.on('console', (m) => {
    if (/Content Security Policy/i.test(m.text())) violations.push(m.text());
  });
  const hasStore = await storeAvailable();

  await step('entry page carries the policy with a fresh style nonce', async () => {
    const res = await page.goto(bridge.url);
    const csp = res.headers()['content-security-policy'];
    assert.match(csp, /default-src 'self'/);
    assert.match(csp, /object-src 'none'/);
    const nonce = /'nonce-([^']+)'/.exec(csp)[1];
    const html = await res.text();
    assert.ok(html.includes(`<style nonce="${nonce}">`), 'inline style carries the nonce of this response');
    const again = await fetch(`${bridge.base}/`, { headers: { 'x-tw-token': bridge.token } });
    assert.notEqual(/'nonce-([^']+)'/.exec(again.headers.get('content-security-policy'))[1], nonce);
    const unknown = await fetch(`${bridge.base}/no/such/view`, { headers: { 'x-tw-token': bridge.token } });
    assert.match(unknown.headers.get('content-type'), /text\/html/);
  });

  await step('the bridge refuses requests without token or from another origin', async () => {
    assert.equal((await fetch(`${bridge.base}/ipc/get_setting`, { method: 'POST', body: '{}' })).status, 401);
    const foreign = await fetch(`${bridge.base}/ipc/get_setting`, {
      method: 'POST',
      body: '{}',
      headers: { 'x-tw-token': bridge.token, origin: 'http://example.org' },
    });
    assert.equal(foreign.status, 403);
  });

  await step('boot reaches the library in German', async () => {
    await passFirstRunGate(page);
    assert.equal(await page.title(), 'Tarnwerk Studio');
    await page.getByRole('heading', { name: 'Dokumente', exact: true }).waitFor();
    assert.equal(await page.locator('html').getAttribute('lang'), 'de');
    await page.getByText('§203 · 100 % lokal').waitFor();
    if (hasStore) {
      const user = await ipc(bridge, 'get_setting', { key: 'last_user_id' });
      assert.ok(typeof user.ok === 'string' && user.ok.length > 0, 'boot made an account current');
    } else {
      // Without the store the account step fails and says so, in German.
      await page.getByTestId('toast').filter({ hasText: 'noch nicht verfügbar' }).first().waitFor();
    }
  });

  await step('a work-progress event shows its German stage text and ends after "done"', async () => {
    await post(bridge, '/test/emit', { event: 'work-progress', payload: { stage: 'parse', current: 2, total: 5, label: 'x' } });
    const overlay = page.getByTestId('work-progress');
    await overlay.getByText('Seite 2/5 wird gelesen').waitFor();
    await overlay.getByText('40%').waitFor();
    await post(bridge, '/test/emit', { event: 'work-progress', payload: { stage: 'ocr', current: null, total: null, label: 'Vorbereitung läuft' } });
    await overlay.getByText('Vorbereitung läuft').waitFor();
    await post(bridge, '/test/emit', { event: 'work-progress', payload: { stage: 'done', current: 5, total: 5, label: '' } });
    await overlay.waitFor({ state: 'detached', timeout: 5000 });
  });

  await step('a failing command shows its German message in the library banner', async () => {
    const missing = join(work, 'fehlt.pdf');
    const direct = await ipc(bridge, 'parse_pdf', { path: missing, password: null });
    assert.ok(direct.error, 'parse_pdf of a missing file fails');
    const message = typeof direct.error === 'string' ? direct.error : direct.error.message;
    await post(bridge, '/test/dialogs', [missing]);
    await page.getByTestId('library-open').click();
    await page.getByTestId('library-banner').filter({ hasText: message }).waitFor();
  });

  await step('UI scale follows Ctrl +/- and Ctrl 0', async () => {
    const scale = () => page.locator('html').getAttribute('data-ui-scale');
    assert.equal(await scale(), '1');
    await page.keyboard.press('Control+Equal');
    await page.waitForFunction(() => document.documentElement.dataset.uiScale === '0.9');
    await page.keyboard.press('Control+Minus');
    await page.keyboard.press('Control+Minus');
    await page.waitForFunction(() => document.documentElement.dataset.uiScale === '1.3');
    await page.keyboard.press('Control+Digit0');
    await page.waitForFunction(() => document.documentElement.dataset.uiScale === '1');
  });

  await step('a second launch hands an existing path over and ends; a missing path does nothing', async () => {
    await page.evaluate(() => {
      window.__e2eEvents = [];
      const es = new EventSource('/events');
      es.onmessage = (m) => window.__e2eEvents.push(JSON.parse(m.data));
      return new Promise((r) => (es.onopen = r));
    });
    const file = join(work, 'übergabe.pdf');
    writeFileSync(file, '%PDF-1.4\n%%EOF\n');
    const launch = await runToEnd(binary, [file], env);
    assert.equal(launch.code, 0, 'the second launch ends with 0');
    await page.waitForFunction(
      (p) => window.__e2eEvents.some((e) => e.event === 'open-file-arg' && e.payload === p),
      file,
      { timeout: 5000 },
    );
    const nothing = await runToEnd(binary, [join(work, 'gibt-es-nicht.pdf')], env);
    assert.equal(nothing.code, 0);
    const flag = await runToEnd(binary, ['--flag', file], env);
    assert.equal(flag.code, 0);
    await new Promise((r) => setTimeout(r, 800));
    const after = await page.evaluate(() => window.__e2eEvents.filter((e) => e.event === 'open-file-arg').length);
    assert.equal(after, 1, 'only the existing path was handed over');
  });

  if (hasStore) {
    await step('language, theme and scale come from the settings', async () => {
      for (const [lang, title, nav] of [
        ['en', 'Documents', 'Settings'],
        ['fr', 'Documents', 'Paramètres'],
      ]) {
        await ipc(bridge, 'set_setting', { key: 'language', value: lang });
        await page.reload();
        await passFirstRunGate(page);
        await page.getByRole('heading', { name: title, exact: true }).waitFor();
        await page.getByRole('button', { name: nav, exact: true }).waitFor();
        assert.equal(await page.locator('html').getAttribute('lang'), lang);
      }
      await ipc(bridge, 'set_setting', { key: 'theme', value: 'dark' });
      await ipc(bridge, 'set_setting', { key: 'ui_scale', value: '1.15' });
      await page.reload();
      await passFirstRunGate(page);
      await page.waitForFunction(() => document.documentElement.classList.contains('dark'));
      await page.waitForFunction(() => document.documentElement.dataset.uiScale === '1.15');
      const bg = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
      assert.equal(bg, 'rgb(0, 0, 0)');
      await ipc(bridge, 'set_setting', { key: 'theme', value: 'light' });
      await page.reload();
      await passFirstRunGate(page);
      await page.waitForFunction(() => !document.documentElement.classList.contains('dark'));
    });
  } else {
    console.log('skip language/theme from settings: the store commands are not in this build');
  }

  assert.deepEqual(violations, [], 'no content-security-policy violations');
  console.log(`e2e bridge: ${results.length} steps passed`);
} catch (e) {
  console.error(e);
  process.exitCode = 1;
} finally {
  await closeSuite({ context, bridge, work, runtime, signal: 'SIGKILL' });
}
