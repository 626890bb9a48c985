// The settings view in a real browser against the test bridge: the tabs, the draft bar
// with the sidebar mark, settings that apply at once, the custom profile, templates, the
// port field, the file manager's entry as GIO sees it, the TOM document and the full
// reset back to the first-run screen.
//
// Usage: node settings.e2e.mjs <path of tarnwerk-desktop>
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { browserSuite, callOk, closeSuite, ipc, launchBrowser, openLibrary, passFirstRun, post, runStep, startBridge } from './bridge_util.mjs';

const { binary, chromium, work, runtime, env } = browserSuite('settings.e2e.mjs', 'settings-e2e');
const dataHome = join(work, 'xdg-data');
const noDataDirs = join(work, 'xdg-empty');
mkdirSync(noDataDirs, { recursive: true });
env.XDG_DATA_HOME = dataHome;
const ENTRY = join(dataHome, 'applications', 'de.tarnwerk.studio-redact.desktop');

let bridge;
let context;
const step = (name, fn) => runStep(name, fn, 60000);

const call = (cmd, args) => callOk(bridge, cmd, args);

// What a file manager lists for PDFs, seeing only this suite's data folder.
const gioListsEntry = () =>
  execFileSync('gio', ['mime', 'application/pdf'], {
    env: { ...process.env, XDG_DATA_HOME: dataHome, XDG_DATA_DIRS: noDataDirs },
    encoding: 'utf8',
  }).includes('de.tarnwerk.studio-redact.desktop');

