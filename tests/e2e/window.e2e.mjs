// Smoke test of the real window through WebKitWebDriver, run under xvfb-run: boot, one
// command round trip over the script message handler, the window title, the icon, a file
// dropped from another program (xdotool drives a real drag), a screenshot, and closing
// by the setting close_behavior.
//
// Usage: xvfb-run -a node window.e2e.mjs <path of tarnwerk-desktop>
// With TW_SCREENSHOT=<file> the whole virtual screen is also saved there with
// ImageMagick's `import -window root` once the library shows.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { copyFileSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { FIRST_RUN_DONE, cleanup, tempDir, withTimeout } from './bridge_util.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const binary = process.argv[2];
assert.ok(binary, 'usage: window.e2e.mjs <tarnwerk-desktop>');

const work = tempDir('tw-wd-');
const runtime = tempDir('tw-wd-rt-');

function freePort() {
  return new Promise((resolve) => {
    const s = createServer();
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

let driver;

// The program is the driver's child.
function appPid() {
  for (const tid of readdirSync(`/proc/${driver.pid}/task`)) {
    for (const pid of readFileSync(`/proc/${driver.pid}/task/${tid}/children`, 'utf8').trim().split(/\s+/)) {
      if (pid && readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('tarnwerk-desktop')) return Number(pid);
    }
  }
  return null;
}

function alive(pid) {
  try {
    return !readFileSync(`/proc/${pid}/stat`, 'utf8').split(' ')[2].startsWith('Z');
  } catch {
    return false;
  }
}
let base;
let session;

async function wd(method, path, body, timeoutMs = 30000) {
  const res = await fetch(`${base}${path}`, {
    method,
    signal: AbortSignal.timeout(timeoutMs),
    headers: { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const json = await res.json();
  if (process.env.TW_E2E_DEBUG) console.log(method, path, JSON.stringify(json).slice(0, 200));
  if (!res.ok) throw new Error(`${method} ${path}: ${JSON.stringify(json.value)}`);
  return json.value;
}

async function waitFor(css, timeoutMs = 20000) {
  const until = Date.now() + timeoutMs;
  for (;;) {
    const found = await wd('POST', `/session/${session}/elements`, { using: 'css selector', value: css });
    if (found.length > 0) return Object.values(found[0])[0];
    if (Date.now() > until) throw new Error(`no element ${css}`);
    await new Promise((r) => setTimeout(r, 200));
  }
}

// Starts the program through the driver and waits until the library shows.
async function startSession() {
  const created = await wd('POST', '/session', {
    capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: ['--automation'] } } },
  });
  session = created.sessionId;
  if (process.env.TW_E2E_DEBUG) console.log('session', session);

  assert.equal(await wd('GET', `/session/${session}/title`), 'Tarnwerk Studio');
  assert.match(await wd('GET', `/session/${session}/url`), /^tarnwerk:\/\/localhost\//);

  // Boot: the set-up is marked as done, so the library shows.
  await waitFor('[data-testid="library-view"]');
  const heading = await waitFor('[data-testid="library-view"] h1');
  assert.equal(await wd('GET', `/session/${session}/element/${heading}/text`), 'Dokumente');
}

// Posts one message to the program and waits for its answer through the page's resolver.
const ROUND_TRIP = `
  const [cmd, args, done] = arguments;
  const id = 1000000 + Math.floor(Math.random() * 1000);
  const orig = window.__tw.resolve;
  window.__tw.resolve = (i, ok, value) => {
    if (i !== id) return orig(i, ok, value);
    window.__tw.resolve = orig;
    done({ ok, value });
  };
  window.webkit.messageHandlers.tw.postMessage(JSON.stringify({ id, kind: 'invoke', cmd, args }));
`;

// The set-up is marked as done before the window starts, as the browser suites do.
function seedFirstRun() {
  const invoke = join(dirname(binary), '..', '..', 'tools', 'vx-invoke');
  const lines = Object.entries(FIRST_RUN_DONE).map(([key, value]) => JSON.stringify({ cmd: 'set_setting', args: { key, value } }));
  execFileSync(invoke, [], { input: `${lines.join('\n')}\n`, env: { ...process.env, VX_DATA_DIR: join(work, 'data') }, stdio: ['pipe', 'ignore', 'inherit'] });
}

try {
  seedFirstRun();
  const port = await freePort();
  base = `http://127.0.0.1:${port}`;
  const driverEnv = {
      ...process.env,
      VX_DATA_DIR: join(work, 'data'),
      XDG_RUNTIME_DIR: runtime,
      // Xvfb has no GPU buffers to share; the shared-memory path renders there.
      WEBKIT_DISABLE_DMABUF_RENDERER: '1',
      ...(process.env.TW_E2E_ENV ? JSON.parse(process.env.TW_E2E_ENV) : {}),
  };
  for (const k of Object.keys(driverEnv)) if (driverEnv[k] === '') delete driverEnv[k];
  driver = spawn('WebKitWebDriver', [`--port=${port}`], { env: driverEnv, stdio: 'ignore' });
  await withTimeout(
    (async () => {
      for (;;) {
        try {
          await wd('GET', '/status');
          return;
        } catch {
          await new Promise((r) => setTimeout(r, 100));
        }
      }
    })(),
    15000,
    'WebKitWebDriver start',
  );

  await withTimeout(
    (async () => {
      await startSession();

      // One command round trip through the script message handler: a known command
      // answers a value or its German error; an unknown name the shell's plain text.
      const known = await wd('POST', `/session/${session}/execute/async`, {
        script: ROUND_TRIP,
        args: ['get_setting', { key: 'language' }],
      });
      if (!known.ok) assert.ok(typeof known.value.message === 'string' && typeof known.value.code === 'string');
      const unknown = await wd('POST', `/session/${session}/execute/async`, {
        script: ROUND_TRIP,
        args: ['no_such_command', {}],
      });
      assert.deepEqual(unknown, { ok: false, value: 'command no_such_command not found' });

      // The review view of a detected letter: the page and the panel scroll on their own,
      // so the header and the footer stay in the window.
      const demo = fileURLToPath(new URL('../../resources/demo.pdf', import.meta.url));
      const docId = '11111111-2222-4333-8444-555555555555';
      const created = await wd('POST', `/session/${session}/execute/async`, {
        script: ROUND_TRIP,
        args: ['create_document', { input: { id: docId, originalPath: demo, name: 'demo.pdf', pageCount: 0, status: 'uploaded', folderId: null } }],
      });
      assert.equal(created.ok, true, JSON.stringify(created.value));
      // Opened from the library, which parses it; a route change makes the list load again.
      await wd('POST', `/session/${session}/execute/sync`, { script: `location.hash = '#/compliance'`, args: [] });
      await waitFor('[data-testid="compliance-view"]');
      await wd('POST', `/session/${session}/execute/sync`, { script: `location.hash = '#/'`, args: [] });
      // The list may draw its rows again while the click lands (a lost click on a replaced
      // row); the row is looked up and clicked again then.
      for (let attempt = 1; ; attempt++) {
        const open = await waitFor('[data-testid="doc-row"] [data-testid="doc-open"]');
        await wd('POST', `/session/${session}/element/${open}/click`, {}).catch(() => {});
        try {
          await waitFor('[data-testid="review-view"][data-restored="true"]', 10000);
          break;
        } catch (e) {
          if (attempt === 3) throw e;
        }
      }
      // Simple mode detects by itself; expert mode waits for the button.
      await new Promise((r) => setTimeout(r, 500));
      if ((await wd('POST', `/session/${session}/elements`, { using: 'css selector', value: '[data-testid="suggestion-row"]' })).length === 0) {
        const detect = await waitFor('[data-testid="run-detect"]:not([disabled])');
        await wd('POST', `/session/${session}/element/${detect}/click`, {}).catch(() => {});
      }
      await waitFor('[data-testid="suggestion-row"]', 60000);
      const layout = await wd('POST', `/session/${session}/execute/sync`, {
        script: `
          const panel = document.querySelector('[data-testid="suggestion-panel"]');
          const main = document.querySelector('.vx-main');
          const foot = document.querySelector('[data-testid="review-footer"]').getBoundingClientRect();
          return { panelScrolls: panel.scrollHeight > panel.clientHeight, mainScrolls: main.scrollHeight > main.clientHeight + 1,
                   footInWindow: foot.bottom <= window.innerHeight && foot.height > 0 };`,
        args: [],
      });
      assert.deepEqual(layout, { panelScrolls: true, mainScrolls: false, footInWindow: true });

      // The window carries the program's icon, at the sizes a desktop asks for (xprop shows
      // the first ones).
      const tree = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' });
      const ids = [...tree.matchAll(/^\s+(0x[0-9a-f]+) "[^"]*Tarnwerk Studio"/gm)].map((m) => m[1]);
      assert.ok(ids.length > 0, 'the main window is on the screen');
      const icons = ids.map((id) => execFileSync('xprop', ['-id', id, '_NET_WM_ICON'], { encoding: 'utf8' })).join('\n');
      assert.match(icons, /_NET_WM_ICON\(CARDINAL\) =\s*Icon \(16 x 16\):[\s\S]*Icon \(32 x 32\):/, 'the window has its icon');

      // The view never leaves the program: a page (or a dropped file WebKit would open)
      // asking for another place stays where it is.
      const before = await wd('GET', `/session/${session}/url`);
      await wd('POST', `/session/${session}/execute/sync`, { script: `location.href = 'file:///etc/hostname'`, args: [] });
      await new Promise((r) => setTimeout(r, 1000));
      assert.equal(await wd('GET', `/session/${session}/url`), before);
      await waitFor('[data-testid="review-view"]');

      // A file dragged in from another program (a real XDND drag from a second client,
      // driven by XTEST) is imported, and the view stays the program's.
      await wd('POST', `/session/${session}/execute/sync`, { script: `location.hash = '#/'`, args: [] });
      await waitFor('[data-testid="library-view"]');
      const dropped = join(work, 'Abgabe Müller.pdf');
      copyFileSync(demo, dropped);
      const frames = [...tree.matchAll(/^\s+0x[0-9a-f]+ "[^"]*Tarnwerk Studio".*?(\d+)x(\d+)\+(-?\d+)\+(-?\d+)/gm)].map((m) => m.slice(1).map(Number));
      assert.ok(frames.length > 0, tree);
      const [w, h, x, y] = frames.sort((a, b) => b[0] * b[1] - a[0] * a[1])[0];
      const target = [x + Math.floor(w / 2), y + Math.floor(h / 2)];
      const source = spawn('/usr/bin/python3', [join(here, 'drag_source.py'), '1150', '770', dropped], { stdio: ['ignore', 'pipe', 'inherit'] });
      try {
        let said = '';
        source.stdout.on('data', (d) => (said += d));
        const until = Date.now() + 20000;
        while (!said.includes('ready') && Date.now() < until) await new Promise((r) => setTimeout(r, 100));
        assert.ok(said.includes('ready'), 'the drag source is on the screen');
        const pointer = (...args) => execFileSync('xdotool', args.map(String));
        pointer('mousemove', 1210, 830, 'mousedown', 1);
        for (let i = 1; i <= 8; i++) {
          pointer('mousemove', Math.round(1210 + ((target[0] - 1210) * i) / 8), Math.round(830 + ((target[1] - 830) * i) / 8));
          await new Promise((r) => setTimeout(r, 100));
        }
        await new Promise((r) => setTimeout(r, 300));
        pointer('mousemove', target[0] + 1, target[1] + 1);
        await new Promise((r) => setTimeout(r, 300));
        pointer('mouseup', 1);
        let doc;
        for (const stop = Date.now() + 30000; !doc && Date.now() < stop; ) {
          await new Promise((r) => setTimeout(r, 300));
          const listed = await wd('POST', `/session/${session}/execute/async`, { script: ROUND_TRIP, args: ['list_documents', { folderId: null }] });
          doc = listed.ok ? listed.value.find((d) => d.name === 'Abgabe Müller.pdf') : undefined;
        }
        assert.ok(doc, 'the dropped file is in the library');
        assert.equal(doc.originalPath, dropped);
        assert.match(await wd('GET', `/session/${session}/url`), /^tarnwerk:\/\/localhost\//);
      } finally {
        source.kill();
      }

      // The driver's own screenshot never answers with WebKitGTK 2.50 under Xvfb (the
      // shared-memory renderer presents no frames to it, and the session is lost after),
      // so the virtual screen is captured instead.
      const png = execFileSync('import', ['-window', 'root', 'png:-']);
      assert.equal(png.subarray(1, 4).toString(), 'PNG');
      assert.ok(png.length > 10000, 'the screen shows the window');
      writeFileSync(join(work, 'window.png'), png);
      if (process.env.TW_SCREENSHOT) {
        execFileSync('import', ['-window', 'root', process.env.TW_SCREENSHOT]);
        console.log(`screen saved to ${process.env.TW_SCREENSHOT}`);
      }

      // Closing follows close_behavior: "tray" hides and keeps the program running,
      // "exit" ends it.
      const app = appPid();
      assert.ok(app, 'the driver started the program');
      const setClose = (value) =>
        wd('POST', `/session/${session}/execute/async`, { script: ROUND_TRIP, args: ['set_setting', { key: 'close_behavior', value }] });
      assert.deepEqual(await setClose('tray'), { ok: true, value: null });
      await wd('DELETE', `/session/${session}/window`).catch(() => {});
      await new Promise((r) => setTimeout(r, 1000));
      assert.ok(alive(app), '"tray" keeps the program running');
      // The driver loses the hidden window; a new session starts a new program.
      await wd('DELETE', `/session/${session}`).catch(() => {});
      await startSession();
      const second = appPid();
      assert.deepEqual(await setClose('exit'), { ok: true, value: null });
      await wd('DELETE', `/session/${session}/window`).catch(() => {});
      const until = Date.now() + 10000;
      while (alive(second) && Date.now() < until) await new Promise((r) => setTimeout(r, 100));
      assert.ok(!alive(second), '"exit" ends the program');
      session = undefined;
    })(),
    90000,
    'window session',
  );
  console.log('e2e window: boot, round trip, title and screenshot passed');
} catch (e) {
  console.error(e);
  process.exitCode = 1;
} finally {
  if (session) await wd('DELETE', `/session/${session}`).catch(() => {});
  driver?.kill('SIGKILL');
  cleanup(work);
  cleanup(runtime);
}
