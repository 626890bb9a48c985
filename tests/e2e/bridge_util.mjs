// Shared helpers of the end-to-end suites: starting the program, temp folders, calls.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export function tempDir(prefix) {
  return mkdtempSync(join(tmpdir(), prefix));
}

export function cleanup(dir) {
  try {
    rmSync(dir, { recursive: true, force: true });
  } catch {
    // best effort
  }
}

// Starts `tarnwerk-desktop --test-bridge` and waits for its address line; `prefix` runs
// it through another program (`taskset -c 0,1` for a two-core machine).
export function startBridge(binary, env, { prefix = [] } = {}) {
  return new Promise((resolve, reject) => {
    const [program, ...args] = [...prefix, binary, '--test-bridge'];
    const proc = spawn(program, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    const timer = setTimeout(() => reject(new Error(`bridge did not start: ${err}`)), 20000);
    proc.stderr.on('data', (d) => (err += d));
    proc.stdout.on('data', (d) => {
      out += d;
      const m = /TW_TEST_BRIDGE (http:\/\/[^/]+)\/\?token=([0-9a-f]+)/.exec(out);
      if (m) {
        clearTimeout(timer);
        resolve({ proc, base: m[1], token: m[2], url: `${m[1]}/?token=${m[2]}` });
      }
    });
    proc.on('exit', (code) => reject(new Error(`bridge exited with ${code}: ${err}`)));
  });
}

export async function ipc(bridge, cmd, args = {}) {
  const res = await fetch(`${bridge.base}/ipc/${cmd}`, {
    method: 'POST',
    headers: { 'x-tw-token': bridge.token, 'content-type': 'application/json' },
    body: JSON.stringify(args),
  });
  const value = JSON.parse(await res.text());
  return res.ok ? { ok: value } : { error: value };
}

// A command through the bridge that must succeed; its answer.
export async function callOk(bridge, cmd, args = {}) {
  const r = await ipc(bridge, cmd, args);
  assert.ok(!('error' in r), `${cmd}: ${JSON.stringify(r.error)}`);
  return r.ok;
}

// The text of a PDF as poppler's pdftotext reads it: the independent check of an output.
export function pdftotext(path) {
  const r = spawnSync('pdftotext', ['-enc', 'UTF-8', path, '-'], { encoding: 'utf8' });
  assert.equal(r.status, 0, `pdftotext ${path}: ${r.stderr}`);
  return r.stdout;
}

export async function post(bridge, path, body) {
  const res = await fetch(`${bridge.base}${path}`, {
    method: 'POST',
    headers: { 'x-tw-token': bridge.token, 'content-type': 'application/json' },
    body: JSON.stringify(body),
  });
  if (!res.ok) throw new Error(`${path}: ${res.status} ${await res.text()}`);
}

// Reloads the page and waits until its new event stream is open: the bridge sends a stream
// only what happens after it opened, so an event posted earlier would be lost.
export async function reloadWithEvents(page, bridge) {
  const opened = async () =>
    (await (await fetch(`${bridge.base}/test/streams`, { headers: { 'x-tw-token': bridge.token } })).json()).opened;
  const before = await opened();
  await page.reload();
  const until = Date.now() + 15000;
  while ((await opened()) <= before) {
    if (Date.now() > until) throw new Error('the page opened no new event stream after the reload');
    await new Promise((r) => setTimeout(r, 50));
  }
}

// Runs a program to its end; answers its exit code and how long it took.
export function runToEnd(binary, args, env, timeoutMs = 10000) {
  return new Promise((resolve) => {
    const started = Date.now();
    const proc = spawn(binary, args, { env, stdio: 'ignore' });
    const timer = setTimeout(() => proc.kill('SIGKILL'), timeoutMs);
    proc.on('exit', (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal, ms: Date.now() - started });
    });
  });
}

export function withTimeout(promise, ms, what) {
  let timer;
  return Promise.race([
    promise,
    new Promise((_, reject) => (timer = setTimeout(() => reject(new Error(`timed out: ${what}`)), ms))),
  ]).finally(() => clearTimeout(timer));
}

// The folders and environment of one suite: its own data and runtime folders, and no
// display, so the bridge never opens a window.
export function suiteEnv(name) {
  const work = tempDir(`tw-${name}-`);
  const runtime = tempDir(`tw-${name}-rt-`);
  // The model server is a closed loopback port: no suite ever reaches a real one.
  const env = {
    ...process.env,
    VX_DATA_DIR: join(work, 'data'),
    XDG_RUNTIME_DIR: runtime,
    VX_LOG: 'warn',
    VX_MODELS_BASE: 'http://127.0.0.1:1',
  };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  return { work, runtime, env };
}

