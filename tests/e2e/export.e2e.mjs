// The export flow in a real browser against the test bridge: a document with an IBAN and a
// name is detected, every open suggestion is accepted at the export's confirmation, and
// Ctrl+E writes a verified copy with the three compliance documents beside it; each
// document's printed checksum is rebuilt independently. A second document whose e-mail
// address the detection was told to skip fails the residual check: no output remains and
// the recovery path redacts the address and exports again. An anonymised export leaves
// its mapping text beside the output.
//
// Usage: node export.e2e.mjs <path of tarnwerk-desktop>
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { browserSuite, closeSuite, detectInReview, escapeFrom, ipc, launchBrowser, makePdf, openLibrary, pdftotext, post, runStep, startBridge } from './bridge_util.mjs';

const here = dirname(fileURLToPath(import.meta.url));

const { binary, chromium, work, runtime, env } = browserSuite('export.e2e.mjs', 'export-e2e');

const NAME = 'Max Mustermann';
const IBAN = 'DE89370400440532013000';
const EMAIL = 'erika.muster@example.com';
const akte = join(work, 'akte.pdf');
writeFileSync(
  akte,
  makePdf([
    [72, 760, 14, 'Mandantenakte'],
    [72, 700, 12, `Mandant: Herr ${NAME}`],
    [72, 660, 12, `IBAN: ${IBAN}`],
  ]),
);
const kontakt = join(work, 'kontakt.pdf');
writeFileSync(
  kontakt,
  makePdf([
    [72, 760, 14, 'Kontaktblatt'],
    [72, 700, 12, `E-Mail: ${EMAIL}`],
    [72, 660, 12, `IBAN: ${IBAN}`],
  ]),
);
const outDir = join(work, 'out');
mkdirSync(outDir);

let bridge;
let context;
const step = (name, fn) => runStep(name, fn, 90000);

const gotoLibrary = (page) => openLibrary(page, bridge);

