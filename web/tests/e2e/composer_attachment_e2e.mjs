// Attaching a file end to end: chosen in the composer, copied whole into the local store,
// uploaded through the presigned storage route in paced pieces while the chip's ring
// follows the core's progress reports, then sent with the turn as an image. A video over
// the store's limit is refused before any of it is read.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync, truncateSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { waitInNode, waitInPage } from './support/browser.mjs';
import { turnRoutes, waitForIdle, withTurnHost } from './support/harnessTurns.mjs';
import { paddedPng } from './support/images.mjs';
import { emailLoginRoute, profileRoute, readyRoute, sessionFor, TEST_USER } from './support/signIn.mjs';

const MIB = 1024 * 1024;
const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

// Every value the ring's aria-valuenow takes, recorded in the page as it changes.
const RECORD_RING = () => {
  window.__ringValues = [];
  window.__progressReports = [];
  window.__kivDev.bridge.listenEvent('kiv-attachment-upload-progress', (record) => window.__progressReports.push(record.payload));
  new MutationObserver(() => {
    const ring = document.querySelector('.kiv-attachment-row .kiv-upload-ring');
    if (!ring) return;
    const value = Number(ring.getAttribute('aria-valuenow'));
    if (window.__ringValues.at(-1) !== value) window.__ringValues.push(value);
  }).observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['aria-valuenow'] });
};

test('a chosen image is stored whole, uploads with visible progress and goes out with the turn', async () => {
  const files = mkdtempSync(join(tmpdir(), 'kiv-e2e-attach-'));
  try {
    // A thin strip: the turn's image copy is scaled up to a fixed longest side, which costs
    // little for a strip on a slow debug build.
    const png = join(files, 'noise.png');
    const size = Math.round(2.5 * MIB);
    writeFileSync(png, paddedPng(execFileSync('convert', ['-size', '400x4', 'plasma:fractal', 'png:-']), size));
    const video = join(files, 'clip.mp4');
    writeFileSync(video, '');
    truncateSync(video, 30 * MIB);

    await withTurnHost({ script: [{ type: 'assistant.message', payload: { text: 'seen it' } }], runtime: {} }, async ({ backend, host, page, invokes }) => {
      await backend.setScript({
        routes: [...turnRoutes(), readyRoute(), emailLoginRoute(sessionFor(TEST_USER, 'email')), profileRoute(TEST_USER)],
        attachments: { pieceBytes: MIB, pieceGapMs: 400 },
      });
      await page.evaluate(RECORD_RING);

      await page.locator('[data-testid="composer-file-input"]').setInputFiles(png);
      const chip = page.locator('.kiv-attachment-chip');
      await chip.waitFor();
      await page.locator('.kiv-attachment-chip .kiv-image-thumb img').waitFor({ timeout: 30000 });
      await page.locator('.kiv-attachment-chip[data-status="available"]').waitFor({ timeout: 30000 });

      // One import call with the whole file; the copy holds the same bytes.
      const imports = invokes.filter((call) => call.cmd === 'import_composer_attachments');
      assert.equal(imports.length, 1);
      assert.equal(imports[0].args.attachments[0].bytes.length, size);
      const stored = await page.evaluate(() => window.__kivDev.stores.workspace.getState().attachments[0]);
      assert.equal(sha256(readFileSync(stored.localPath)), sha256(readFileSync(png)));
      assert.match(stored.serverAttachmentId, /^att-/);

      // Begin, the upload read in three pieces, finish.
      const requests = (await backend.requests()).filter((request) => request.path.includes('attachments') || request.path.startsWith('/storage/'));
      assert.deepEqual(requests.map((request) => `${request.method} ${request.path.replace(/att-\d+/, 'ID')}`), [
        'POST /api/attachments/presign',
        'PUT /storage/ID',
        'POST /api/attachments/ID/complete',
      ]);
      assert.deepEqual(requests[1].pieces, [MIB, MIB, size - 2 * MIB]);

      // The ring eases forward until the first report, then shows the reported share up to 100.
      const { ring, reports } = await page.evaluate(() => ({ ring: window.__ringValues, reports: window.__progressReports }));
      assert.ok(reports.length >= 2, 'progress was reported');
      const reported = new Set(reports.map((report) => Math.round(Math.min(1, report.sentBytes / report.totalBytes) * 100)));
      // The eased stand-in may run ahead of the first report; the ring then steps back to it.
      const drop = ring.findLastIndex((value, index) => index > 0 && value < ring[index - 1]);
      const firstReported = Math.max(drop, 0);
      assert.ok(ring.slice(firstReported).every((value) => reported.has(value)), `ring ${ring} follows reports ${[...reported]}`);
      const ascending = (list) => list.every((value, index) => index === 0 || value >= list[index - 1]);
      assert.ok(ascending(ring.slice(0, firstReported)) && ring.slice(0, firstReported).every((value) => value >= 8 && value <= 90), `eased part: ${ring}`);
      assert.ok(ascending(ring.slice(firstReported)), `reported part: ${ring}`);
      assert.equal(ring.at(-1), 100);

      // Sent: the turn carries the image.
      await page.locator('.kiv-composer-input').click();
      await page.keyboard.type('match this look');
      await page.locator('.kiv-composer-send').click();
      await waitInNode(() => host.sidecarLines().some((line) => line.type === 'turn.send'), 'the sent turn');
      await waitForIdle(page);
      const turn = host.sidecarLines().find((line) => line.type === 'turn.send');
      assert.equal(turn.images.length, 1);
      assert.equal(await chip.count(), 0, 'the composer is empty after sending');
      const message = await page.evaluate(() => window.__kivDev.stores.workspace.getState().sessions[0].events.find((event) => event.role === 'user'));
      assert.deepEqual(message.attachments.map((item) => [item.name, item.uploadStatus]), [['noise.png', 'available']]);

      // A 30 MiB video is refused by its size: nothing is read, imported or uploaded.
      await page.locator('[data-testid="composer-file-input"]').setInputFiles(video);
      await waitInPage(page, () => window.__kivDev.stores.workspace.getState().sessions[0].events.at(-1)?.type === 'task.failed', undefined, 'the import failure');
      const failure = await page.evaluate(() => window.__kivDev.stores.workspace.getState().sessions[0].events.at(-1).error);
      assert.equal(failure.title, 'Attachment Import Failed');
      assert.equal(failure.message, "Attachment 'clip.mp4' is larger than 25 MB. Large media support packages need the Kiv-Server upload flow.");
      assert.equal(invokes.filter((call) => call.cmd === 'import_composer_attachments').length, 1);
      assert.equal((await backend.requests()).filter((request) => request.path === '/api/attachments/presign').length, 1);
    });
  } finally {
    rmSync(files, { recursive: true, force: true });
  }
});
