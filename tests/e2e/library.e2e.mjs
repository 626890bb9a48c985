// The library at full strength in a real browser against the test bridge: the empty state,
// dropped folders and files (the bridge stands in for the window's drop), search,
// figures, case folders, bulk delete through the confirmation, the history of a document
// and the "open" event of opening it; a drop on the page never leaves the program; a batch
// processed in the background counts up in the queue panel.
//
// Usage: node library.e2e.mjs <path of tarnwerk-desktop>
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { browserSuite, closeSuite, ipc, launchBrowser, makePdf, openLibrary, post, reloadWithEvents, runStep, startBridge, libraryReady } from './bridge_util.mjs';

const { binary, chromium, work, runtime, env } = browserSuite('library.e2e.mjs', 'library-e2e');
const akte = join(work, 'Akte Berg');
mkdirSync(akte, { recursive: true });
for (const name of ['Mietvertrag.pdf', 'Arztbrief.pdf', 'Vollmacht.pdf'])
  writeFileSync(join(akte, name), makePdf([[72, 760, 12, `${name} Max Mustermann`]]));
const loose = join(work, 'Rechnung Berg.pdf');
writeFileSync(loose, makePdf([[72, 760, 12, 'Rechnung Berg']]));

let bridge;
let context;
const step = (name, fn) => runStep(name, fn, 60000);
const audit = async (documentId = null) => (await ipc(bridge, 'list_audit', { documentId })).ok ?? [];

