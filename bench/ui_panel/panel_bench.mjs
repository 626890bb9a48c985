// Run: node bench/ui_panel/panel_bench.mjs build/src/desktop/tarnwerk-desktop [suggestions=5000] [rounds=3]
//
// The suggestion panel with thousands of proposals in a real browser: the time from
// opening the review until the panel shows them, and the time from "accept all of a type"
// until the lanes show the decision (and back through undo). Prints one JSON line per
// measurement and a summary; a benchmark, not a test: it asserts nothing about speed.
import { createRequire } from 'node:module';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { cleanup, ipc, launchBrowser, openLibrary, pdfFile, post, startBridge, suiteEnv } from '../../tests/e2e/bridge_util.mjs';

const require = createRequire(new URL('../../ui/package.json', import.meta.url));
const { chromium } = require('playwright-core');

const binary = process.argv[2];
const total = Number(process.argv[3] ?? 5000);
const rounds = Number(process.argv[4] ?? 3);
if (!binary) {
  console.error('usage: node bench/ui_panel/panel_bench.mjs <tarnwerk-desktop> [suggestions] [rounds]');
  process.exit(2);
}

const { work, runtime, env } = suiteEnv('panel-bench');

function onePagePdf(pages) {
  const objs = ['<< /Type /Catalog /Pages 2 0 R >>'];
  const kids = [];
  const font = 3 + pages * 2;
  const pageObjs = [];
  for (let p = 0; p < pages; p++) {
    const pageNo = 3 + p * 2;
    kids.push(`${pageNo} 0 R`);
    const content = `BT /F1 12 Tf 72 700 Td (Seite ${p + 1} Mandant Max Mustermann) Tj ET`;
    pageObjs.push(
      `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 ${font} 0 R >> >> /Contents ${pageNo + 1} 0 R >>`,
      `<< /Length ${content.length} >>\nstream\n${content}\nendstream`,
    );
  }
  objs.push(`<< /Type /Pages /Kids [${kids.join(' ')}] /Count ${pages} >>`, ...pageObjs);
  objs.push('<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>');
  return pdfFile(objs);
}

// A mix like a long file: a few types with many values, most values repeated a few times.
const TYPES = ['name', 'email', 'phone', 'address', 'iban', 'birth_date', 'customer_number', 'url'];
const WEIGHTS = [0.35, 0.2, 0.15, 0.1, 0.07, 0.06, 0.04, 0.03];
function suggestions(count, pages) {
  const out = [];
  for (let i = 0; i < count; i++) {
    let r = (i * 7919) % 1000 / 1000;
    let t = 0;
    while (t < TYPES.length - 1 && r >= WEIGHTS[t]) r -= WEIGHTS[t++];
    const type = TYPES[t];
    out.push({
      id: `b-${i}`,
      page: 1 + (i % pages),
      sensitivityType: type,
      detectedText: `${type}-wert-${i % Math.ceil(count / 3)}`,
      status: 'suggested',
      confidence: 60 + (i % 40),
      bboxX: 72 + (i % 20) * 20,
      bboxY: 80 + Math.floor(i / 20) % 30 * 24,
      bboxW: 18,
      bboxH: 12,
      source: i % 5 === 0 ? 'ner' : 'regex',
    });
  }
  return out;
}

const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return { min: s[0], median: s[Math.floor(s.length / 2)], max: s[s.length - 1] };
};

let bridge;
let context;
try {
  const pages = 50;
  const pdf = join(work, 'lang.pdf');
  writeFileSync(pdf, onePagePdf(pages));
  bridge = await startBridge(binary, env);
  // Expert mode: no automatic detection over the stored lists of this run.
  await ipc(bridge, 'set_setting', { key: 'ui_mode', value: 'expert' });
  context = await launchBrowser(chromium, work, { width: 1500, height: 1000 });
  const page = context.pages()[0] ?? (await context.newPage());
  await openLibrary(page, bridge);
  await post(bridge, '/test/dialogs', [pdf]);
  await page.getByTestId('library-open').click();
  await page.getByTestId('review-view').waitFor();
  const url = page.url();
  const docId = decodeURIComponent(/#\/review\/([^?]+)/.exec(url)[1]);
  const list = suggestions(total, pages);
  const topType = TYPES[0];
  const topCount = list.filter((s) => s.sensitivityType === topType).length;

  const render = [];
  const decide = [];
  const undo = [];
  for (let round = 0; round < rounds; round++) {
    // A fresh page each round, so the review loads the stored list again.
    await page.goto(`${bridge.url}#/`);
    await page.reload();
    await page.getByTestId('library-view').waitFor();
    const saved = await ipc(bridge, 'save_suggestions', { documentId: docId, suggestions: list });
    if ('error' in saved) throw new Error(JSON.stringify(saved.error));
    // From the click on the document to the panel listing its proposals.
    const row = page.getByTestId('doc-row').first();
    await row.waitFor();
    const t0 = Date.now();
    await row.getByTestId('doc-open').click();
    await page.locator(`[data-testid="lane"][data-lane="open"][data-count="${total}"]`).waitFor({ timeout: 120000 });
    await page.locator('[data-testid="suggestion-row"]').first().waitFor();
    render.push(Date.now() - t0);

    const rowsShown = await page.locator('[data-testid="suggestion-row"]').count();
    // Let the first page render finish, so the decision is timed on its own.
    await page.waitForFunction(() => (document.querySelector('[data-testid="pdf-canvas"]')?.width ?? 0) > 0);
    await page.waitForTimeout(500);
    // Accept the largest type, measured inside the page until the lanes are drawn.
    const decideMs = await page.evaluate(
      ([type, want]) =>
        new Promise((resolve) => {
          const t = performance.now();
          document.querySelector(`[data-testid="suggestion-group"][data-key="type:open:${type}"] [data-testid="group-accept"]`).click();
          const check = () => {
            const lane = document.querySelector('[data-testid="lane"][data-lane="accepted"]');
            if (lane?.getAttribute('data-count') === String(want)) requestAnimationFrame(() => resolve(performance.now() - t));
            else requestAnimationFrame(check);
          };
          check();
        }),
      [topType, topCount],
    );
    decide.push(decideMs);
    const undoMs = await page.evaluate(
      (want) =>
        new Promise((resolve) => {
          const t = performance.now();
          const button = [...document.querySelectorAll('[data-testid="toast"] button')].find((b) => b.textContent === 'Rückgängig');
          button.click();
          const check = () => {
            const lane = document.querySelector('[data-testid="lane"][data-lane="open"]');
            if (lane?.getAttribute('data-count') === String(want)) requestAnimationFrame(() => resolve(performance.now() - t));
            else requestAnimationFrame(check);
          };
          check();
        }),
      total,
    );
    undo.push(undoMs);
    console.log(JSON.stringify({ round, suggestions: total, rowsShown, openToPanelMs: render.at(-1), decideTypeMs: Math.round(decideMs), decided: topCount, undoMs: Math.round(undoMs) }));
  }
  console.log(
    JSON.stringify({
      summary: true,
      suggestions: total,
      openToPanelMs: stats(render),
      decideTypeMs: stats(decide.map(Math.round)),
      undoMs: stats(undo.map(Math.round)),
    }),
  );
} catch (e) {
  console.error(e);
  process.exitCode = 1;
} finally {
  await context?.close().catch(() => {});
  bridge?.proc.kill('SIGTERM');
  cleanup(work);
  cleanup(runtime);
}
