// A new user's first day at the window's default size (1200×800), in a real browser
// against the test bridge: a dropped folder of mixed files (PDF, e-mail, word-processor
// file, spreadsheet, picture) all reach review; damaged files end with their reason on
// screen and nothing says "processing" for ever; the library table fits the view and its
// delete button can be seen; every control of the review header can be clicked in German,
// English and French; the export's certificate PDF is accepted by the certificate checker,
// and a tampered copy and an unrelated file are not.
//
// With TW_REVIEW_SCREENSHOT_DIR set, the review view is saved there as review-<lang>-<mode>.png.
//
// Usage: node firstday.e2e.mjs <path of tarnwerk-desktop>
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { browserSuite, callOk, closeSuite, detectInReview, exportAcceptingAll, launchBrowser, makePdf, openLibrary, post, reloadWithEvents, runStep, startBridge, libraryReady } from './bridge_util.mjs';

const { binary, chromium, work, runtime, env } = browserSuite('firstday.e2e.mjs', 'firstday-e2e');
const IBAN = 'DE89 3704 0044 0532 0130 00';

// The mixed folder, each file from an independent writer.
const mixed = join(work, 'Akte Kaya');
mkdirSync(mixed, { recursive: true });
writeFileSync(join(mixed, 'Vertrag.pdf'), makePdf([[72, 760, 12, `Vertrag Max Mustermann IBAN ${IBAN}`]]));
const maker = `
import email.message, os, subprocess, sys, docx, xlsxwriter
out = sys.argv[1]
m = email.message.EmailMessage()
m["From"] = "kanzlei@example.org"; m["To"] = "mandant@example.org"; m["Subject"] = "Zahlung"
m.set_content("Bitte überweisen Sie an ${IBAN}.")
open(os.path.join(out, "Zahlung.eml"), "wb").write(m.as_bytes())
d = docx.Document(); d.add_paragraph("Schreiben mit IBAN ${IBAN}"); d.save(os.path.join(out, "Schreiben.docx"))
wb = xlsxwriter.Workbook(os.path.join(out, "Liste.xlsx")); ws = wb.add_worksheet()
ws.write(0, 0, "IBAN"); ws.write(0, 1, "${IBAN}"); wb.close()
subprocess.run(["convert", "-size", "900x200", "xc:white", "-fill", "black", "-pointsize", "32",
                "-annotate", "+30+100", "IBAN ${IBAN}", os.path.join(out, "Beleg.png")], check=True)
`;
const made = spawnSync('/usr/bin/python3', ['-c', maker, mixed], { encoding: 'utf8' });
assert.equal(made.status, 0, `fixture writer failed: ${made.stderr}`);
const MIXED_ROWS = ['Vertrag.pdf', 'Zahlung_eml.pdf', 'Schreiben_docx.pdf', 'Liste_xlsx.pdf', 'Beleg_png.pdf'];

// Damaged files: empty, random bytes, and a PDF cut off after its header.
const damaged = join(work, 'Defekt');
mkdirSync(damaged, { recursive: true });
writeFileSync(join(damaged, 'leer.pdf'), Buffer.alloc(0));
writeFileSync(join(damaged, 'zufall.pdf'), Buffer.from(Array.from({ length: 4096 }, (_, i) => (i * 2654435761) >>> 24)));
writeFileSync(join(damaged, 'abgeschnitten.pdf'), makePdf([[72, 760, 12, 'Abgeschnitten']]).subarray(0, 40));

let bridge;
let context;
const step = (name, fn) => runStep(name, fn, 120000);
const call = (cmd, args) => callOk(bridge, cmd, args);