// A one-page PDF with Helvetica lines; `rotate` and `crop` set /Rotate and /CropBox.
// The frame every browser suite shares: the program named on the command line, the
// suite's private folders (see suiteEnv) and Debian's Chromium through playwright-core.
export function browserSuite(file, envName) {
  const binary = process.argv[2];
  assert.ok(binary, `usage: ${file} <tarnwerk-desktop>`);
  const require = createRequire(new URL('../../ui/package.json', import.meta.url));
  const { chromium } = require('playwright-core');
  return { binary, chromium, ...suiteEnv(envName) };
}

// The suite's bridge and one browser page on it (kept on `suite` for closeSuite); `errors`
// collects the page's uncaught errors.
export async function startSuitePage(suite, viewport, bridgeOptions) {
  suite.bridge = await startBridge(suite.binary, suite.env, bridgeOptions);
  suite.context = await launchBrowser(suite.chromium, suite.work, viewport);
  const page = suite.context.pages()[0] ?? (await suite.context.newPage());
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  return { page, errors, bridge: suite.bridge };
}

// Why an element is not whole in sight, evaluated in the page (empty when it is): outside
// the window, cut by an ancestor that clips, or under another element at one of its four
// inner corners (the sidebar, a layer).
export function notWholeInSight(el) {
  const r = el.getBoundingClientRect();
  const why = [];
  if (r.width === 0 || r.height === 0) why.push('no size');
  if (r.left < 0 || r.top < 0 || r.right > innerWidth || r.bottom > innerHeight) why.push(`outside the window ${JSON.stringify(r)}`);
  for (let a = el.parentElement; a; a = a.parentElement) {
    const s = getComputedStyle(a);
    if (s.overflowX === 'visible' && s.overflowY === 'visible') continue;
    const c = a.getBoundingClientRect();
    if (r.left < c.left - 0.5 || r.right > c.right + 0.5 || r.top < c.top - 0.5 || r.bottom > c.bottom + 0.5)
      why.push(`cut by ${a.className || a.tagName}`);
  }
  for (const [x, y] of [
    [r.left + 2, r.top + 2],
    [r.right - 2, r.top + 2],
    [r.left + 2, r.bottom - 2],
    [r.right - 2, r.bottom - 2],
  ]) {
    const hit = document.elementFromPoint(x, y);
    if (!hit || !(hit === el || el.contains(hit))) why.push(`covered at ${Math.round(x)},${Math.round(y)} by ${hit?.className || hit?.tagName}`);
  }
  return why;
}

// The teardown of a browser suite, run whatever happened: the browser closed, the bridge
// stopped and the suite's folders removed.
export async function closeSuite({ context, bridge, work, runtime, signal = 'SIGTERM' }) {
  await context?.close().catch(() => {});
  bridge?.proc.kill(signal);
  cleanup(work);
  cleanup(runtime);
}

