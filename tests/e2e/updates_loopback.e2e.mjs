// The updates card against a real update server on this machine: an HTTPS server on the
// loopback port the test program was built with, a certificate made for this run at the
// path the program trusts, and announcements signed with the test key whose public half
// the program carries. The check runs through the program's own update client; the page
// sees the announced version with its notes, and a wrongly signed announcement as the
// German error it is.
//
// Usage: node updates_loopback.e2e.mjs <tarnwerk-desktop-update-test> <endpoint> <ca path> <public key> <version>
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createHash, createPrivateKey, createPublicKey, generateKeyPairSync, sign } from 'node:crypto';
import { mkdirSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:https';
import { dirname, join } from 'node:path';
import { browserSuite, callOk, closeSuite, launchBrowser, openLibrary, runStep, startBridge } from './bridge_util.mjs';

const [endpoint, caPath, publicKey, currentVersion] = process.argv.slice(3);
assert.ok(endpoint && caPath && publicKey && currentVersion,
  'usage: updates_loopback.e2e.mjs <program> <endpoint> <ca path> <public key> <version>');
const { binary, chromium, work, runtime, env } = browserSuite('updates_loopback.e2e.mjs', 'updates-e2e');
const step = (name, fn) => runStep(name, fn, 90000);

// The test key: its seed is no secret, it signs nothing but these announcements.
const PKCS8_ED25519 = Buffer.from('302e020100300506032b657004220420', 'hex');
const seed = createHash('sha256').update('tarnwerk update loopback test key').digest();
const testKey = createPrivateKey({ key: Buffer.concat([PKCS8_ED25519, seed]), format: 'der', type: 'pkcs8' });
const ownPublic = createPublicKey(testKey).export({ format: 'der', type: 'spki' }).subarray(12).toString('base64');
assert.equal(ownPublic, publicKey, 'the suite signs with another key than the one the program was built with');
const otherKey = generateKeyPairSync('ed25519').privateKey;
const signBase64 = (key, bytes) => sign(null, Buffer.from(bytes), key).toString('base64');

function makeCertificate() {
  mkdirSync(dirname(caPath), { recursive: true });
  const keyPath = join(work, 'server-key.pem');
  const r = spawnSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-days', '1', '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1', '-keyout', keyPath, '-out', caPath],
  { encoding: 'utf8' });
  assert.equal(r.status, 0, `openssl: ${r.stderr}`);
  return { key: readFileSync(keyPath), cert: readFileSync(caPath) };
}

const url = new URL(endpoint);
const announced = `${Number(currentVersion.split('.')[0]) + 1}.0.0`;
const body = JSON.stringify({
  version: announced,
  notes: 'Schnellere Erkennung\nKleinere Fehler behoben',
  url: `${url.origin}/desktop/linux/Tarnwerk-Setup.exe`,
  signature: signBase64(testKey, 'installer'),
});
let signer = testKey;
const requests = [];

const server = createServer(makeCertificate(), (req, res) => {
  requests.push(req.url);
  if (req.url === url.pathname) {
    res.writeHead(200, { 'content-type': 'application/json' }).end(body);
  } else if (req.url === `${url.pathname}.sig`) {
    res.writeHead(200, { 'content-type': 'text/plain' }).end(signBase64(signer, body));
  } else {
    res.writeHead(404).end();
  }
});

let bridge;
let context;
try {
  await new Promise((resolve, reject) => {
    server.once('error', (e) => reject(new Error(`update server on ${url.host}: ${e.message}`)));
    server.listen(Number(url.port), url.hostname, resolve);
  });
  bridge = await startBridge(binary, env);
  // No check of its own at page start: the server sees only the checks the card asks for.
  await callOk(bridge, 'set_setting', { key: 'autoCheckUpdates', value: '0' });
  context = await launchBrowser(chromium, work, { width: 1200, height: 800 });
  const page = context.pages()[0] ?? (await context.newPage());
  await openLibrary(page, bridge);

  const checkNow = async () => {
    await page.goto(`${bridge.url}#/settings`);
    await page.locator('[role="tab"][data-tab="system"]').click();
    const card = page.getByTestId('settings-updates');
    await card.waitFor();
    requests.length = 0;
    await card.getByRole('button', { name: 'Nach Updates suchen' }).click();
  };

  await step('a signed announcement shows the new version and its notes', async () => {
    await checkNow();
    const box = page.getByTestId('updates-available');
    await box.waitFor({ timeout: 60000 });
    assert.match(await box.textContent(), new RegExp(`Update verfügbar: ${currentVersion.replaceAll('.', '\\.')} → ${announced.replaceAll('.', '\\.')}`));
    assert.match(await box.locator('.vx-updates-notes').innerText(), /Schnellere Erkennung\nKleinere Fehler behoben/);
    await box.getByRole('button', { name: 'Herunterladen & installieren' }).waitFor();
    assert.deepEqual(requests, [url.pathname, `${url.pathname}.sig`]);
    assert.match((await page.getByTestId('updates-last-checked').textContent()).trim(), /^Zuletzt geprüft: .*\d/);
  });

  await step('an announcement signed with another key is refused in German', async () => {
    signer = otherKey;
    await page.reload();
    await checkNow();
    const message = page.getByTestId('updates-message');
    await message.waitFor({ timeout: 60000 });
    assert.match((await message.textContent()).trim(), /Signatur der Ankündigung ungültig/);
    assert.equal(await page.getByTestId('updates-available').count(), 0);
    assert.deepEqual(requests, [url.pathname, `${url.pathname}.sig`]);
  });
} finally {
  await closeSuite({ context, bridge, work, runtime });
  server.close();
  rmSync(caPath, { force: true });
}
