// The two most common inputs through the window's front end against the test bridge at
// 1200×800, patterns only: an e-mail whose accepted name stands again, unproposed, in its
// signature (and, in a second message, as a bare surname in the subject), and a printed
// and scanned letter. The e-mail's export is withheld, and the rescue boxes the places the
// re-scan named (not the accepted box with the same text) and exports usable; the scan
// exports usable in one go. Every output is read back with pdftotext.
//
// Usage: node rescue.e2e.mjs <path of tarnwerk-desktop>
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { deflateSync } from 'node:zlib';
import { browserSuite, closeSuite, detectInReview, exportAcceptingAll, ipc, makePdf, openFileInReview, openLibrary, pdfFile, pdftotext, post, runStep, startSuitePage } from './bridge_util.mjs';

const suite = browserSuite('rescue.e2e.mjs', 'rescue');
const { work } = suite;
const outDir = join(work, 'ausgabe');
mkdirSync(outDir);

// A plain-text message; the body's name is labelled, the signature's is not.
function mail(file, subject) {
  const body = [
    'Guten Tag,',
    '',
    'anbei die Unterlagen für die Steuererklärung.',
    '',
    'Name: Ayşe Özdemir',
    '',
    'Viele Grüße',
    'Ayşe Özdemir',
    '',
  ].join('\r\n');
  const head = [
    'From: Kanzlei am Ring <post@kanzlei-ring.example>',
    'To: Steuerbüro <buero@steuer.example>',
    `Subject: =?UTF-8?B?${Buffer.from(subject, 'utf8').toString('base64')}?=`,
    'Date: Fri, 14 Mar 2025 10:00:00 +0100',
    'MIME-Version: 1.0',
    'Content-Type: text/plain; charset=utf-8',
    'Content-Transfer-Encoding: 8bit',
  ].join('\r\n');
  const path = join(work, file);
  writeFileSync(path, `${head}\r\n\r\n${body}`);
  return path;
}
const signatureMail = mail('unterlagen.eml', 'Unterlagen');
const subjectMail = mail('steuer.eml', 'Unterlagen Steuererklärung Özdemir');

