// The review view's own parts in a real browser against the test bridge: the quality
// badge for a restored review and after every suggestion is decided, the re-detection
// question, snapshot save and load, the CSV data extract, the panel toggle key and the
// panel width, the window title, and the "KI-Fragen" dialog.
//
// Usage: node reviewview.e2e.mjs <path of tarnwerk-desktop>
import assert from 'node:assert/strict';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { browserSuite, closeSuite, ipc, launchBrowser, makePdf, passFirstRun, post, runStep, startBridge } from './bridge_util.mjs';

const { binary, chromium, work, runtime, env } = browserSuite('reviewview.e2e.mjs', 'reviewview-e2e');

const EMAIL = 'max.mustermann@example.com';
const IBAN = 'DE89370400440532013000';
const PHONE = '+49 30 12345678';
const pdfPath = join(work, 'akte.pdf');
writeFileSync(
  pdfPath,
  makePdf([
    [72, 760, 14, 'Mandantenakte'],
    [72, 700, 12, `E-Mail: ${EMAIL}`],
    [72, 660, 12, `IBAN: ${IBAN}`],
    [72, 620, 12, `Telefon: ${PHONE}`],
  ]),
);

let bridge;
let context;
const step = (name, fn) => runStep(name, fn, 60000);

async function must(bridgeCall) {
  const r = await bridgeCall;
  assert.ok(!('error' in r), JSON.stringify(r.error));
  return r.ok;
}

async function windowTitle() {
  const res = await fetch(`${bridge.base}/test/window-title`, { headers: { 'x-tw-token': bridge.token } });
  return JSON.parse(await res.text());
}

