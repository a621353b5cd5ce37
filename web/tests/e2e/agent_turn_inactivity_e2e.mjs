// The inactivity limit of a turn, on the page's fake clock: a silent harness fails the turn
// at 90 seconds, the conversation shows the failure and the sidecar is told to cancel. The
// limits themselves (150 seconds after a successful tool, a running tool waits) are the
// turn controller's, tested beside it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { waitInNode } from './support/browser.mjs';
import { conversationEvents, screenshot, startTurn, waitForIdle, withTurnHost } from './support/harnessTurns.mjs';

test('a silent harness fails the turn at 90 seconds, not before, and cancels it', async () => {
  await withTurnHost(
    { script: [] },
    async ({ host, page, invokes }) => {
      host.setScript([{ holdUntilFile: host.holdFile('never') }]);
      await startTurn(page, 'quiet job');
      await waitInNode(() => invokes.some((call) => call.cmd === 'harness_send_turn'), 'the send');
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
      await waitInNode(() => host.sidecarLines().some((line) => line.type === 'turn.cancel'), 'turn.cancel in the sidecar');
      await screenshot(page, 'agent-turn-inactivity.png');
    },
    { clock: true },
  );
});