// The letter printed and scanned: 300 dpi grey, turned 0.8°, light noise and blur, no text
// layer. The surname stands straight before "wird".
function scannedLetter() {
  const text = join(work, 'brief-text.pdf');
  writeFileSync(
    text,
    makePdf([
      [72, 770, 12, 'Kanzlei am Ring'],
      [72, 660, 12, 'Vollmacht in der Nachlasssache'],
      [72, 620, 12, 'Sehr geehrte Damen und Herren,'],
      [72, 595, 12, 'Frau Özdemir wird gebeten, die Vollmacht bis zum 31. Mai zu unterschreiben.'],
      [72, 580, 12, 'Die Unterlagen liegen im Sekretariat bereit und können jederzeit abgeholt werden.'],
      [72, 540, 12, 'Mit freundlichen Grüßen'],
      [72, 510, 12, 'Kanzlei am Ring'],
    ]),
  );
  const run = (cmd, args) => {
    const r = spawnSync(cmd, args, { encoding: 'buffer', maxBuffer: 1 << 28 });
    assert.equal(r.status, 0, `${cmd}: ${r.stderr}`);
    return r.stdout;
  };
  run('pdftoppm', ['-r', '300', '-gray', '-singlefile', text, join(work, 'brief')]);
  const turned = ['-background', 'white', '-rotate', '0.8'];
  const [w, h] = run('convert', [join(work, 'brief.pgm'), ...turned, '-format', '%w %h', 'info:']).toString().split(' ').map(Number);
  const grey = run('convert', [join(work, 'brief.pgm'), ...turned, '-attenuate', '0.4', '+noise', 'Gaussian', '-blur', '0x0.7', '-depth', '8', 'gray:-']);
  assert.equal(grey.length, w * h);
  const packed = deflateSync(grey);
  const [pw, ph] = [(w * 72) / 300, (h * 72) / 300].map((v) => v.toFixed(4));
  const content = `q ${pw} 0 0 ${ph} 0 0 cm /Im1 Do Q`;
  const image = `<< /Type /XObject /Subtype /Image /Width ${w} /Height ${h} /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode /Length ${packed.length} >>\nstream\n`;
  const objs = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ${pw} ${ph}] /Resources << /XObject << /Im1 4 0 R >> >> /Contents 5 0 R >>`,
    `${image}${packed.toString('latin1')}\nendstream`,
    `<< /Length ${content.length} >>\nstream\n${content}\nendstream`,
  ];
  const path = join(work, 'vollmacht-scan.pdf');
  writeFileSync(path, pdfFile(objs));
  return path;
}
const scan = scannedLetter();

let bridge;
const step = (name, fn) => runStep(name, fn, 150000);

const boxes = (page) =>
  page.locator('[data-testid="review-box"]').evaluateAll((els) => els.map((e) => ({ text: e.getAttribute('data-text'), status: e.getAttribute('data-status'), top: e.getBoundingClientRect().top })));

async function importAndDetect(page, path) {
  await openLibrary(page, bridge);
  await openFileInReview(page, bridge, path);
  await detectInReview(page);
}

// The export is withheld and names what it found; the rescue adds boxes and exports again,
// usable, under `again`.
async function rescueAfterWithheld(page, first, again, residual) {
  const result = await exportAcceptingAll(page, bridge, first);
  assert.equal(await result.getAttribute('data-usable'), 'false', await result.textContent());
  assert.ok(!existsSync(first), 'the withheld output is gone');
  const recover = page.getByTestId('export-recover');
  assert.match(await recover.getAttribute('title'), residual);
  const before = await boxes(page);
  await post(bridge, '/test/dialogs', [again]);
  await recover.click();
  await page.getByText('Offene Stellen übernommen — Export läuft erneut.').waitFor();
  await page.locator('[data-testid="export-result"][data-usable="true"]').waitFor({ timeout: 120000 });
  assert.equal(await page.getByTestId('export-unplaced').count(), 0);
  return { before, after: await boxes(page) };
}

try {
  const started = await startSuitePage(suite, { width: 1200, height: 800 });
  ({ bridge } = started);
  const { page } = started;
  await ipc(bridge, 'set_setting', { key: 'tour_seen', value: 'true' });

  await step('an e-mail: the signature the re-scan names gets a box of its own, and the export is usable', async () => {
    await importAndDetect(page, signatureMail);
    const proposed = await boxes(page);
    assert.equal(proposed.filter((b) => b.text === 'Ayşe Özdemir').length, 1, `one proposal of the name: ${JSON.stringify(proposed)}`);
    const out = join(outDir, 'unterlagen_zweiter_versuch.pdf');
    const { before, after } = await rescueAfterWithheld(page, join(outDir, 'unterlagen.pdf'), out, /S\. 1 Ayşe Özdemir/);
    const named = after.filter((b) => b.text === 'Ayşe Özdemir');
    assert.equal(named.length, 2, `a new box beside the accepted one: ${JSON.stringify(after)}`);
    assert.ok(named.every((b) => b.status === 'accepted'), JSON.stringify(named));
    assert.equal(after.length, before.length + 1, `${JSON.stringify(before)} → ${JSON.stringify(after)}`);
    // The new box is the signature's, below the accepted name of the body.
    const body = before.find((b) => b.text === 'Ayşe Özdemir');
    assert.ok(named.some((b) => b.top > body.top + 20), `${JSON.stringify(body)} ${JSON.stringify(named)}`);
    const text = pdftotext(out);
    for (const gone of ['Ayşe', 'Özdemir']) assert.ok(!text.includes(gone), `"${gone}" gone: ${text}`);
    assert.ok(text.includes('Viele Grüße'), text);
  });

  await step('an e-mail with the surname alone in its subject: signature and subject are boxed, nothing else claimed', async () => {
    await importAndDetect(page, subjectMail);
    const out = join(outDir, 'steuer_zweiter_versuch.pdf');
    const { after } = await rescueAfterWithheld(page, join(outDir, 'steuer.pdf'), out, /S\. 1 Özdemir/);
    assert.ok(after.some((b) => b.text === 'Özdemir' && b.status === 'accepted'), JSON.stringify(after));
    const text = pdftotext(out);
    for (const gone of ['Ayşe', 'Özdemir']) assert.ok(!text.includes(gone), `"${gone}" gone: ${text}`);
    assert.ok(text.includes('Unterlagen Steuererklärung'), text);
  });

  await step('a residual without a place is named with its page, claims nothing and offers drawing it by hand', async () => {
    // The re-scan of a scan may read a text the input page does not hold; here the answer
    // of the redact call is given such a finding, so that the panel has no place for it.
    const letter = join(work, 'kurz.pdf');
    writeFileSync(letter, makePdf([[72, 700, 12, 'Sehr geehrte Frau Beispiel,'], [72, 680, 12, 'IBAN DE89 3704 0044 0532 0130 00']]));
    await importAndDetect(page, letter);
    await page.route('**/ipc/redact', async (route) => {
      const answer = await (await route.fetch()).json();
      const ok = answer.ok ?? answer;
      Object.assign(ok, { outputUsable: false, remainingPii: 1, residualPages: [1], residualTexts: [{ pageNumber: 1, sensitivityType: 'name', text: 'Bird' }] });
      await route.fulfill({ json: answer });
    });
    const result = await exportAcceptingAll(page, bridge, join(outDir, 'kurz.pdf'));
    assert.equal(await result.getAttribute('data-usable'), 'false');
    await page.unroute('**/ipc/redact');
    // Each read takes the dialog requests made since the last one.
    const asked = async () => (await (await fetch(`${bridge.base}/test/dialog-requests`, { headers: { 'x-tw-token': bridge.token } })).json()).length;
    await asked();
    await page.getByTestId('export-recover').click();
    const note = page.getByTestId('export-unplaced');
    await note.waitFor();
    assert.equal(
      (await note.textContent()).trim(),
      'Für „Bird“ (S. 1) wurde keine offene Stelle im Dokument gefunden — bitte den Bereich selbst markieren. Bereich manuell markieren',
    );
    assert.equal(await page.getByText('Offene Stellen übernommen — Export läuft erneut.').count(), 0);
    assert.equal(await asked(), 0, 'no export ran again');
    await note.getByTestId('export-mark-by-hand').click();
    await page.locator('[data-testid="draw-toggle"][aria-pressed="true"]').waitFor();
  });

  await step('a scanned letter exports usable in one go, without its values', async () => {
    await importAndDetect(page, scan);
    const proposed = await boxes(page);
    assert.ok(proposed.some((b) => (b.text ?? '').includes('Özdemir')), JSON.stringify(proposed));
    const out = join(outDir, 'vollmacht_geschwaerzt.pdf');
    const result = await exportAcceptingAll(page, bridge, out);
    const recover = page.getByTestId('export-recover');
    const residuals = (await recover.count()) ? await recover.getAttribute('title') : '';
    assert.equal(await result.getAttribute('data-usable'), 'true', `${await result.textContent()} ${residuals}`);
    assert.ok(existsSync(out));
    spawnSync('pdftoppm', ['-r', '300', '-gray', '-png', '-singlefile', out, out.replace(/\.pdf$/, '')]);
    const read = spawnSync('tesseract', [out.replace(/\.pdf$/, '.png'), '-', '-l', 'deu'], { encoding: 'utf8', env: { ...process.env, OMP_THREAD_LIMIT: '1' } }).stdout;
    assert.ok(!read.includes('Özdemir'), read);
    assert.ok(read.includes('Mit freundlichen'), read);
  });
} catch (e) {
  console.error(e);
  process.exitCode = 1;
  if (process.env.TW_E2E_KEEP) await suite.context?.pages()[0]?.screenshot({ path: join(work, 'failure.png') }).catch(() => {});
} finally {
  if (process.env.TW_E2E_KEEP) {
    console.log(`kept ${work}`);
    await suite.context?.close().catch(() => {});
    bridge?.proc.kill('SIGTERM');
  } else await closeSuite(suite);
}
