// The inactivity limit of a turn, on the page's fake clock: a silent harness fails the turn
// at 90 seconds and the turn is cancelled; after a successful tool the limit is 150
// seconds, and a running tool waits.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { waitFor } from './support/browser.mjs';
import { conversationEvents, screenshot, startTurn, waitForIdle, withTurnHost } from './support/harnessTurns.mjs';

test('a silent harness fails the turn at 90 seconds, not before, and cancels it', async () => {
  await withTurnHost(
    { script: [] },
    async ({ host, page, invokes }) => {
      host.setScript([{ holdUntilFile: host.holdFile('never') }]);
      await startTurn(page, 'quiet job');
      await waitFor(() => invokes.some((call) => call.cmd === 'harness_send_turn'), 'the send');
      await page.clock.fastForward(89_000);
      assert.equal(await page.evaluate(() => window.__kivDev.stores.workspace.getState().isRunning), true);
      await page.clock.fastForward(1_500);
      await waitForIdle(page);
      const failures = (await conversationEvents(page)).filter((event) => event.type === 'task.failed');
      assert.equal(failures.length, 1);
      assert.equal(
        failures[0].error.message,
        'No SDK activity for 90 seconds. Retry to resume; read the current project state before repeating edits.',
      );
      await waitFor(() => host.sidecarLines().some((line) => line.type === 'turn.cancel'), 'turn.cancel in the sidecar');
      await screenshot(page, 'agent-turn-inactivity.png');
    },
    { clock: true },
  );
});

test('after a successful tool the limit is 150 seconds and a running tool waits', async () => {
  await withTurnHost(
    { script: [] },
    async ({ host, page, invokes }) => {
      host.setScript([
        { type: 'tool.started', payload: { toolCallId: 't1', toolName: 'get_project' } },
        { type: 'tool.completed', payload: { toolCallId: 't1', output: { ok: true } } },
        { type: 'tool.started', payload: { toolCallId: 't2', toolName: 'render' } },
        { holdUntilFile: host.holdFile('tool-done') },
        { type: 'tool.completed', payload: { toolCallId: 't2', output: { ok: true } } },
        { holdUntilFile: host.holdFile('never') },
      ]);
      await startTurn(page, 'tool job');
      await waitFor(() => invokes.some((call) => call.cmd === 'harness_send_turn'), 'the send');
      await waitFor(async () => (await conversationEvents(page)).filter((event) => event.type === 'tool.started').length === 2, 'the second tool');
      await page.clock.fastForward(600_000);
      assert.equal(await page.evaluate(() => window.__kivDev.stores.workspace.getState().isRunning), true, 'a running tool waits');
      host.release('tool-done');
      await waitFor(async () => (await conversationEvents(page)).filter((event) => event.type === 'tool.completed').length === 2, 'the tool result');
      await page.clock.fastForward(149_000);
      assert.equal(await page.evaluate(() => window.__kivDev.stores.workspace.getState().isRunning), true);
      await page.clock.fastForward(1_500);
      await waitForIdle(page);
      const failure = (await conversationEvents(page)).find((event) => event.type === 'task.failed');
      assert.match(failure.error.message, /^No SDK activity for 150 seconds\./);
    },
    { clock: true },
  );
});
