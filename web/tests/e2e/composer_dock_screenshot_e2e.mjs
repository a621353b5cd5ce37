// The composer dock while a turn runs: a queued message above the card, and three attached
// files of which the image is still uploading (the storage route holds its pieces). The
// dock is saved as a PNG and its labels, ring and queue row are checked in the page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { waitInNode } from './support/browser.mjs';
import { screenshot, turnRoutes, withTurnHost } from './support/harnessTurns.mjs';
import { paddedPng } from './support/images.mjs';
import { emailLoginRoute, profileRoute, readyRoute, sessionFor, TEST_USER } from './support/signIn.mjs';

const PNG_SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

test('the dock shows its chips, an uploading image and a queued message', async () => {
  const files = mkdtempSync(join(tmpdir(), 'kiv-e2e-dock-'));
  try {
    const notes = join(files, 'notes.txt');
    const brief = join(files, 'brief.md');
    const shot = join(files, 'shot.png');
    writeFileSync(notes, 'Title card: white on black.\n');
    writeFileSync(brief, '# Brief\nSlow push-in on the logo.\n');
    writeFileSync(shot, paddedPng(execFileSync('convert', ['-size', '400x4', 'plasma:fractal', 'png:-']), 300 * 1024));

    await withTurnHost({ runtime: {} }, async ({ backend, host, page }) => {
      host.setScript([{ holdUntilFile: host.holdFile('release') }, { type: 'assistant.message', payload: { text: 'done' } }]);
      // Uploads under 64 KiB pass at once; the image's pieces are held long past the test.
      await backend.setScript({
        routes: [...turnRoutes(), readyRoute(), emailLoginRoute(sessionFor(TEST_USER, 'email')), profileRoute(TEST_USER)],
        attachments: { pieceBytes: 64 * 1024, pieceGapMs: 20000 },
      });
      const editor = page.locator('.kiv-composer-input');
      const send = page.locator('.kiv-composer-send');

      await editor.click();
      await page.keyboard.type('animate the title card');
      await send.click();
      await waitInNode(() => host.sidecarLines().some((line) => line.type === 'turn.send'), 'the running turn');

      await editor.click();
      await page.keyboard.type('then add a slow push-in');
      assert.equal(await send.getAttribute('aria-label'), 'Queue message');
      await send.click();
      const row = page.locator('.kiv-queue-row');
      await row.waitFor();

      const input = page.locator('[data-testid="composer-file-input"]');
      await input.setInputFiles([notes, brief]);
      await page.locator('.kiv-attachment-chip[data-status="available"]').nth(1).waitFor();
      await input.setInputFiles(shot);
      const ring = page.locator('.kiv-attachment-chip[data-status="uploading"] .kiv-upload-ring');
      await ring.waitFor();

      // Labels, ring and queue row.
      const chips = page.locator('.kiv-attachment-chip');
      assert.deepEqual(await chips.locator('.kiv-attachment-chip-name').allTextContents(), ['notes.txt', 'brief.md', 'shot.png']);
      assert.deepEqual(
        await chips.locator('.kiv-attachment-chip-remove').evaluateAll((buttons) => buttons.map((button) => [button.getAttribute('aria-label'), button.title])),
        [['Remove notes.txt', 'Remove attachment'], ['Remove brief.md', 'Remove attachment'], ['Remove shot.png', 'Remove attachment']],
      );
      assert.equal(await ring.getAttribute('role'), 'progressbar');
      assert.equal(await ring.getAttribute('aria-label'), 'Uploading…');
      const progress = Number(await ring.getAttribute('aria-valuenow'));
      // Sent bytes may all sit in the socket while the storage route still holds them.
      assert.ok(progress >= 0 && progress <= 100, `the ring shows a share (${progress})`);
      // The thumbnail shows once the image's preview has decoded.
      const thumbnail = page.locator('.kiv-attachment-chip .kiv-image-thumb img');
      await thumbnail.waitFor();
      assert.equal(await thumbnail.count(), 1, 'the image chip shows its thumbnail');
      assert.equal(await page.locator('.kiv-queue-header').innerText().then((text) => text.replace(/\s+/g, ' ').trim()), 'Queued · 1 Will send when the current task finishes');
      assert.equal(await row.locator('.kiv-queue-text').innerText(), 'then add a slow push-in');
      assert.deepEqual(await row.locator('button').evaluateAll((buttons) => buttons.map((button) => [button.textContent, button.disabled])), [
        ['Steer', false],
        ['Edit', false],
        ['Delete', false],
      ]);

      const image = await page.locator('.kiv-composer-dock').screenshot();
      assert.ok(image.subarray(0, 8).equals(PNG_SIGNATURE), 'the dock is saved as a PNG');
      await screenshot(page, 'composer-dock.png');
      // The held upload ends with the fake server, so the host can stop at once.
      await backend.stop();
    });
  } finally {
    rmSync(files, { recursive: true, force: true });
  }
});
