// Letters of the kind a practice really receives, through the window's front end against
// the test bridge: names with letters outside the German alphabet, a spaced tax id
// without its label, a password-protected PDF, and a surname boxed twice in anonymise
// mode. Every export is read back with pdftotext and holds none of the values. The
// review view at the window's default size (1200×800) keeps at least half its height
// for the page; with TW_REVIEW_SCREENSHOT set, a screenshot of it is saved there.
//
// Usage: node real_letters.e2e.mjs <path of tarnwerk-desktop>
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { browserSuite, cleanup, detectInReview, exportAcceptingAll, ipc, launchBrowser, openLibrary, pageDrawn, pdfFile, pdftotext, post, runStep, runToEnd, startBridge } from './bridge_util.mjs';

const { binary, chromium, work, runtime, env } = browserSuite('real_letters.e2e.mjs', 'real-letters');

// Helvetica with the Turkish letters placed on codes WinAnsi leaves to the font: the
// text layer then carries "ş", "ğ" and "ı" as the letters themselves.
const EXTRA = { ş: 128, ğ: 129, ı: 130, Ş: 131, İ: 132, Ğ: 133 };
const encode = (s) =>
  [...s]
    .map((c) => {
      const code = EXTRA[c] ?? c.charCodeAt(0);
      assert.ok(code < 256, `no code for ${c}`);
      return String.fromCharCode(code);
    })
    .join('')
    .replace(/[\\()]/g, (c) => `\\${c}`);

// A letter of several A4 pages; each page is a list of [x, y, size, text]. Lines of 11
// points are set 16 points apart: at 14 the engine's word boxes of neighbouring lines
// overlap by more than the verification's tolerance, and every export fails (reported
// separately).
function letterPdf(pages) {
  const n = pages.length;
  const objs = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    `<< /Type /Pages /Kids [${pages.map((_, i) => `${4 + 2 * i} 0 R`).join(' ')}] /Count ${n} >>`,
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Type /Encoding /BaseEncoding /WinAnsiEncoding ' +
      '/Differences [128 /scedilla /gbreve /dotlessi /Scedilla /Idotaccent /Gbreve] >> >>',
  ];
  for (const lines of pages) {
    const content = lines.map(([x, y, size, text]) => `BT /F1 ${size} Tf ${x} ${y} Td (${encode(text)}) Tj ET`).join('\n');
    objs.push(
      `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R >> >> /Contents ${objs.length + 2} 0 R >>`,
      `<< /Length ${Buffer.byteLength(content, 'latin1')} >>\nstream\n${content}\nendstream`,
    );
  }
  return pdfFile(objs);
}

const CLIENT = 'Ayşe Özdemir';
const CLERK = 'Işıl Yılmaz';
const TAX_ID = '37 095 742 813'; // valid check digit, no label
const letter = join(work, 'schreiben.pdf');
writeFileSync(
  letter,
  letterPdf([
    [
      [72, 780, 9, 'Kanzlei am Ring · Ringstraße 4 · 50667 Köln'],
      [72, 720, 11, 'Frau'],
      [72, 704, 11, CLIENT],
      [72, 688, 11, 'Lindenallee 12'],
      [72, 672, 11, '50667 Köln'],
      [400, 620, 11, 'Köln, 14. März 2025'],
      [72, 580, 12, 'Ihre Nachricht vom 3. März 2025'],
      [72, 540, 11, `Sehr geehrte Frau ${CLIENT},`],
      [72, 520, 11, 'vielen Dank für Ihre Unterlagen. Wir haben die Angaben geprüft und melden uns'],
      [72, 504, 11, `nach Eingang der Bescheinigung. Bitte geben Sie bei Rückfragen ${TAX_ID} an.`],
    ],
    [
      [72, 780, 11, 'Seite 2'],
      [72, 740, 11, `Ihre Sachbearbeiterin ist Frau ${CLERK}.`],
      [72, 700, 11, 'Mit freundlichen Grüßen'],
      [72, 660, 11, 'Kanzlei am Ring'],
    ],
  ]),
);

const SURNAME = 'Mustermann';
const plainForPw = join(work, 'geschuetzt-klar.pdf');
writeFileSync(
  plainForPw,
  letterPdf([
    [
      [72, 760, 12, 'Vertraulich'],
      [72, 720, 11, `Sehr geehrter Herr ${SURNAME},`],
      [72, 700, 11, 'anbei die Unterlagen.'],
    ],
  ]),
);
const secured = join(work, 'geschuetzt.pdf');
const qpdf = spawnSync('qpdf', ['--encrypt', 'geheim', 'owner-pw', '256', '--', plainForPw, secured], { encoding: 'utf8' });
assert.equal(qpdf.status, 0, qpdf.stderr);
const anonLetter = join(work, 'anonym.pdf');
writeFileSync(
  anonLetter,
  letterPdf([
    [
      [72, 760, 12, 'Aktenvermerk'],
      [72, 720, 11, `Sehr geehrter Herr ${SURNAME},`],
      [72, 700, 11, 'wir bestätigen den Termin.'],
    ],
  ]),
);
const outDir = join(work, 'ausgabe');
mkdirSync(outDir);