try {
  bridge = await startBridge(binary, env);
  context = await launchBrowser(chromium, work, { width: 1200, height: 800 });
  const page = context.pages()[0] ?? (await context.newPage());
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await openLibrary(page, bridge);
  await call('set_setting', { key: 'auto_process_on_import', value: 'true' });
  await call('set_setting', { key: 'tour_seen', value: 'true' });
  await reloadWithEvents(page, bridge);
  await libraryReady(page);

  await step('a dropped folder of PDF, e-mail, DOCX, XLSX and PNG reaches review, every file', async () => {
    await post(bridge, '/test/drop', { paths: [mixed] });
    await page.getByText('5 Dokumente importiert').waitFor();
    await page.waitForFunction(
      (n) => {
        const rows = [...document.querySelectorAll('[data-testid="doc-row"]')];
        return rows.length === n && rows.every((r) => r.getAttribute('data-status') === 'review' || r.getAttribute('data-status') === 'failed');
      },
      MIXED_ROWS.length,
      { timeout: 90000 },
    );
    const rows = await page.getByTestId('doc-row').evaluateAll((rs) =>
      rs.map((r) => ({ name: r.querySelector('[data-testid="doc-open"]')?.textContent, status: r.getAttribute('data-status'), text: r.textContent })),
    );
    for (const name of MIXED_ROWS) {
      const row = rows.find((r) => r.name === name);
      assert.ok(row, `row ${name}: ${JSON.stringify(rows)}`);
      assert.equal(row.status, 'review', `${name}: ${row.text}`);
    }
    assert.doesNotMatch(await page.getByTestId('library-view').textContent(), /beschädigt/);
  });

  await step('the library table fits the view at 1200×800; names sit beside their thumbnails; delete is visible', async () => {
    const m = await page.evaluate(() => {
      const table = document.querySelector('[data-testid="doc-table"]');
      const main = document.querySelector('.vx-main');
      const heads = [...table.querySelectorAll('th')].filter((th) => th.getBoundingClientRect().width > 0);
      const row = document.querySelector('[data-testid="doc-row"]');
      const open = row.querySelector('[data-testid="doc-open"]').getBoundingClientRect();
      const thumb = row.querySelector('.vx-thumb').getBoundingClientRect();
      const del = row.querySelector('[data-testid="doc-delete"] svg')?.getBoundingClientRect();
      return {
        tableRight: table.getBoundingClientRect().right,
        mainRight: main.getBoundingClientRect().right,
        scrolls: main.scrollWidth > main.clientWidth,
        lastHead: heads.at(-1)?.textContent,
        nameBeside: open.left >= thumb.right - 1 && open.top < thumb.bottom,
        del: del ? [del.width, del.height] : null,
      };
    });
    assert.ok(m.tableRight <= m.mainRight + 0.5 && !m.scrolls, `table ends at ${m.tableRight}, view at ${m.mainRight}`);
    assert.equal(m.lastHead, 'Aktion');
    assert.ok(m.nameBeside, 'name beside its thumbnail');
    assert.ok(m.del && m.del[0] >= 12 && m.del[1] >= 12, `delete icon drawn: ${m.del}`);
  });

  await step('damaged files end with their reason where their row is, and nothing stays "processing"', async () => {
    await post(bridge, '/test/drop', { paths: [damaged] });
    const names = ['leer.pdf', 'zufall.pdf', 'abgeschnitten.pdf'];
    // Each file is either refused at import (named in the banner with its reason) or has a
    // row that ends failed with its reason in the row.
    const settled = () =>
      page.evaluate((ns) => {
        const banner = document.querySelector('[data-testid="library-banner"]')?.textContent ?? '';
        const rows = [...document.querySelectorAll('[data-testid="doc-row"]')];
        return ns.map((n) => {
          const re = new RegExp(`${n.replace('.', '\\.')}: \\S`);
          if (re.test(banner)) return { n, where: 'banner' };
          const row = rows.find((r) => r.querySelector('[data-testid="doc-open"]')?.textContent === n);
          const reason = row?.querySelector('[data-testid="doc-failure"]')?.textContent ?? '';
          return row?.getAttribute('data-status') === 'failed' && reason.trim() !== '' ? { n, where: 'row', reason } : null;
        });
      }, names);
    const until = Date.now() + 90000;
    let seen = await settled();
    while (seen.some((s) => s === null) && Date.now() < until) {
      await page.waitForTimeout(500);
      seen = await settled();
    }
    assert.ok(seen.every((s) => s !== null), `reasons shown: ${JSON.stringify(seen)} ${await page.getByTestId('library-view').textContent()}`);
    await page.waitForTimeout(1500);
    const text = await page.getByTestId('library-view').textContent();
    assert.doesNotMatch(text, /Wird verarbeitet …|wird verarbeitet/);
  });

  let reviewId;
  await step('every control of the review header can be clicked at 1200×800 in German, English and French', async () => {
    await page.getByTestId('folder-all').click();
    const row = page.getByTestId('doc-row').filter({ hasText: 'Vertrag.pdf' });
    await row.getByTestId('doc-open').click();
    await page.getByTestId('review-view').and(page.locator('[data-restored="true"]')).waitFor();
    reviewId = decodeURIComponent(/#\/review\/([^/?]+)/.exec(page.url())[1]);
    // The simple mode (a new user's) has the wider export controls.
    for (const [lang, mode] of [['de', 'simple'], ['en', 'simple'], ['fr', 'simple'], ['fr', 'expert']]) {
      await call('set_setting', { key: 'language', value: lang });
      await call('set_setting', { key: 'ui_mode', value: mode });
      await page.reload();
      await page.waitForFunction((l) => document.documentElement.lang === l, lang);
      await page.getByTestId('review-view').and(page.locator('[data-restored="true"]')).waitFor();
      await page.getByTestId('review-box').first().waitFor();
      const hidden = await page.evaluate(() => {
        const controls = [...document.querySelectorAll('.vx-review-head button, .vx-review-head a, .vx-review-head select')].filter(
          (e) => e.getBoundingClientRect().width > 0,
        );
        const out = [];
        for (const c of controls) {
          const r = c.getBoundingClientRect();
          const x = r.left + r.width / 2;
          const y = r.top + r.height / 2;
          const top = document.elementFromPoint(x, y);
          if (!top || !(c === top || c.contains(top))) out.push(`${c.textContent.trim() || c.getAttribute('title')} under ${top?.className}`);
        }
        return { count: controls.length, hidden: out };
      });
      assert.ok(hidden.count >= 4, `${lang} ${mode}: header controls found: ${hidden.count}`);
      assert.deepEqual(hidden.hidden, [], `${lang} ${mode}: covered header controls`);
      if (process.env.TW_REVIEW_SCREENSHOT_DIR)
        await page.screenshot({ path: join(process.env.TW_REVIEW_SCREENSHOT_DIR, `review-${lang}-${mode}.png`) });
    }
    await call('set_setting', { key: 'language', value: 'de' });
    await page.reload();
    await page.waitForFunction(() => document.documentElement.lang === 'de');
  });

  await step("the certificate checker accepts the export's own certificate and refuses a tampered one", async () => {
    await page.getByTestId('review-view').and(page.locator('[data-restored="true"]')).waitFor();
    await detectInReview(page);
    const out = join(work, 'Vertrag_geschwaerzt.pdf');
    await exportAcceptingAll(page, bridge, out);
    const certPath = join(work, 'Vertrag_geschwaerzt_bescheinigung.pdf');
    let cert;
    for (let i = 0; i < 100 && !cert; i++) {
      try {
        cert = readFileSync(certPath);
      } catch {
        await page.waitForTimeout(100);
      }
    }
    assert.ok(cert, 'certificate written');

    await page.goto(`${bridge.url}#/compliance`);
    const input = page.getByTestId('cert-file-input');
    const status = page.getByTestId('cert-status');
    const statusIs = (re) => page.waitForFunction((s) => new RegExp(s).test(document.querySelector('[data-testid="cert-status"]')?.textContent ?? ''), re.source);
    await input.setInputFiles({ name: 'Vertrag_geschwaerzt_bescheinigung.pdf', mimeType: 'application/pdf', buffer: cert });
    await statusIs(/^Bescheinigung gültig/);
    // The record's hash of the output matches the output itself.
    await page.getByTestId('cert-redacted-input').setInputFiles({ name: 'out.pdf', mimeType: 'application/pdf', buffer: readFileSync(out) });
    await page.locator('[data-testid="cert-redacted-state"][data-state="match"]').waitFor();

    // Tampered: one digit of the stored record changed, the file's length kept.
    const text = cert.toString('latin1');
    const at = text.indexOf('&quot;redactions&quot;:');
    assert.ok(at > 0, 'record embedded');
    const digitAt = at + '&quot;redactions&quot;:'.length;
    const tampered = Buffer.from(cert);
    tampered[digitAt] = tampered[digitAt] === 0x39 ? 0x38 : tampered[digitAt] + 1;
    await input.setInputFiles({ name: 'manipuliert.pdf', mimeType: 'application/pdf', buffer: tampered });
    await statusIs(/^Bescheinigung verändert/);
    assert.equal(await page.getByTestId('cert-redacted-input').count(), 1, 'the files can still be compared');

    // Another PDF and a picture: German messages, no parser text.
    await input.setInputFiles({ name: 'Vertrag.pdf', mimeType: 'application/pdf', buffer: readFileSync(join(mixed, 'Vertrag.pdf')) });
    await statusIs(/^Ungültiges Zertifikat: Diese PDF-Datei enthält keinen Nachweis-Datensatz/);
    await input.setInputFiles({ name: 'Beleg.png', mimeType: 'image/png', buffer: readFileSync(join(mixed, 'Beleg.png')) });
    await statusIs(/^Ungültiges Zertifikat: Diese Datei ist weder eine Bescheinigung/);
    assert.doesNotMatch(await status.textContent(), /Unexpected|JSON\.parse|token/);
    assert.ok(reviewId);
  });

  assert.deepEqual(errors, []);
  console.log('first day e2e: all steps passed');
} catch (e) {
  if (process.env.TW_E2E_KEEP) await context?.pages()[0]?.screenshot({ path: join(work, 'failure.png') }).catch(() => {});
  throw e;
} finally {
  if (!process.env.TW_E2E_KEEP) await closeSuite({ context, bridge, work, runtime });
  else console.log(`kept ${work}`);
}
