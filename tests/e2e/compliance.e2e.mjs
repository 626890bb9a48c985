// The compliance view in a real browser against the test bridge: the activity log with
// the store's chain verdict, the network card, and the certificate checker fed with a
// certificate made from the store's own audit rows, then with one tampered copy per
// failure kind, and the comparison of files with the hashes the certificate declares.
//
// Usage: node compliance.e2e.mjs <path of tarnwerk-desktop>
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { join } from 'node:path';
import { browserSuite, callOk, closeSuite, ipc, launchBrowser, openLibrary, runStep, startBridge } from './bridge_util.mjs';

const { binary, chromium, work, runtime, env } = browserSuite('compliance.e2e.mjs', 'compliance-e2e');

const USER = 'e2e-konto';
const DOC = 'doc-akte-1';
const ORIGINAL = Buffer.from('%PDF-1.4 Originalinhalt der Akte\n', 'latin1');
const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

let bridge;
let context;
const step = (name, fn) => runStep(name, fn, 60000);

const call = (cmd, args) => callOk(bridge, cmd, args);

// The certificate a document's audit rows make: the events oldest first, each with the
// members the chain hashes, and the chain's declared anchor and head.
function certificateOf(rows, documentName) {
  const events = [...rows].reverse().map((r) => ({
    chainVersion: r.chainVersion,
    chainScope: r.chainScope,
    previousHash: r.previousHash,
    createdAt: r.createdAt,
    userId: USER,
    documentId: r.documentId,
    action: r.action,
    details: r.detail,
    ipAddress: null,
    userAgent: null,
    retentionDays: null,
    apiKeyId: null,
    apiKeyName: null,
    workspaceId: null,
    actorRole: null,
    eventHash: r.eventHash,
  }));
  return {
    schemaVersion: 1,
    type: 'tarnwerk-redaction-certificate',
    generatedAt: new Date().toISOString(),
    document: { id: DOC, name: documentName, originalSha256: sha256(ORIGINAL) },
    auditChain: {
      algorithm: 'SHA-256',
      scope: `document:${DOC}`,
      anchorHash: events[0].previousHash,
      headHash: events[events.length - 1].eventHash,
      events,
    },
  };
}

const jsonFile = (name, value) => ({ name, mimeType: 'application/json', buffer: Buffer.from(JSON.stringify(value)) });

