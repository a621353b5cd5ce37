// A tool call whose arguments the model nested 5,000 levels deep: the live thread draws
// it, the conversation is saved, and after a reload it draws again with saving still on
// (no read-only safe mode); the part past the page's depth limit reads "Too deeply nested".
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { waitHydrated, waitInNode } from './support/browser.mjs';
import { startTurn, waitForIdle, withTurnHost } from './support/harnessTurns.mjs';
import { workspaceState } from './support/workspace.mjs';
import { en } from './support/workspaceDialogs.mjs';

const LEVELS = 5000;
const nested = '{"layer":'.repeat(LEVELS) + '1' + '}'.repeat(LEVELS);

test('a turn with a 5,000-level tool argument shows the thread and reloads without safe mode', async () => {
  await withTurnHost({ script: [] }, async ({ host, page }) => {
    host.setScript([
      { type: 'tool.started', payload: { toolCallId: 'deep-1', toolName: 'ae_set_layer', arguments: nested } },
      { type: 'tool.completed', payload: { toolCallId: 'deep-1', toolName: 'ae_set_layer', result: { ok: true } } },
      { type: 'assistant.message', payload: { messageId: 'deep-m', text: 'The deep call is done.' } },
    ]);
    const id = await startTurn(page, 'set the layer');
    await waitForIdle(page);
    const answer = page.locator('.kiv-thread .kiv-assistant-final', { hasText: 'The deep call is done.' });
    await answer.waitFor();
    const drawn = async () => {
      assert.equal(await page.locator('.kiv-thread-error').count(), 0, 'the thread draws');
      assert.equal(await page.locator('[data-banner="read-only"]').count(), 0, 'no read-only banner');
      assert.equal((await workspaceState(page)).workspacePersistenceError, null);
      assert.ok((await page.locator('.kiv-thread [data-kiv-block="tools"], .kiv-thread .kiv-tool-group').count()) > 0, 'the tool call is shown');
    };
    await drawn();

    // Saved with the cut argument, then read back after a reload.
    const stored = () => page.evaluate((conversationId) =>
      window.__kivDev.bridge.callCommand('load_conversation', { id: conversationId, account: { kivUserId: 'user-1' } }), id);
    await waitInNode(async () => JSON.stringify((await stored())?.events ?? []).includes(en['common.tooDeeplyNested']), 'the saved, cut argument');
    await page.reload();
    await waitHydrated(page);
    await answer.waitFor();
    await drawn();

    // Saving goes on: a renamed conversation is stored.
    await page.evaluate((conversationId) => window.__kivDev.stores.workspace.getState().renameSession(conversationId, 'Deep arguments'), id);
    await waitInNode(async () => (await stored())?.meta?.title === 'Deep arguments', 'the renamed conversation saved');
  });
});
