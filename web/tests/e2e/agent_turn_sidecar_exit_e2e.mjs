// A harness sidecar that dies in a held turn, through the real core: one failure, the
// conversation warned, the agent session forgotten, and a retry works after the restart.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { waitInPage } from './support/browser.mjs';
import { conversationEvents, eventShape, screenshot, startTurn, waitForIdle, withTurnHost } from './support/harnessTurns.mjs';

test('a sidecar killed in a held turn fails the turn once and a retry completes after the restart', async () => {
  await withTurnHost({ script: [] }, async ({ host, page }) => {
    host.setScript([
      { type: 'session.updated', payload: { sdkSessionId: 'sdk-held' } },
      { type: 'assistant.delta', payload: { messageId: 'm1', delta: 'working' } },
      { holdUntilFile: host.holdFile('never') },
    ]);
    const id = await startTurn(page, 'held job');
    const row = page.locator(`li.kiv-conversation-row[data-conversation-id="${id}"]`);
    await waitInPage(page, () => window.__kivDev.stores.workspace.getState().sessions[0].events.some((event) => event.type === 'conversation.message.delta'), undefined, 'the held turn');
    // The sidebar row shows the running ring while the turn runs.
    await row.locator('.kiv-conversation-avatar[data-running="true"]').waitFor({ timeout: 30000 });
    await screenshot(page, 'agent-turn-held.png');
    const pid = host.sidecarPid();
    assert.ok(pid > 0, 'the sidecar wrote its pid');
    process.kill(-pid, 'SIGKILL');
    await waitForIdle(page);
    const events = await conversationEvents(page);
    const failures = events.filter((event) => event.type === 'task.failed');
    assert.equal(failures.length, 1);
    assert.match(failures[0].error.message, /^SDK sidecar exited/);
    const session = await page.evaluate(() => window.__kivDev.stores.workspace.getState().sessions[0]);
    assert.equal(session.status, 'warning');
    assert.equal(session.sdkSessionId, undefined);
    // ... and the red dot once it failed.
    await row.locator('.kiv-incomplete-dot').waitFor({ timeout: 30000 });
    assert.equal(await row.locator('.kiv-conversation-avatar[data-running="true"]').count(), 0);
    await screenshot(page, 'agent-turn-failed.png');

    host.setScript([{ type: 'assistant.message', payload: { text: 'after the restart' } }]);
    await page.evaluate(() => window.__kivDev.engine.recoverySend('held job'));
    await waitForIdle(page);
    const shape = eventShape(await conversationEvents(page));
    assert.deepEqual(shape.slice(-3), ['user:held job', 'assistant:after the restart', 'task.completed']);
    assert.equal(shape.filter((item) => item === 'task.failed').length, 1);
    const starts = host.sidecarLines().filter((line) => line.type === 'session.start');
    assert.equal(starts.at(-1).config.resume, undefined, 'the retry starts a new agent session');
  });
});