// Imports through the open dialog and detects `boxes` (their texts); answers the document id.
async function importAndDetect(page, path, boxes) {
  await gotoLibrary(page);
  await post(bridge, '/test/dialogs', [path]);
  await page.getByTestId('library-open').click();
  await page.getByTestId('review-view').and(page.locator('[data-restored="true"]')).waitFor();
  const id = decodeURIComponent(/#\/review\/([^/?]+)/.exec(page.url())[1]);
  await detectInReview(page);
  const found = await page.$$eval('[data-testid="review-box"]', (els) => els.map((e) => e.getAttribute('data-text')));
  assert.deepEqual(found.sort(), [...boxes].sort());
  return id;
}

// Ctrl+E with open suggestions asks first; confirming accepts all of them and exports.
async function exportAcceptingAll(page, outPath) {
  await post(bridge, '/test/dialogs', [outPath]);
  await page.keyboard.press('Control+e');
  await page.getByTestId('export-pending').waitFor();
  await page.getByTestId('export-pending-confirm').click();
  await page.getByTestId('export-result').waitFor();
}

// A kept-alive connection that the bridge closed while the test worked elsewhere fails
// once; the call is then made again on a fresh one.
async function call(cmd, args) {
  try {
    return await ipc(bridge, cmd, args);
  } catch (e) {
    if (!(e instanceof TypeError)) throw e;
    return ipc(bridge, cmd, args);
  }
}

async function shellCall(feature, args = {}) {
  const res = await fetch(`${bridge.base}/shell/${feature}`, {
    method: 'POST',
    headers: { 'x-tw-token': bridge.token, 'content-type': 'application/json' },
    body: JSON.stringify(args),
  });
  assert.ok(res.ok, `${feature}: ${res.status}`);
  return res.json();
}

const followUps = (out) => ({
  certificate: out.replace(/\.pdf$/, '_bescheinigung.pdf'),
  vvt: out.replace(/\.pdf$/, '_vvt-eintrag.pdf'),
  protocol: out.replace(/\.pdf$/, '_protokoll.pdf'),
});

try {
  bridge = await startBridge(binary, env);
  context = await launchBrowser(chromium, work, { width: 1500, height: 1000 });
  const page = context.pages()[0] ?? (await context.newPage());

  const out = join(outDir, 'akte_geschwaerzt.pdf');
  let docId;
  await step('Ctrl+E exports a verified copy without the IBAN and the name', async () => {
    docId = await importAndDetect(page, akte, [NAME, IBAN]);
    // The PDF/A option is offered exactly when a Ghostscript is installed.
    await page.getByTestId('export-options').click();
    await page.getByTestId('export-options-popover').waitFor();
    const ghostscript = existsSync('/usr/bin/gs') || existsSync('/usr/local/bin/gs');
    await page.waitForTimeout(500);
    assert.equal(await page.getByTestId('export-options-popover').getByText('PDF/A', { exact: true }).count(), ghostscript ? 1 : 0);
    await page.getByTestId('export-options').click();
    await exportAcceptingAll(page, out);
    assert.equal(await page.getByTestId('export-result').getAttribute('data-usable'), 'true');
    await page.getByTestId('export-verified').waitFor();
    assert.match(await page.getByTestId('export-verified').textContent(), /Verifiziert/);
    assert.ok(existsSync(out), 'output written');
    const text = pdftotext(out);
    assert.ok(text.includes('Mandantenakte'), 'the rest of the page stays');
    for (const v of [IBAN, NAME, 'Mustermann']) assert.ok(!text.includes(v), `${v} removed: ${text}`);
  });

  await step('the three compliance documents lie beside the output and their checksums rebuild', async () => {
    const files = followUps(out);
    // The result shows only after every follow-up file was written.
    const stored = (await call('load_suggestions', { documentId: docId })).ok;
    // The protocol lists the boxes in the order of the review list, which the page's
    // boxes follow; the stored list may come back in another order.
    const order = await page.$$eval('[data-testid="review-box"]', (els) => els.map((e) => e.getAttribute('data-id')));
    const redacted = order
      .map((id) => stored.find((s) => s.id === id))
      .filter((s) => s && (s.status === 'accepted' || s.status === 'manual'));
    assert.equal(redacted.length, 2);
    const label = { iban: 'IBAN', name: 'Name' };
    const facts = {
      documentName: 'akte.pdf',
      redactions: 2,
      pagesAffected: 1,
      verificationPassed: true,
      modeLabel: 'Schwärzung',
      appVersion: await shellCall('app_version'),
      categories: [...new Set(redacted.map((s) => label[s.sensitivityType]))],
      retentionDays: 30,
      redactionStyle: 'Schwärzung — Schwarz',
      entries: redacted.map((s) => ({ page: s.page, type: label[s.sensitivityType], confidence: Math.round(s.confidence) })),
    };
    const factsPath = join(work, 'facts.json');
    writeFileSync(factsPath, JSON.stringify(facts));
    for (const [kind, path] of Object.entries(files)) {
      assert.ok(existsSync(path), `${kind} written: ${readdirSync(outDir)}`);
      const check = spawnSync('qpdf', ['--check', path], { encoding: 'utf8' });
      assert.equal(check.status, 0, `qpdf --check ${kind}: ${check.stdout}${check.stderr}`);
      const text = pdftotext(path);
      assert.ok(!text.includes(IBAN) && !text.includes(NAME), `${kind} holds no redacted value`);
      const r = spawnSync('python3', [join(here, 'compliance_checksum.py'), kind, path, akte, out, factsPath], { encoding: 'utf8' });
      assert.equal(r.status, 0, `${kind}: ${r.stdout}${r.stderr}`);
    }
    assert.match(pdftotext(files.certificate), /BESCHEINIGUNG/);
    assert.match(pdftotext(files.protocol), /Erkennungssicherheit/);
  });

  await step('the export is in the audit log; open, reveal and compare reach the output', async () => {
    const audit = (await call('list_audit', { documentId: docId })).ok;
    const event = audit.find((e) => e.action === 'export');
    assert.ok(event, `export audited: ${JSON.stringify(audit)}`);
    const detail = JSON.parse(event.detail);
    assert.deepEqual(Object.keys(detail), [
      'mode', 'style', 'redactions', 'pages', 'verified', 'outputUsable', 'remaining', 'kept', 'resiscan', 'pdfa',
      'policyMode', 'policyPreservedCount', 'policyIgnoredCount',
    ]);
    assert.equal(detail.outputUsable, true);
    assert.equal(detail.redactions, 2);

    await page.getByTestId('export-open').click();
    await page.getByTestId('export-reveal').click();
    await page.waitForTimeout(300);
    const launches = await (await fetch(`${bridge.base}/test/launches`, { headers: { 'x-tw-token': bridge.token } })).json();
    assert.deepEqual(launches, [
      { feature: 'open_path', path: out },
      { feature: 'reveal_path', path: out },
    ]);

    await page.getByTestId('export-compare').click();
    await page.getByTestId('compare-dialog').waitFor();
    await page.waitForFunction(() => {
      const c = document.querySelector('[data-testid="compare-before"]');
      return c && c.width > 0;
    });
    await escapeFrom(page, 'compare-dialog');
  });

  await step('with PDF/A chosen the copy is converted in place and keeps every removal', async () => {
    if (!existsSync('/usr/bin/gs') && !existsSync('/usr/local/bin/gs')) return;
    await page.getByTestId('export-options').click();
    await page.getByTestId('export-options-popover').getByLabel('PDF/A', { exact: true }).check();
    await page.getByTestId('export-options').click();
    const archived = join(outDir, 'akte_archiv.pdf');
    await post(bridge, '/test/dialogs', [archived]);
    await page.keyboard.press('Control+e');
    await page.getByText('PDF/A erstellt (Ghostscript, nicht unabhängig verifiziert).').waitFor({ timeout: 60000 });
    await page.locator('[data-testid="export-result"][data-usable="true"]').waitFor();
    const meta = spawnSync('pdfinfo', ['-meta', archived], { encoding: 'utf8' }).stdout;
    assert.match(meta, /pdfaid:part(>|=")2/);
    assert.match(meta, /pdfaid:conformance(>|=")B/);
    const info = spawnSync('pdfinfo', [archived], { encoding: 'utf8' }).stdout;
    assert.doesNotMatch(info, /^Title:\s+Title\s*$/m);
    const text = pdftotext(archived);
    assert.ok(text.includes('Mandantenakte'), text);
    for (const v of [IBAN, NAME, 'Mustermann']) assert.ok(!text.includes(v), `${v} stays removed: ${text}`);
    const audit = (await call('list_audit', { documentId: docId })).ok.filter((e) => e.action === 'export');
    const detail = audit.map((e) => JSON.parse(e.detail)).find((d) => d.pdfa === true);
    assert.ok(detail, JSON.stringify(audit));
    assert.equal(typeof detail.pdfaValidator, 'string');
    await page.getByTestId('export-options').click();
    await page.getByTestId('export-options-popover').getByLabel('PDF/A', { exact: true }).uncheck();
    await page.getByTestId('export-options').click();
  });

  await step('a failed residual check leaves no file and the recovery exports again', async () => {
    // The detection skips e-mail addresses; the re-scan of the output does not.
    await call('set_setting', { key: 'detection_profile', value: 'custom' });
    await call('set_setting', { key: 'enabled_types', value: '["iban","name"]' });
    await importAndDetect(page, kontakt, [IBAN]);
    const failed = join(outDir, 'kontakt_geschwaerzt.pdf');
    await exportAcceptingAll(page, failed);
    assert.equal(await page.getByTestId('export-result').getAttribute('data-usable'), 'false');
    await page.getByTestId('export-removed').waitFor();
    assert.ok(!existsSync(failed), 'the unsafe output is gone');
    for (const f of Object.values(followUps(failed))) assert.ok(!existsSync(f), `no ${f}`);
    await page.getByTestId('export-residual-pages').waitFor();
    // The sentence of the error table stands in for the check's own text, which lists the
    // values; "Rest(e) prüfen" marks the residual where it is on its page.
    const shown = await page.getByTestId('export-result').textContent();
    assert.ok(!/residual PII/i.test(shown) && !shown.includes(EMAIL), shown);
    assert.match(shown, /Bei der Prüfung wurden Reste gefunden/);
    await page.getByTestId('export-residual-pages').click();
    const mark = page.getByTestId('residual-mark');
    await mark.waitFor();
    assert.equal(await mark.count(), 1);
    assert.equal(await mark.getAttribute('title'), EMAIL);
    const recover = page.getByTestId('export-recover');
    assert.match(await recover.textContent(), /^1 Stelle ebenfalls schwärzen und erneut exportieren$/);
    assert.match(await recover.getAttribute('title'), new RegExp(`S\\. 1 ${EMAIL.replace(/\./g, '\\.')}`));

    const again = join(outDir, 'kontakt_zweiter_versuch.pdf');
    await post(bridge, '/test/dialogs', [again]);
    await recover.click();
    await page.locator('[data-testid="export-result"][data-usable="true"]').waitFor();
    assert.ok(existsSync(again), 'second export written');
    const text = pdftotext(again);
    assert.ok(!text.includes(EMAIL) && !text.includes(IBAN), text);
    assert.equal(await page.locator(`[data-testid="review-box"][data-text="${EMAIL}"]`).getAttribute('data-status'), 'accepted');
  });

  await step('an anonymised export writes the mapping text beside it; KI-Fragen opens its dialog', async () => {
    const simpleChoice = page.getByRole('radio', { name: 'Anonymisieren – für KI-Tools' });
    if (await simpleChoice.count()) await simpleChoice.click();
    else await page.getByTestId('export-anonymize').check();
    await page.getByTestId('export-ki').click();
    await escapeFrom(page, 'ki-dialog');

    const anon = join(outDir, 'kontakt_anonym.pdf');
    await post(bridge, '/test/dialogs', [anon]);
    await page.keyboard.press('Control+e');
    await page.getByTestId('export-mapping-written').waitFor();
    const mapping = readFileSync(anon.replace(/\.pdf$/, '_mapping.txt'), 'utf8');
    const lines = mapping.split('\n');
    assert.equal(lines[0], 'VERTRAULICH — Re-Identifizierungs-Mapping');
    assert.match(lines[1], /^Erstellt: \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    assert.equal(lines[2], `PDF: ${anon}`);
    assert.equal(lines[4], 'Token\tTyp\tOriginal');
    const rows = lines.slice(5, -1).map((l) => l.split('\t'));
    assert.deepEqual(rows.map((r) => r[2]).sort(), [EMAIL, IBAN].sort());
    assert.equal(lines.at(-1), '', 'ends with a line feed');
    const text = pdftotext(anon);
    assert.ok(!text.includes(EMAIL) && !text.includes(IBAN), text);
    for (const [token] of rows) assert.ok(text.includes(token), `${token} drawn on the page: ${text}`);
    const protocol = pdftotext(anon.replace(/\.pdf$/, '_protokoll.pdf'));
    assert.match(protocol, /Anonymisierung — Schwarz/);
  });
} catch (e) {
  console.error(e);
  process.exitCode = 1;
} finally {
  await closeSuite({ context, bridge, work, runtime });
}