try {
  bridge = await startBridge(binary, env);
  await call('set_current_user', { userId: USER });
  await call('create_document', {
    input: { id: DOC, originalPath: join(work, 'akte.pdf'), name: 'akte.pdf', pageCount: 1, status: 'review', folderId: null },
  });
  await call('append_audit', { documentId: DOC, action: 'open', detail: null });
  await call('append_audit', { documentId: DOC, action: 'detect', detail: '{"total":3,"ner":"gliner"}' });
  await call('append_audit', {
    documentId: DOC,
    action: 'export',
    detail: '{"redactions":2,"mode":"redact","verified":true,"note":"Müller \\"A\\" / 1€\\n"}',
  });
  await call('append_audit', { documentId: DOC, action: 'review', detail: 'Zeile 1\nZeile 2\t\u0001 ü / \\' });
  await call('append_audit', { documentId: null, action: 'update_check', detail: '{"ok":true}' });
  const rows = await call('list_audit', { documentId: DOC });
  assert.ok(rows.length >= 3, JSON.stringify(rows));
  const certificate = certificateOf(rows, 'akte.pdf');

  await step('the store hashes the fifteen certificate members as canonical JSON', async () => {
    for (const e of certificate.auditChain.events) {
      const { eventHash, ...members } = e;
      // An array of plain values serialises to its canonical form without help.
      assert.equal(sha256(Buffer.from(JSON.stringify(Object.values(members)), 'utf8')), eventHash);
    }
    const head = await call('verify_audit_chain', { documentId: DOC });
    assert.equal(head.valid, true);
    assert.equal(head.headHash, certificate.auditChain.headHash);
  });

  context = await launchBrowser(chromium, work, { width: 1400, height: 1000 });
  const page = context.pages()[0] ?? (await context.newPage());
  await openLibrary(page, bridge);

  await step('the activity log lists the events with the chain verdict; the network card its update check', async () => {
    await page.goto(`${bridge.url}#/compliance`);
    await page.getByTestId('compliance-view').waitFor();
    const all = await call('list_audit', { documentId: null });
    const verdict = page.getByTestId('activity-verdict');
    await verdict.waitFor();
    assert.equal(await verdict.textContent(), `SHA-256-Kette gültig · ${all.length} Ereignisse`);
    const log = page.getByTestId('activity-log');
    assert.equal(await log.getByTestId('activity-row').count(), all.length);
    assert.match(await log.getByTestId('activity-row').filter({ hasText: 'Erkannt' }).textContent(), /akte\.pdf · 3 Vorschläge · GLINER/);
    await log.getByTestId('activity-row').filter({ hasText: 'Update-Prüfung' }).waitFor();
    const net = page.getByTestId('network-card');
    assert.equal(await net.getByTestId('network-row').count(), 1);
    assert.match(await net.getByTestId('network-row').textContent(), /^Update-Prüfung\d\d\.\d\d\.\d{4}, \d\d:\d\d$/);
    // A refresh keeps the list and reads the new verdict.
    await call('append_audit', { documentId: DOC, action: 'review', detail: null });
    await log.getByTestId('activity-refresh').click();
    await page.waitForFunction(
      (n) => document.querySelector('[data-testid="activity-verdict"]')?.textContent === `SHA-256-Kette gültig · ${n} Ereignisse`,
      all.length + 1,
    );
  });

  const input = page.getByTestId('cert-file-input');
  const status = page.getByTestId('cert-status');
  const statusIs = (text) =>
    page.waitForFunction((t) => document.querySelector('[data-testid="cert-status"]')?.textContent === t, text);
  const n = certificate.auditChain.events.length;

  await step('a certificate made from the store rows is accepted; files compare with its hashes', async () => {
    assert.equal(await status.textContent(), 'Kein Zertifikat ausgewählt.');
    await input.setInputFiles(jsonFile('zertifikat.json', certificate));
    await statusIs(`Kette gültig: ${n} Ereignisse lokal geprüft.`);
    const original = page.getByTestId('cert-original-input');
    const originalState = page.getByTestId('cert-original-state');
    assert.equal(await originalState.getAttribute('data-state'), 'idle');
    await original.setInputFiles({ name: 'akte.pdf', mimeType: 'application/pdf', buffer: ORIGINAL });
    await page.locator('[data-testid="cert-original-state"][data-state="match"]').waitFor();
    assert.equal(await originalState.textContent(), 'Hash stimmt überein');
    await original.setInputFiles({ name: 'andere.pdf', mimeType: 'application/pdf', buffer: Buffer.concat([ORIGINAL, Buffer.from(' ')]) });
    await page.locator('[data-testid="cert-original-state"][data-state="mismatch"]').waitFor();
    await page.getByTestId('cert-redacted-input').setInputFiles({ name: 'x.pdf', mimeType: 'application/pdf', buffer: ORIGINAL });
    await page.locator('[data-testid="cert-redacted-state"][data-state="unavailable"]').waitFor();
    assert.equal(await page.getByTestId('cert-redacted-state').textContent(), 'Kein Hash im Zertifikat');
  });

  const clone = () => structuredClone(certificate);
  const tampered = [
    ['schema', (c) => ({ ...c, type: 'tarnwerk-redaction-snapshot' }), 'Ungültiges Zertifikat: Schema nicht erkannt'],
    [
      'link',
      (c) => {
        c.auditChain.events[1].chainScope = 'document:andere';
        return c;
      },
      'Prüfung fehlgeschlagen: link.',
    ],
    [
      'hash',
      (c) => {
        c.auditChain.events[n - 1].action = 'exporT';
        return c;
      },
      'Prüfung fehlgeschlagen: hash.',
    ],
    [
      'declaration',
      (c) => {
        delete c.auditChain.anchorHash;
        return c;
      },
      'Prüfung fehlgeschlagen: declaration.',
    ],
  ];
  for (const [kind, change, want] of tampered) {
    await step(`a certificate tampered for "${kind}" is refused`, async () => {
      await input.setInputFiles(jsonFile(`${kind}.json`, change(clone())));
      await statusIs(want);
      const comparable = kind !== 'schema';
      assert.equal(await page.getByTestId('cert-original-input').isVisible(), comparable);
      if (comparable) {
        // The file states start over with each certificate and still work after a failed chain.
        assert.equal(await page.getByTestId('cert-original-state').getAttribute('data-state'), 'idle');
        await page.getByTestId('cert-original-input').setInputFiles({ name: 'akte.pdf', mimeType: 'application/pdf', buffer: ORIGINAL });
        await page.locator('[data-testid="cert-original-state"][data-state="match"]').waitFor();
      }
    });
  }

  await step('a file above 10 MB and a file that is not JSON are refused', async () => {
    await input.setInputFiles(jsonFile('gut.json', certificate));
    await statusIs(`Kette gültig: ${n} Ereignisse lokal geprüft.`);
    const big = Buffer.alloc(10 * 1024 * 1024 + 1, 0x20);
    await input.setInputFiles({ name: 'gross.json', mimeType: 'application/json', buffer: big });
    await statusIs('Zertifikat ist größer als 10 MB.');
    assert.equal(await page.getByTestId('cert-original-input').count(), 0);
    await input.setInputFiles({ name: 'kaputt.json', mimeType: 'application/json', buffer: Buffer.from('{ kein json') });
    await page.waitForFunction(() => {
      const t = document.querySelector('[data-testid="cert-status"]')?.textContent ?? '';
      return t.startsWith('Ungültiges Zertifikat: ') && t.length > 'Ungültiges Zertifikat: '.length + 3;
    });
    assert.doesNotMatch(await status.textContent(), /Unbekannter Fehler|Schema nicht erkannt/);
    assert.equal(await page.getByTestId('cert-original-input').count(), 0);
  });
} catch (e) {
  console.error(e);
  process.exitCode = 1;
} finally {
  await closeSuite({ context, bridge, work, runtime });
}