try {
  bridge = await startBridge(binary, env);
  context = await launchBrowser(chromium, work, { width: 1280, height: 900 });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  const draftBar = page.getByTestId('settings-draftbar');
  const tab = (name) => page.getByRole('tab', { name, exact: true }).click();

  await step('library with one document, then the settings view', async () => {
    await openLibrary(page, bridge);
    await call('create_document', {
      input: { id: 'doc-vor-reset', originalPath: join(work, 'akte.pdf'), name: 'akte.pdf', pageCount: 1, status: 'review', folderId: null },
    });
    assert.equal((await call('list_documents', { folderId: null })).length, 1);
    await page.goto(`${bridge.url}#/settings`);
    await page.getByTestId('settings-view').waitFor();
    assert.deepEqual(await page.getByRole('tab').allTextContents(), ['Erkennung', 'OCR', 'Darstellung', 'Allgemein', 'Ordner', 'System']);
    assert.equal(await draftBar.textContent().then((t) => t.includes('Greift beim nächsten Verarbeiten')), true);
  });

  await step('the confidence slider drafts, marks the sidebar, and Verwerfen undoes it', async () => {
    const slider = page.getByTestId('settings-min-confidence');
    assert.equal(await slider.inputValue(), '50');
    await slider.fill('72');
    await draftBar.getByText('✱ Ungespeicherte Änderungen').waitFor();
    await page.getByTestId('sidebar').locator('.vx-draft-mark').waitFor();
    assert.equal(await call('get_setting', { key: 'min_confidence' }), null);
    await draftBar.getByRole('button', { name: 'Verwerfen' }).click();
    await draftBar.getByText('Greift beim nächsten Verarbeiten').waitFor();
    assert.equal(await page.getByTestId('sidebar').locator('.vx-draft-mark').count(), 0);
    assert.equal(await slider.inputValue(), '50');
  });

  await step('a theme change applies at once and stays out of the draft', async () => {
    await tab('Darstellung');
    await page.getByTestId('settings-theme').getByRole('button', { name: 'Dunkel' }).click();
    await page.waitForFunction(() => document.documentElement.classList.contains('dark'));
    assert.equal(await draftBar.getAttribute('data-dirty'), 'false');
    assert.equal(await call('get_setting', { key: 'theme' }), 'dark');
    await page.getByTestId('settings-theme').getByRole('button', { name: 'Hell' }).click();
    await page.waitForFunction(() => !document.documentElement.classList.contains('dark'));
  });

  await step('Benutzerdefiniert with an empty list ticks all 18 types; saving writes them', async () => {
    await tab('Erkennung');
    await page.getByRole('radio', { name: /Benutzerdefiniert/ }).check();
    const boxes = page.getByTestId('settings-types').locator('input[type=checkbox]');
    assert.equal(await boxes.count(), 18);
    for (const checked of await boxes.evaluateAll((els) => els.map((e) => e.checked))) assert.equal(checked, true);
    await page.getByTestId('settings-types').getByText('Aktive Typen (18/18)').waitFor();
    await page.getByTestId('settings-types').locator('input[data-type="iban"]').uncheck();
    await page.getByTestId('settings-types').getByText('Aktive Typen (17/18)').waitFor();
    await draftBar.getByRole('button', { name: 'Speichern' }).click();
    await draftBar.getByText('Greift beim nächsten Verarbeiten').waitFor();
    assert.equal(await call('get_setting', { key: 'detection_profile' }), 'custom');
    const types = JSON.parse(await call('get_setting', { key: 'enabled_types' }));
    assert.equal(types.length, 17);
    assert.ok(!types.includes('iban'));
  });

  await step('a 100-character template name is stored with 80', async () => {
    const name = `Mandat ${'x'.repeat(93)}`;
    await page.getByTestId('template-name').fill(name);
    await page.getByRole('button', { name: 'Vorlage anlegen' }).click();
    await page.getByTestId('template-list').getByText(name.slice(0, 80), { exact: true }).waitFor();
    const stored = JSON.parse(await call('get_setting', { key: 'templates' }));
    assert.equal(stored.length, 1);
    assert.equal(stored[0].name, name.slice(0, 80));
    assert.equal(stored[0].snapshot.detectionProfile, 'custom');
    assert.equal(await page.getByTestId('template-name').inputValue(), '');
  });

  await step('applying a template writes its keys at once; a drafted key keeps showing its draft', async () => {
    const slider = page.getByTestId('settings-min-confidence');
    await slider.fill('80');
    await page.getByTestId('template-list').getByRole('button', { name: 'Anwenden' }).click();
    // The eight keys are written one after another; retention is the last.
    for (let i = 0; i < 50 && (await call('get_setting', { key: 'retention_days' })) !== '30'; i++) await page.waitForTimeout(50);
    assert.equal(await call('get_setting', { key: 'min_confidence' }), '50');
    assert.equal(await call('get_setting', { key: 'retention_days' }), '30');
    assert.equal(await slider.inputValue(), '80');
    await draftBar.getByRole('button', { name: 'Verwerfen' }).click();
    assert.equal(await slider.inputValue(), '50');
  });

  await step('the language applies at once; a hot folder from the folder dialog is drafted with its mode', async () => {
    await tab('Darstellung');
    await page.getByTestId('settings-language').selectOption('en');
    await page.getByRole('tab', { name: 'Folders', exact: true }).waitFor();
    assert.equal(await call('get_setting', { key: 'language' }), 'en');
    await page.getByTestId('settings-language').selectOption('de');
    await tab('Ordner');
    await page.getByText('Noch kein Ordner überwacht.').waitFor();
    const folder = join(work, 'Eingang Scans');
    mkdirSync(folder);
    await post(bridge, '/test/dialogs', [folder]);
    await page.getByRole('button', { name: 'Ordner hinzufügen' }).click();
    const hotfolders = page.getByTestId('settings-hotfolders');
    await hotfolders.getByText(folder).waitFor();
    await hotfolders.getByRole('button', { name: 'Auto-Export' }).click();
    await hotfolders.getByText('Ich bestätige:', { exact: false }).click();
    await draftBar.getByRole('button', { name: 'Speichern' }).click();
    await draftBar.getByText('Greift beim nächsten Verarbeiten').waitFor();
    const stored = JSON.parse(await call('get_setting', { key: 'hotfolders' }));
    assert.equal(stored.length, 1);
    assert.equal(stored[0].path, folder);
    assert.equal(stored[0].enabled, true);
    assert.equal(stored[0].modus, 'auto');
    assert.equal(stored[0].autoExportAck, true);
    assert.match(stored[0].id, /^[0-9a-f-]{36}$/);
    await page.getByTestId('hotfolder-status').getByText('● Läuft — 1 Ordner aktiv').waitFor();
    assert.equal(await hotfolders.getByTestId('hotfolder-problem').count(), 0);
  });

  await step('a watched folder that disappears is reported under its entry', async () => {
    rmSync(join(work, 'Eingang Scans'), { recursive: true });
    await call('reload_hotfolders', {});
    const status = await call('hotfolder_status', {});
    assert.equal(status.running, true);
    assert.equal(status.folders[0].watched, false);
    await tab('Darstellung');
    await tab('Ordner');
    const hotfolders = page.getByTestId('settings-hotfolders');
    await hotfolders.getByTestId('hotfolder-problem').getByText('Ordner nicht gefunden', { exact: false }).waitFor();
    await page.getByTestId('hotfolder-status').getByText('▲ Läuft — 0 von 1 Ordnern überwacht').waitFor();
  });

  await step('port 70000 is refused in the field; port 0 drafts the default', async () => {
    // Without a key and a stored key the local interface cannot be started.
    await tab('System');
    assert.equal(await page.getByTestId('settings-api').getByRole('button', { name: 'Starten' }).isDisabled(), true);
    const port = page.getByTestId('settings-api-port');
    await port.fill('70000');
    await port.blur();
    await page.getByTestId('settings-api-port-error').waitFor();
    assert.equal(await draftBar.getAttribute('data-dirty'), 'false');
    await port.fill('0');
    await port.blur();
    await draftBar.getByText('✱ Ungespeicherte Änderungen').waitFor();
    assert.equal(await port.inputValue(), '47190');
    assert.equal(await page.getByTestId('settings-api-port-error').count(), 0);
    await draftBar.getByRole('button', { name: 'Speichern' }).click();
    await draftBar.getByText('Greift beim nächsten Verarbeiten').waitFor();
    assert.equal(await call('get_setting', { key: 'api_server_port' }), '47190');
  });

  await step('the file-manager entry switches on and off as GIO sees it', async () => {
    const card = page.getByTestId('settings-filemanager');
    await card.getByText('Kontextmenü ist INAKTIV').waitFor();
    assert.equal(gioListsEntry(), false);
    await card.getByRole('button', { name: 'Aktivieren' }).click();
    await card.getByText('Kontextmenü ist AKTIV').waitFor();
    await page.getByText("Dateimanager-Kontextmenü aktiviert ('Schwärzen mit Tarnwerk').").waitFor();
    assert.ok(existsSync(ENTRY));
    execFileSync('desktop-file-validate', [ENTRY]);
    assert.equal(gioListsEntry(), true);
    // A fresh visit reads the state back from the back end.
    await tab('Ordner');
    await tab('System');
    await card.getByText('Kontextmenü ist AKTIV').waitFor();
    await card.getByRole('button', { name: 'Deaktivieren' }).click();
    await card.getByText('Kontextmenü ist INAKTIV').waitFor();
    await page.getByText('Dateimanager-Kontextmenü entfernt.').waitFor();
    assert.ok(!existsSync(ENTRY));
    assert.equal(gioListsEntry(), false);
  });

  await step('the PDF/A card finds the installed Ghostscript and opens the download page', async () => {
    const card = page.getByTestId('settings-pdfa');
    const version = execFileSync('gs', ['--version'], { encoding: 'utf8' }).trim();
    await card.getByText(`Ghostscript erkannt — v${version}`).waitFor();
    // The typed path is checked trimmed.
    await card.getByTestId('pdfa-path').fill('  /usr/bin/gs ');
    await card.getByTestId('pdfa-check').click();
    await card.getByText('/usr/bin/gs', { exact: true }).waitFor();
    await fetch(`${bridge.base}/test/launches`, { headers: { 'x-tw-token': bridge.token } });
    await card.getByTestId('pdfa-intro-link').click();
    let launches = [];
    for (let i = 0; i < 20 && launches.length === 0; i++) {
      await page.waitForTimeout(100);
      launches = await (await fetch(`${bridge.base}/test/launches`, { headers: { 'x-tw-token': bridge.token } })).json();
    }
    assert.deepEqual(launches, [{ feature: 'open_web_page', url: 'https://www.ghostscript.com/releases/gsdnld.html' }]);
    // Only https addresses leave the program.
    const refused = await fetch(`${bridge.base}/shell/open_web_page`, {
      method: 'POST',
      headers: { 'x-tw-token': bridge.token, 'content-type': 'application/json' },
      body: JSON.stringify({ url: 'file:///etc/passwd' }),
    });
    assert.equal(refused.status, 422);
  });

  await step('the TOM document is saved and readable; a cancelled dialog writes nothing', async () => {
    const out = join(work, 'TOM-Tarnwerk.pdf');
    await post(bridge, '/test/dialogs', [null]);
    await page.getByRole('button', { name: 'TOM erstellen' }).click();
    await page.waitForFunction(() => !document.querySelector('[data-testid=settings-tom] button')?.disabled);
    assert.ok(!existsSync(out));
    await post(bridge, '/test/dialogs', [out]);
    await page.getByRole('button', { name: 'TOM erstellen' }).click();
    await page.getByText('TOM-Dokumentation wurde gespeichert.').waitFor();
    const text = execFileSync('pdftotext', [out, '-'], { encoding: 'utf8' });
    assert.match(text, /TOM-DOKUMENTATION/);
    assert.match(text, /Technische und organisatorische Maßnahmen \(Art\. 32 DSGVO\)/);
    assert.match(text, /beträgt 30 Tage/);
    assert.match(text, /\b[0-9a-f]{64}\b/);
  });

  await step('the full reset asks, wipes, and ends on the first-run screen with an empty library', async () => {
    await page.getByTestId('settings-reset').getByRole('button', { name: 'Alle Daten löschen' }).click();
    const dialog = page.getByTestId('reset-confirm');
    await dialog.getByText('Wirklich alle lokalen Daten löschen?').waitFor();
    await dialog.getByText('Die Datenbank und das Audit-Log werden endgültig entfernt.', { exact: false }).waitFor();
    await dialog.getByText('Kann nicht rückgängig gemacht werden.').waitFor();
    await dialog.getByRole('button', { name: 'Alle Daten löschen' }).click();
    await page.getByTestId('first-run').waitFor({ timeout: 20000 });
    assert.equal(await call('get_setting', { key: 'templates' }), null);
    await passFirstRun(page, bridge, page.getByTestId('library-view'));
    await page.getByTestId('library-view').getByText('Lokale Bibliothek — 0 Dokumente').waitFor();
    assert.deepEqual(await call('list_documents', { folderId: null }), []);
    // The slider shows the default again: nothing of the old settings stayed in memory.
    await page.goto(`${bridge.url}#/settings`);
    assert.equal(await page.getByTestId('settings-min-confidence').inputValue(), '50');
    assert.equal(await page.getByRole('radio', { name: /DSGVO/ }).isChecked(), true);
  });

  assert.deepEqual(errors, []);
  console.log('settings suite passed');
} finally {
  await closeSuite({ context, bridge, work, runtime });
}