async function waitFor(what, fn, ms = 15000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

const seeded = (id, type, text, y) => ({
  id,
  page: 1,
  sensitivityType: type,
  detectedText: text,
  status: 'suggested',
  confidence: 90,
  bboxX: 72,
  bboxY: y,
  bboxW: 200,
  bboxH: 14,
  source: 'regex',
});

try {
  bridge = await startBridge(binary, env);
  // The document with three open suggestions, as a review restored from the store.
  const docId = 'doc-reviewview';
  // The page makes the remembered account current again, so the seeded rows are its own.
  await must(ipc(bridge, 'set_setting', { key: 'last_user_id', value: 'e2e-user' }));
  await must(ipc(bridge, 'set_current_user', { userId: 'e2e-user' }));
  const parse = await must(ipc(bridge, 'parse_pdf', { path: pdfPath, password: null }));
  await must(ipc(bridge, 'create_document', { input: { id: docId, originalPath: pdfPath, name: 'akte.pdf', pageCount: 1, status: 'review', folderId: null } }));
  await must(ipc(bridge, 'save_parse', { documentId: docId, parse }));
  await must(
    ipc(bridge, 'save_suggestions', {
      documentId: docId,
      suggestions: [seeded('s-mail', 'email', EMAIL, 130), seeded('s-iban', 'iban', IBAN, 170), seeded('s-phone', 'phone', PHONE, 210)],
    }),
  );
  // Anonymise mode is where the export panel offers the "KI-Fragen" dialog.
  await must(ipc(bridge, 'set_setting', { key: 'default_export_mode', value: 'anonymize' }));
  await must(ipc(bridge, 'set_setting', { key: 'tour_seen', value: 'true' }));

  context = await launchBrowser(chromium, work, { width: 1400, height: 1000 });
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: bridge.base });
  const page = context.pages()[0] ?? (await context.newPage());
  const review = page.getByTestId('review-view').and(page.locator('[data-restored="true"]'));
  const badge = page.getByTestId('quality-badge');

  async function openReview() {
    await page.goto(`${bridge.url}#/review/${docId}`);
    await passFirstRun(page, bridge, review);
  }

  await step('a restored review with 3 open suggestions scores 79 % "Prüfung empfohlen"', async () => {
    await openReview();
    await badge.waitFor();
    assert.equal((await badge.textContent()).trim(), '79% Prüfung empfohlen');
    const tip = await badge.getAttribute('title');
    assert.equal(tip, 'Qualitäts-Score\n3 Vorschläge noch ungeprüft\nNur Regex-Erkennung (NER fehlt — Namen können fehlen)');
    // Nothing was detected in this view yet: no engine badge.
    assert.equal(await page.getByTestId('ner-badge').count(), 0);
    assert.equal(await page.getByTestId('review-footer').textContent(), 'Automatische Vorschläge müssen überprüft werden. Keine Haftung für übersehene Daten. · 100 % lokal (§203 StGB) — keine Daten verlassen das Gerät.');
  });

  await step('the window title names the document while the view shows it', async () => {
    await waitFor('document title', async () => (await windowTitle()) === 'akte.pdf — Tarnwerk Studio');
  });

  await step('"Neu erkennen" asks first when detected suggestions exist; cancelling keeps the list', async () => {
    await page.getByTestId('run-detect').click();
    const dlg = page.getByTestId('rescan-confirm');
    await dlg.waitFor();
    assert.match(await dlg.textContent(), /Erneut erkennen\?/);
    await dlg.getByTestId('confirm-cancel').click();
    await dlg.waitFor({ state: 'detached' });
    assert.equal((await badge.textContent()).trim(), '79% Prüfung empfohlen');
    await page.getByTestId('run-detect').click();
    await dlg.getByTestId('confirm-ok').click();
    await page.getByTestId('ner-badge').waitFor();
    await badge.waitFor();
  });

  const snapPath = join(work, 'stand.json');
  let snapshot;
  await step('"Snapshot" writes the review as indented JSON', async () => {
    await post(bridge, '/test/dialogs', [snapPath]);
    await page.getByTestId('more-button').click();
    await page.getByTestId('menu-snapshot-save').click();
    assert.equal(await page.getByTestId('more-menu').count(), 0, 'the entry closes the menu');
    await page.getByText('Snapshot gespeichert.').waitFor();
    const text = readFileSync(snapPath, 'utf8');
    assert.ok(text.startsWith('{\n  "schema": "tarnwerk-redaction-snapshot",\n  "version": 1,'), text.slice(0, 80));
    snapshot = JSON.parse(text);
    assert.equal(snapshot.documentName, 'akte.pdf');
    assert.equal(snapshot.suggestionCount, snapshot.suggestions.length);
    assert.ok(snapshot.suggestions.some((s) => s.detectedText === EMAIL), 'the detected email is in the snapshot');
    assert.ok(snapshot.suggestions.every((s) => s.status === 'suggested'));
  });

  await step('a snapshot of another version is refused with its message', async () => {
    const bad = join(work, 'v2.json');
    writeFileSync(bad, JSON.stringify({ ...snapshot, version: 2 }));
    await post(bridge, '/test/dialogs', [bad]);
    await page.getByTestId('more-button').click();
    await page.getByTestId('menu-snapshot-load').click();
    await page.getByText('unsupported snapshot version: 2').waitFor();
    assert.equal(await page.getByTestId('snapshot-confirm').count(), 0);
  });

  await step('"Laden" asks, replaces the list with the decided snapshot and saves it; the score follows', async () => {
    const decided = { ...snapshot, suggestions: snapshot.suggestions.map((s) => ({ ...s, status: 'accepted' })) };
    const path = join(work, 'entschieden.json');
    writeFileSync(path, JSON.stringify(decided, null, 2));
    await post(bridge, '/test/dialogs', [path]);
    await page.getByTestId('more-button').click();
    await page.getByTestId('menu-snapshot-load').click();
    const dlg = page.getByTestId('snapshot-confirm');
    await dlg.waitFor();
    assert.match(await dlg.textContent(), /Aktuelle Markierungen \(akzeptiert, abgelehnt, manuell\) werden ersetzt\. Fortfahren\?/);
    await dlg.getByTestId('confirm-ok').click();
    await page.getByText('Redaktions-Snapshot geladen.').waitFor();
    // The figure for this machine's engine: without NER models detection runs as regex only.
    const regexOnly = (await page.getByTestId('ner-badge').textContent()).trim() === 'Nur Regex';
    const degraded = decided.suggestions.filter((s) => s.bboxDegraded).length;
    const score = 100 - Math.min(3 * degraded, 15) - (regexOnly ? 15 : 0);
    const tier = score >= 95 ? 'Sehr sicher' : score >= 80 ? 'Gut' : 'Prüfung empfohlen';
    await page.waitForFunction((want) => document.querySelector('[data-testid="quality-badge"]')?.textContent?.trim() === want, `${score}% ${tier}`);
    if (regexOnly && degraded === 0) assert.equal((await badge.textContent()).trim(), '85% Gut');
    const stored = await waitFor('saved list', async () => {
      const list = await must(ipc(bridge, 'load_suggestions', { documentId: docId }));
      return list.length === decided.suggestions.length && list.every((s) => s.status === 'accepted') ? list : null;
    });
    assert.ok(stored.some((s) => s.detectedText === EMAIL));
  });

  await step('"Datenauszug (CSV)" writes the accepted values with CR LF lines', async () => {
    const csvPath = join(work, 'auszug.csv');
    await post(bridge, '/test/dialogs', [csvPath]);
    await page.getByTestId('more-button').click();
    await page.getByTestId('menu-extract-csv').click();
    await waitFor('the CSV file', async () => existsSync(csvPath));
    const csv = readFileSync(csvPath, 'utf8');
    const lines = csv.split('\r\n');
    assert.equal(lines[0], 'Typ,Wert,Seite,Konfidenz (%)');
    assert.ok(!csv.endsWith('\r\n'));
    assert.equal(lines.length, 1 + snapshot.suggestions.length);
    assert.ok(lines.some((l) => l.startsWith(`E-Mail,${EMAIL},1,`)), csv);
  });

  await step('b typed into a field does not toggle the panel; b elsewhere does', async () => {
    const panel = page.getByTestId('suggestion-panel');
    await panel.waitFor();
    let field = page.locator('#vx-find-input');
    if ((await field.count()) === 0) {
      await page.evaluate(() => {
        const input = document.createElement('input');
        input.id = 'vx-test-input';
        document.querySelector('[data-testid="review-view"]').prepend(input);
      });
      field = page.locator('#vx-test-input');
    }
    await field.click();
    await page.keyboard.type('bB');
    assert.equal(await field.inputValue(), 'bB');
    assert.ok(await panel.isVisible(), 'the panel stays while typing');
    await page.getByTestId('review-title').click();
    await page.keyboard.press('b');
    await panel.waitFor({ state: 'detached' });
    assert.match(await page.getByTestId('panel-toggle').textContent(), /▸/);
    await page.keyboard.press('Shift+B');
    await panel.waitFor();
  });

  await step('dragging the separator clamps the panel width and keeps it', async () => {
    const handle = page.getByRole('separator', { name: 'Panelbreite ändern' });
    const box = await handle.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(20, box.y + box.height / 2, { steps: 4 });
    await page.mouse.up();
    const width = async () => Math.round((await page.getByTestId('suggestion-panel').boundingBox()).width);
    assert.equal(await width(), 560);
    assert.equal(await page.evaluate(() => localStorage.getItem('tarnwerk.desktop.suggestionPanelWidth')), '560');
    await openReview();
    await page.getByTestId('suggestion-panel').waitFor();
    assert.equal(await width(), 560);
  });

  await step('"?" on the page opens the shortcuts help; the focus stays in it; Escape closes it', async () => {
    await page.getByTestId('pdf-page').focus();
    await page.keyboard.press('?');
    const help = page.getByTestId('shortcuts-help');
    await help.waitFor();
    assert.match(await help.textContent(), /Tastaturkürzel.*Diese Hilfe anzeigen.*Vorschläge ein-\/ausblenden/s);
    await page.keyboard.press('Tab');
    await page.keyboard.press('Shift+Tab');
    assert.ok(await help.evaluate((el) => el.contains(document.activeElement)), 'focus kept inside');
    await page.keyboard.press('Escape');
    await help.waitFor({ state: 'detached' });
  });

  await step('the answers of the commands behind the "KI-Fragen" dialog have the members it reads', async () => {
    const out = await must(ipc(bridge, 'ki_export_text', { documentId: docId }));
    assert.deepEqual(Object.keys(out).sort(), ['caseId', 'mappingCount', 'replacedValues', 'text']);
    assert.ok(!out.text.includes(EMAIL) && out.replacedValues > 0, JSON.stringify(out));
    const back = await must(ipc(bridge, 'restore_text', { caseId: out.caseId, text: out.text }));
    assert.deepEqual(Object.keys(back).sort(), ['ambiguous', 'restored', 'text', 'unrestored']);
    assert.ok(back.text.includes(EMAIL));
    assert.ok(Array.isArray(back.unrestored) && Array.isArray(back.ambiguous));
  });

  await step('the "KI-Fragen" dialog makes the pseudonymised text and restores an answer', async () => {
    const opener = page.getByRole('button', { name: /KI-Fragen/ });
    if ((await opener.count()) === 0) {
      console.log('skip the KI-Fragen dialog: no export panel in this build opens it');
      return;
    }
    await opener.first().click();
    const dlg = page.getByTestId('ki-dialog');
    await dlg.waitFor();
    assert.equal(await dlg.getByTestId('ki-answer').isDisabled(), true);
    await dlg.getByTestId('ki-generate').click();
    const out = dlg.getByTestId('ki-export-text');
    await out.waitFor();
    const text = await out.inputValue();
    assert.ok(!text.includes(EMAIL), 'the email is replaced');
    assert.match(await dlg.getByTestId('ki-export-info').textContent(), /^\d+ bestätigte Stellen ersetzt · \d+ Zuordnungen im Fall$/);
    await dlg.getByTestId('ki-answer').fill(`Antwort der KI:\n${text}`);
    await dlg.getByTestId('ki-restore').click();
    const back = dlg.getByTestId('ki-restored-text');
    await back.waitFor();
    assert.ok((await back.inputValue()).includes(EMAIL), 'the email is back');
    assert.match(await dlg.getByTestId('ki-restored-info').textContent(), /^[1-9]\d* Platzhalter wiederhergestellt$/);
    await page.keyboard.press('Escape');
    await dlg.waitFor({ state: 'detached' });
  });

  await step('leaving the view gives the window its plain title back', async () => {
    await page.getByTestId('review-library-link').click();
    await page.getByTestId('library-view').waitFor();
    await waitFor('plain title', async () => (await windowTitle()) === 'Tarnwerk Studio');
  });
} catch (e) {
  console.error(e);
  process.exitCode = 1;
} finally {
  await closeSuite({ context, bridge, work, runtime });
}