let bridge;
let context;
const step = (name, fn) => runStep(name, fn, 120000);

async function dialogRequests() {
  return (await fetch(`${bridge.base}/test/dialog-requests`, { headers: { 'x-tw-token': bridge.token } })).json();
}

// The texts of every proposal of the document (all pages), from the store.
async function proposals(docId) {
  const stored = (await ipc(bridge, 'load_suggestions', { documentId: docId })).ok;
  return stored.map((s) => ({ type: s.sensitivityType, text: s.detectedText, status: s.status }));
}

// Ctrl+E, accepting every open suggestion at the export's question; the output must be
// usable (the residual check passed).
async function exportUsable(page, outPath) {
  const result = await exportAcceptingAll(page, bridge, outPath);
  const recover = result.getByTestId('export-recover');
  const residuals = (await recover.count()) ? await recover.getAttribute('title') : null;
  assert.equal(await result.getAttribute('data-usable'), 'true', `output usable: ${await result.textContent()} ${residuals ?? ''}`);
}

const docIdOf = (page) => decodeURIComponent(/#\/review\/([^/?]+)/.exec(page.url())[1]);

async function importThroughDialog(page, path) {
  await openLibrary(page, bridge);
  await post(bridge, '/test/dialogs', [path]);
  await page.getByTestId('library-open').click();
}

try {
  bridge = await startBridge(binary, env);
  await ipc(bridge, 'set_setting', { key: 'tour_seen', value: 'true' });
  context = await launchBrowser(chromium, work, { width: 1200, height: 800 });
  const page = context.pages()[0] ?? (await context.newPage());

  let letterId;
  await step('names with ş, ğ and ı are proposed whole; the spaced tax id as one value', async () => {
    await importThroughDialog(page, letter);
    await page.getByTestId('review-view').and(page.locator('[data-restored="true"]')).waitFor();
    letterId = docIdOf(page);
    await detectInReview(page);
    const found = await proposals(letterId);
    const texts = found.map((f) => f.text);
    for (const v of [CLIENT, CLERK]) assert.ok(texts.includes(v), `${v} proposed: ${JSON.stringify(found)}`);
    assert.ok(found.some((f) => f.type === 'tax_id' && f.text === TAX_ID), `tax id proposed: ${JSON.stringify(found)}`);
    // No proposal begins or ends inside a word or a digit run of the letter.
    const full = pdftotext(letter);
    for (const t of texts) {
      const at = full.indexOf(t);
      if (at < 0) continue;
      const before = full[at - 1] ?? ' ';
      const after = full[at + t.length] ?? ' ';
      assert.ok(!/[\p{L}\p{M}\d]/u.test(before) || !/[\p{L}\p{M}\d]/u.test(t[0]), `"${t}" starts inside a word`);
      assert.ok(!/[\p{L}\p{M}\d]/u.test(after) || !/[\p{L}\p{M}\d]/u.test(t.at(-1)), `"${t}" ends inside a word`);
    }
  });

  await step('the review view at 1200×800: header on at most two rows, half the height for the page', async () => {
    await pageDrawn(page, 2);
    const m = await page.evaluate(() => {
      const header = document.querySelector('.vx-review-head');
      const scroll = document.querySelector('.vx-page-scroll');
      // Rows: the distinct vertical places of the header's items (within 8 px).
      const items = header ? [...header.querySelectorAll(':scope > div > *')].filter((e) => e.getBoundingClientRect().height > 0) : [];
      const tops = items.map((e) => e.getBoundingClientRect().top).sort((a, b) => a - b);
      const rows = tops.filter((t, i) => i === 0 || t - tops[i - 1] > 8).length;
      return { rows, header: header?.getBoundingClientRect().height ?? 0, pageArea: scroll?.getBoundingClientRect().height ?? 0 };
    });
    console.log(`     page area ${Math.round(m.pageArea)} px of 800, header ${Math.round(m.header)} px on ${m.rows} row(s)`);
    if (process.env.TW_REVIEW_SCREENSHOT) await page.screenshot({ path: process.env.TW_REVIEW_SCREENSHOT });
    assert.ok(m.rows >= 1 && m.rows <= 2, `header rows: ${m.rows}`);
    assert.ok(m.pageArea >= 400, `page area ${m.pageArea} px`);
  });

  const out = join(outDir, 'schreiben_geschwaerzt.pdf');
  await step('the export beside the original holds none of the values and marks the document exported', async () => {
    await exportUsable(page, out);
    const asked = (await dialogRequests()).filter((d) => d.feature === 'save_dialog');
    assert.equal(asked.at(-1)?.args?.directory, work, `save dialog folder: ${JSON.stringify(asked)}`);
    const text = pdftotext(out);
    for (const v of [CLIENT, CLERK, 'Ayşe', 'Özdemir', 'şe', 'Işıl', 'Yılmaz', TAX_ID, '37 095', '095 742', '813'])
      assert.ok(!text.includes(v), `"${v}" gone: ${text}`);
    assert.ok(text.includes('Mit freundlichen Grüßen'), 'the rest of the letter stays');
    const doc = (await ipc(bridge, 'get_document', { id: letterId })).ok;
    assert.equal(doc.status, 'exported');
    assert.equal(doc.pageCount, 2);
  });

  await step('a password PDF opens with its pages, reopens from the library and after a restart', async () => {
    await importThroughDialog(page, secured);
    await page.getByTestId('password-prompt').waitFor();
    await page.getByTestId('password-field').fill('geheim');
    await page.getByTestId('password-submit').click();
    await page.getByTestId('review-view').and(page.locator('[data-restored="true"]')).waitFor();
    await pageDrawn(page, 1);
    const id = docIdOf(page);
    await detectInReview(page);
    const boxed = await proposals(id);
    assert.ok(boxed.some((b) => b.text === SURNAME), JSON.stringify(boxed));

    // Back to the library and open the row again: same session, the password is known.
    await openLibrary(page, bridge);
    await page.locator(`[data-testid="doc-row"][data-doc-id="${id}"]`).getByTestId('doc-open').click();
    await page.getByTestId('review-view').and(page.locator('[data-restored="true"]')).waitFor();
    await pageDrawn(page, 1);
    assert.equal(await page.getByTestId('pdf-failed').count(), 0);

    // A fresh front end knows no password: the page editor asks for it.
    await page.reload();
    await page.getByTestId('password-prompt').waitFor();
    await page.getByTestId('password-field').fill('geheim');
    await page.getByTestId('password-submit').click();
    await pageDrawn(page, 1);
    assert.equal(await page.getByTestId('pdf-failed').count(), 0);

    const protectedOut = join(outDir, 'geschuetzt_geschwaerzt.pdf');
    await exportUsable(page, protectedOut);
    // The folder chosen for the last export is offered again.
    const asked = (await dialogRequests()).filter((d) => d.feature === 'save_dialog');
    assert.equal(asked.at(-1)?.args?.directory, outDir, JSON.stringify(asked));
    assert.equal(asked.at(-1)?.args?.defaultPath, 'geschwaerzt_geschuetzt.pdf');
    assert.ok(!pdftotext(protectedOut).includes(SURNAME), 'surname gone');
  });

  await step('a second launch with a password PDF asks for the password', async () => {
    const copy = join(work, 'geschuetzt-2.pdf');
    writeFileSync(copy, readFileSync(secured));
    const launch = await runToEnd(binary, [copy], env);
    assert.equal(launch.code, 0);
    await page.getByTestId('password-prompt').waitFor();
    await page.getByTestId('password-field').fill('geheim');
    await page.getByTestId('password-submit').click();
    await page.waitForFunction(() => document.querySelector('[data-testid="review-title"]')?.textContent === 'geschuetzt-2.pdf');
    await pageDrawn(page, 1);
    assert.equal(await page.getByTestId('pdf-failed').count(), 0);
    assert.equal(await page.getByTestId('password-prompt').count(), 0, 'asked once');
  });

  await step('anonymised: a find-bar box over the name box gives one token, drawn once', async () => {
    await importThroughDialog(page, anonLetter);
    await page.getByTestId('review-view').and(page.locator('[data-restored="true"]')).waitFor();
    await detectInReview(page);
    const simpleChoice = page.getByRole('radio', { name: 'Anonymisieren – für KI-Tools' });
    if (await simpleChoice.count()) await simpleChoice.click();
    else await page.getByTestId('export-anonymize').check();
    await page.getByTestId('find-input').fill(`Herr ${SURNAME}`);
    await page.getByTestId('find-submit').click();
    await page.getByTestId('find-result').waitFor();
    const anonOut = join(outDir, 'anonym_out.pdf');
    await exportUsable(page, anonOut);
    const text = pdftotext(anonOut);
    assert.ok(!text.includes(SURNAME), text);
    const tokens = text.match(/\[[A-Z]+_\d+\]/g) ?? [];
    assert.deepEqual(tokens, ['[NAME_1]'], `one token for the surname: ${text}`);
    const mapping = readFileSync(anonOut.replace(/\.pdf$/, '_mapping.txt'), 'utf8');
    assert.equal((mapping.match(/\[ANGABE_/g) ?? []).length, 0, mapping);
  });
} catch (e) {
  console.error(e);
  process.exitCode = 1;
  if (process.env.TW_E2E_KEEP) await context?.pages()[0]?.screenshot({ path: join(work, 'failure.png') }).catch(() => {});
} finally {
  await context?.close().catch(() => {});
  bridge?.proc.kill('SIGTERM');
  // TW_E2E_KEEP leaves the letters and exports for a look after a failure.
  if (process.env.TW_E2E_KEEP) console.log(`kept ${work}`);
  else if (existsSync(work)) cleanup(work);
  cleanup(runtime);
}