try {
  bridge = await startBridge(binary, env);
  context = await launchBrowser(chromium, work, { width: 1400, height: 1000 });
  const page = context.pages()[0] ?? (await context.newPage());
  await openLibrary(page, bridge);
  // Batches stay in the list (no queue) and single imports do not jump to the review.
  await ipc(bridge, 'set_setting', { key: 'auto_process_on_import', value: 'false' });
  await ipc(bridge, 'set_setting', { key: 'auto_open_review', value: 'false' });
  await reloadWithEvents(page, bridge);
  await libraryReady(page);
  const rows = page.getByTestId('doc-row');

  await step('an empty library offers the open button, "Demo laden" and the guide', async () => {
    const empty = page.getByTestId('library-empty');
    await empty.waitFor();
    assert.equal(await empty.getByTestId('empty-demo').textContent(), 'Demo laden');
    await empty.getByText('PDF hierher ziehen').waitFor();
    assert.equal(await empty.getByTestId('empty-guide').textContent(), 'Neu hier? Anleitung ansehen');
    assert.equal(await page.getByTestId('library-open').getAttribute('data-tour'), 'open-button');
    // "Demo laden" starts the action tour at its demo step; ending the tour leaves the library as it was.
    await empty.getByTestId('empty-demo').click();
    const card = page.getByTestId('tour-card');
    await card.getByRole('button', { name: 'Demo laden' }).waitFor();
    await card.getByRole('button', { name: 'Tour beenden' }).click();
    await card.waitFor({ state: 'detached' });
    await empty.waitFor();
  });

  await step('a dropped folder becomes a batch named after it, a dropped file a single import', async () => {
    await post(bridge, '/test/drop', { paths: [akte] });
    await page.locator('[data-testid="folder-entry"][data-folder-name="Akte Berg"]').waitFor();
    await page.getByText('3 Dokumente importiert').waitFor();
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="doc-row"]').length === 3);
    await post(bridge, '/test/drop', { paths: [loose] });
    await page.getByTestId('folder-all').click();
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="doc-row"]').length === 4);
    const uploads = (await audit()).filter((r) => r.action === 'upload').map((r) => JSON.parse(r.detail ?? 'null'));
    assert.equal(uploads.filter((d) => d?.batch === 'Akte Berg').length, 3);
    assert.equal(uploads.filter((d) => d?.sourceFormat === 'pdf' && d.normalized === false).length, 1);
  });

  await step('search narrows the rows; the figures count all documents', async () => {
    await page.getByTestId('library-search').fill('  berg ');
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="doc-row"]').length === 1);
    assert.match(await rows.first().textContent(), /Rechnung Berg\.pdf/);
    assert.match(await page.getByTestId('library-subtitle').textContent(), /Lokale Bibliothek — 1 Dokument$/);
    await page.getByTestId('library-search').fill('nichts davon');
    await page.getByTestId('library-empty').waitFor();
    await page.getByTestId('library-search').fill('');
    const docs = (await ipc(bridge, 'list_documents', { folderId: null })).ok;
    assert.equal(await page.locator('[data-testid="stat-total"] strong').textContent(), String(docs.length));
    const pages = docs.reduce((n, d) => n + (d.pageCount ?? 0), 0);
    assert.equal(await page.locator('[data-testid="stat-pages"] strong').textContent(), String(pages));
    assert.equal(await page.locator('[data-testid="stat-open"] strong').textContent(), '0');
  });

  await step('a case folder is created, a document moved into it, renamed, and the folder deleted', async () => {
    await page.getByTestId('folder-new-input').fill('Fall Meier');
    await page.getByTestId('folder-new-input').press('Enter');
    const entry = page.locator('[data-testid="folder-entry"][data-folder-name="Fall Meier"]');
    await entry.waitFor();
    const row = rows.filter({ hasText: 'Rechnung Berg.pdf' });
    const folderId = await entry.getAttribute('data-folder-id');
    await row.getByTestId('doc-folder').selectOption(folderId);
    await entry.getByText('Fall Meier (1)').waitFor();
    await entry.getByTestId('folder-filter').click();
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="doc-row"]').length === 1);
    // Escape leaves the name; Enter stores the new one under the same id, the filter stays.
    await entry.getByTestId('folder-rename').click();
    await entry.getByTestId('folder-rename-input').fill('verworfen');
    await entry.getByTestId('folder-rename-input').press('Escape');
    await entry.getByText('Fall Meier (1)').waitFor();
    await entry.getByTestId('folder-rename').click();
    await entry.getByTestId('folder-rename-input').fill('  Fall Meier-Schulz ');
    await entry.getByTestId('folder-rename-input').press('Enter');
    const renamed = page.locator(`[data-testid="folder-entry"][data-folder-id="${folderId}"]`);
    await renamed.getByText('Fall Meier-Schulz (1)').waitFor();
    assert.equal(await renamed.getAttribute('data-folder-name'), 'Fall Meier-Schulz');
    assert.equal(await rows.count(), 1);
    const stored = (await ipc(bridge, 'list_folders', {})).ok.find((f) => f.id === folderId);
    assert.equal(stored.name, 'Fall Meier-Schulz');
    await renamed.getByTestId('folder-delete').click();
    await renamed.waitFor({ state: 'detached' });
    // The document stays, without a folder, and the filter is back on "Alle".
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="doc-row"]').length === 4);
    const doc = (await ipc(bridge, 'list_documents', { folderId: null })).ok.find((d) => d.name === 'Rechnung Berg.pdf');
    assert.equal(doc.folderId ?? null, null);
  });

  await step('opening a document writes the "open" event; its history shows it', async () => {
    const row = rows.filter({ hasText: 'Rechnung Berg.pdf' });
    const id = await row.getAttribute('data-doc-id');
    await row.getByTestId('doc-open').click();
    await page.getByTestId('review-view').waitFor();
    const actions = (await audit(id)).map((r) => r.action);
    assert.ok(actions.includes('open') && actions.includes('upload'), `events: ${actions}`);
    const doc = (await ipc(bridge, 'list_documents', { folderId: null })).ok.find((d) => d.id === id);
    assert.equal(typeof doc.lastOpenedAt, 'number');
    await openLibrary(page, bridge);
    const again = rows.filter({ hasText: 'Rechnung Berg.pdf' });
    assert.equal(await again.getByTestId('doc-event-badge').textContent(), String(actions.length));
    await again.getByTestId('doc-history-toggle').click();
    const history = page.getByTestId('doc-history');
    await history.getByText('Geöffnet').waitFor();
    await history.getByText(`Verlauf · ${actions.length} Ereignisse`).waitFor();
    await again.getByTestId('doc-history-toggle').click();
    await history.waitFor({ state: 'detached' });
  });

  await step('three selected rows are deleted in bulk after the confirmation', async () => {
    await page.locator('[data-testid="folder-entry"][data-folder-name="Akte Berg"]').getByTestId('folder-filter').click();
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="doc-row"]').length === 3);
    await page.getByTestId('select-all').check();
    await page.getByTestId('bulk-count').filter({ hasText: '3 Dokumente ausgewählt' }).waitFor();
    await page.getByTestId('bulk-delete').click();
    const dialog = page.getByTestId('confirm-dialog');
    await dialog.getByText('3 Dokumente werden dauerhaft aus der lokalen Bibliothek entfernt.').waitFor();
    await dialog.getByText('Diese Aktion kann nicht rückgängig gemacht werden.').waitFor();
    // Cancelling keeps everything.
    await dialog.getByTestId('confirm-cancel').click();
    await dialog.waitFor({ state: 'detached' });
    assert.equal(await rows.count(), 3);
    await page.getByTestId('bulk-delete').click();
    await page.getByTestId('confirm-ok').click();
    await page.getByTestId('library-empty').waitFor();
    await page.getByTestId('folder-all').click();
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="doc-row"]').length === 1);
    const deletes = (await audit()).filter((r) => r.action === 'delete').map((r) => JSON.parse(r.detail));
    assert.equal(deletes.filter((d) => d.bulk === true).length, 3);
    assert.deepEqual(deletes.map((d) => d.name).sort(), ['Arztbrief.pdf', 'Mietvertrag.pdf', 'Vollmacht.pdf']);
  });

  await step('a single row is deleted after its confirmation', async () => {
    await rows.first().hover();
    await rows.first().getByTestId('doc-delete').click();
    await page.getByTestId('confirm-dialog').getByText('Dieses Dokument – Rechnung Berg.pdf – wird dauerhaft').waitFor();
    await page.getByTestId('confirm-ok').click();
    await page.getByTestId('library-empty').waitFor();
  });

  await step('a file dropped on the page itself leaves the page where it is', async () => {
    const before = page.url();
    const prevented = await page.evaluate(() => {
      const dt = new DataTransfer();
      dt.items.add(new File(['%PDF-1.4'], 'x.pdf', { type: 'application/pdf' }));
      const over = new DragEvent('dragover', { dataTransfer: dt, cancelable: true, bubbles: true });
      const drop = new DragEvent('drop', { dataTransfer: dt, cancelable: true, bubbles: true });
      document.body.dispatchEvent(over);
      document.body.dispatchEvent(drop);
      return over.defaultPrevented && drop.defaultPrevented;
    });
    assert.ok(prevented, 'the page must take the drop itself');
    assert.equal(page.url(), before);
    await libraryReady(page);
  });
  await step('three documents processed in the background count up in the queue panel, then the count clears', async () => {
    const stapel = join(work, 'Stapel Hintergrund');
    mkdirSync(stapel, { recursive: true });
    for (const name of ['Eins.pdf', 'Zwei.pdf', 'Drei.pdf'])
      writeFileSync(join(stapel, name), makePdf([[72, 760, 12, `${name} Erika Musterfrau, IBAN DE89370400440532013000`]]));
    const vorab = join(work, 'Vorab.pdf');
    writeFileSync(vorab, makePdf([[72, 760, 12, 'Vorab Erika Musterfrau']]));
    await ipc(bridge, 'set_setting', { key: 'auto_process_on_import', value: 'true' });
    await reloadWithEvents(page, bridge);
    await libraryReady(page);
    // One processed document keeps the panel on the screen, so the batch's first count shows.
    await post(bridge, '/test/drop', { paths: [vorab] });
    await rows.filter({ hasText: 'Vorab.pdf' }).waitFor();
    const vorabId = await rows.filter({ hasText: 'Vorab.pdf' }).getAttribute('data-doc-id');
    await ipc(bridge, 'enqueue_job', { job: { id: vorabId, documentId: vorabId, source: 'manual', modus: null } });
    await page.getByTestId('queue-recent').first().waitFor({ timeout: 45000 });
    // Every text the batch counter shows, in order, and whether it left the panel again.
    await page.evaluate(() => {
      window.__batchSeen = [];
      const note = () => {
        const text = document.querySelector('[data-testid="queue-batch"]')?.textContent ?? null;
        if (window.__batchSeen.at(-1) !== text) window.__batchSeen.push(text);
      };
      new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    await post(bridge, '/test/drop', { paths: [stapel] });
    await page.getByText('3 Dokumente importiert').waitFor();
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="queue-recent"]').length === 4, null, { timeout: 45000 });
    await page.waitForFunction(() => window.__batchSeen.at(-1) === null && window.__batchSeen.includes('3 von 3'), null, { timeout: 10000 });
    const seen = (await page.evaluate(() => window.__batchSeen)).filter((t) => t !== null);
    assert.equal(seen[0], '0 von 3', JSON.stringify(seen));
    assert.equal(seen.at(-1), '3 von 3', JSON.stringify(seen));
    const counts = seen.map((t) => Number(t.split(' ')[0]));
    assert.deepEqual(counts, [...counts].sort((a, b) => a - b), 'the count only rises');
    // Each job ended and its document left "processing".
    const docs = (await ipc(bridge, 'list_documents', { folderId: null })).ok.filter((d) => ['Eins.pdf', 'Zwei.pdf', 'Drei.pdf'].includes(d.name));
    assert.equal(docs.length, 3);
    for (const d of docs) assert.notEqual(d.status, 'processing', JSON.stringify(d));
  });

  console.log('library e2e: all steps passed');
} finally {
  await closeSuite({ context, bridge, work, runtime });
}
