// Frames in the composer against the real core, the fake Kiv Runtime with comp 7 "Main" at
// 24 fps and an After Effects process: the capture button renders the current frame
// through `view_frames`, stores the image whole and puts a frame chip with its thumbnail in
// the draft. In another conversation the frame, now a recent reference, comes back from the
// "@" panel as a new attachment, and removing it from its chip takes the reference out.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { waitForCount, waitInPage } from './support/browser.mjs';
import { screenshot } from './support/harnessTurns.mjs';
import { composerState, waitConnected } from './support/composerFixtures.mjs';
import { withConnectedPage } from './support/connectedAfterEffects.mjs';

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');
const DISPLAY_TEXT = '@[Comp](Main)/[Frame](Main_0036.png@1.5s)';

const attachmentsOf = (page) => page.evaluate(() => JSON.parse(JSON.stringify(window.__kivDev.stores.workspace.getState().attachments)));

test('a captured frame becomes an attachment and a frame chip; the "@" panel brings it into another conversation', async () => {
  await withConnectedPage(async ({ page, invokes, afterEffects }) => {
    await waitConnected(page);

    // Capture: Main at 1.5 s is rendered, imported whole and mentioned in the draft.
    await page.getByRole('button', { name: 'Reference current frame' }).click();
    const frameChip = page.locator('.kiv-composer-input .kiv-composer-frame');
    await frameChip.locator('.kiv-image-thumb img').waitFor({ timeout: 30000 });
    const renders = invokes.filter((call) => call.cmd === 'execute_mcp_agent_tool' && call.args.request.toolName === 'view_frames');
    assert.deepEqual(renders.map((call) => [call.args.request.arguments, call.args.request.timeoutSeconds]), [[{ frames: [{ comp: { id: 7 }, time: 1.5 }] }, 60]]);
    const [captured] = await attachmentsOf(page);
    assert.deepEqual(captured.capture, { frame: { compId: 7, compName: 'Main', time: 1.5, frameRate: 24 } });
    assert.equal(sha256(readFileSync(captured.localPath)), sha256(readFileSync(afterEffects.framePath)));
    const state = await composerState(page);
    assert.equal(state.draft.trim(), DISPLAY_TEXT);
    assert.deepEqual(state.references.map((reference) => [reference.kind, reference.label, reference.target.image]), [['frame', 'Main · 00:00:01:12', captured.localPath]]);
    // The image shows in its chip only, not again in the attachment row.
    assert.equal(await page.locator('.kiv-attachment-row').count(), 0);
    await screenshot(page, 'composer-frame-chip.png');

    // In a new conversation the recent frame is picked from the panel's assets: its image
    // is imported again, without another render.
    await page.locator('.kiv-sidebar-heading-row .kiv-icon-button').click();
    await waitInPage(page, () => window.__kivDev.stores.workspace.getState().attachments.length === 0, undefined, 'the new conversation');
    await page.locator('.kiv-composer-input').click();
    await page.keyboard.type('@');
    const panel = page.locator('[data-kiv-reference-panel]');
    await panel.getByRole('tab', { name: 'Assets' }).click();
    await panel.getByRole('option', { name: /Main · 00:00:01:12/ }).click();
    await waitForCount(panel, 0, 'the panel closed');
    await frameChip.locator('.kiv-image-thumb img').waitFor({ timeout: 30000 });
    const [again] = await attachmentsOf(page);
    assert.notEqual(again.localPath, captured.localPath);
    assert.equal(sha256(readFileSync(again.localPath)), sha256(readFileSync(afterEffects.framePath)));
    assert.deepEqual((await composerState(page)).references.map((reference) => [reference.kind, reference.target.image]), [['frame', again.localPath]]);
    assert.equal(invokes.filter((call) => call.cmd === 'execute_mcp_agent_tool' && call.args.request.toolName === 'view_frames').length, 1);

    // Removing the attachment from its chip takes the reference out of the draft.
    await frameChip.getByRole('button', { name: `Remove ${again.name}` }).click();
    await waitInPage(page, () => window.__kivDev.stores.workspace.getState().selectedReferences.length === 0, undefined, 'the frame reference removed');
    assert.equal((await composerState(page)).draft.trim(), '');
    assert.deepEqual(await attachmentsOf(page), []);
  }, { contextOptions: { locale: 'en-US' } });
});