export function makePdf(lines, { rotate = 0, crop = null } = {}) {
  const esc = (s) => s.replace(/[\\()]/g, (c) => `\\${c}`);
  const content = lines.map(([x, y, size, text]) => `BT /F1 ${size} Tf ${x} ${y} Td (${esc(text)}) Tj ET`).join('\n');
  const objs = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842]${crop ? ` /CropBox [${crop.join(' ')}]` : ''}${
      rotate ? ` /Rotate ${rotate}` : ''
    } /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>`,
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>',
    `<< /Length ${Buffer.byteLength(content, 'latin1')} >>\nstream\n${content}\nendstream`,
  ];
  return pdfFile(objs);
}

// Debian's Chromium, headless and without background traffic: the machine's network is
// closed, and every refused connection would slow the suite down.
export function launchBrowser(chromium, work, viewport) {
  return chromium.launchPersistentContext(join(work, 'profile'), {
    executablePath: '/usr/bin/chromium',
    headless: true,
    viewport,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

// Runs detection in the open review view and waits for its boxes; a detection that ran
// by itself (simple mode) makes the button ask first, which is confirmed.
export async function detectInReview(page) {
  await page.waitForFunction(() => !document.querySelector('[data-testid="run-detect"]')?.hasAttribute('disabled'));
  await page.getByTestId('run-detect').click();
  const again = page.getByTestId('rescan-confirm');
  await Promise.race([again.waitFor(), page.getByTestId('review-box').first().waitFor()]);
  if (await again.count()) await again.getByTestId('confirm-ok').click();
  await page.getByTestId('review-box').first().waitFor();
  await page.waitForFunction(() => !document.querySelector('[data-testid="run-detect"]')?.hasAttribute('disabled'));
}

// Exports the open review to `outPath` (answering the save dialog), accepting what is still
// open when the export asks; answers the export's result card.
export async function exportAcceptingAll(page, bridge, outPath) {
  await post(bridge, '/test/dialogs', [outPath]);
  await page.keyboard.press('Control+e');
  const pending = page.getByTestId('export-pending');
  const result = page.getByTestId('export-result');
  await Promise.race([pending.waitFor(), result.waitFor()]);
  if (await pending.count()) await page.getByTestId('export-pending-confirm').click();
  await result.waitFor();
  return result;
}

// One named step of a suite, bounded in time, reported with its duration.
export async function runStep(name, fn, timeoutMs) {
  const t0 = Date.now();
  await withTimeout(fn(), timeoutMs, name);
  console.log(`ok   ${name} (${Date.now() - t0} ms)`);
}

// The settings that mark the first-run set-up as done: a suite that starts in the
// library writes them before it opens the page, so the set-up screen stays away.
export const FIRST_RUN_DONE = { model_setup_seen: 'true', onboarding_version: '3', onboarding_status: 'skipped' };

export async function seedFirstRun(bridge, values = FIRST_RUN_DONE) {
  for (const [key, value] of Object.entries(values)) {
    const r = await ipc(bridge, 'set_setting', { key, value });
    if (!('ok' in r)) throw new Error(`set_setting ${key}: ${JSON.stringify(r.error)}`);
  }
}

// The page again once the first-run screen showed (a fresh account after a reset).
export async function passFirstRun(page, bridge, ready) {
  const first = page.getByTestId('first-run');
  await Promise.race([first.waitFor(), ready.waitFor()]);
  if (await first.isVisible()) {
    await seedFirstRun(bridge);
    await page.reload();
  }
  await ready.waitFor();
}

// The library of a fresh data folder, with the set-up marked as done.
export async function openLibrary(page, bridge) {
  await seedFirstRun(bridge);
  await page.goto(`${bridge.url}#/`);
  await libraryReady(page);
}

// The library is shown and takes the window's drop reports: a drop posted before its
// listener is registered would be lost.
export async function libraryReady(page) {
  await page.locator('[data-testid="library-view"][data-drop-ready="true"]').waitFor();
}

// Escape closes a dialog through the key listener it registers when it takes the focus;
// pressing before that would race the dialog's own start.
export async function escapeFrom(page, testId) {
  await page.waitForFunction((id) => document.activeElement?.closest(`[data-testid="${id}"]`) != null, testId);
  await page.keyboard.press('Escape');
  await page.getByTestId(testId).waitFor({ state: 'detached' });
}

// A complete PDF file of the given object bodies, numbered from 1; object 1 is the catalog.
export function pdfFile(objs) {
  let out = '%PDF-1.4\n';
  const offsets = [];
  objs.forEach((o, i) => {
    offsets.push(Buffer.byteLength(out, 'latin1'));
    out += `${i + 1} 0 obj\n${o}\nendobj\n`;
  });
  const xref = Buffer.byteLength(out, 'latin1');
  out += `xref\n0 ${objs.length + 1}\n0000000000 65535 f \n`;
  for (const off of offsets) out += `${String(off).padStart(10, '0')} 00000 n \n`;
  out += `trailer\n<< /Size ${objs.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(out, 'latin1');
}

// Pages drawn: the indicator knows the page count and the canvas holds an image.
export async function pageDrawn(page, pages) {
  await page.waitForFunction(
    (n) => document.querySelector('[data-testid="page-indicator"]')?.textContent?.trim().endsWith(`/ ${n}`),
    pages,
  );
  await page.waitForFunction(() => {
    const c = document.querySelector('[data-testid="pdf-canvas"]');
    return c instanceof HTMLCanvasElement && c.width > 0;
  });
}

// Opens a file through the library's open dialog and waits until the review view has
// restored its state.
export async function openFileInReview(page, bridge, path) {
  await post(bridge, '/test/dialogs', [path]);
  await page.getByTestId('library-open').click();
  await page.getByTestId('review-view').and(page.locator('[data-restored="true"]')).waitFor();
}
