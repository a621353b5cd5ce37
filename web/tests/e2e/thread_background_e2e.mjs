// Background collaborators end to end: after a cancelled reply the top bar's tray names the
// tasks that remain, Stop all closes the session and the pills show they stopped.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { waitFor } from './support/browser.mjs';
import { screenshot, startTurn, withTurnHost } from './support/harnessTurns.mjs';

const collaborator = (id, name, agentType) => ({
  type: 'subagent.started',
  payload: { id, agentType, displayName: name, task: `Work of ${name}`, startedAt: '2026-03-02T09:00:00.000Z', status: 'running', background: true, model: 'kiv-lite', estimatedCostUsd: null, steps: [] },
});

test('two background collaborators after a cancelled reply: the tray, Stop all, stopped pills, the tray gone', async () => {
  await withTurnHost({ script: [] }, async ({ host, page }) => {
    host.setScript([collaborator('ag-1', 'Ava', 'kiv:reader'), collaborator('ag-2', 'Bob', 'kiv:editor'), { holdUntilFile: host.holdFile('never') }]);
    await startTurn(page, 'research and edit');
    await waitFor(async () => (await page.locator('.kiv-subagent-background').count()) === 2, 'two background pills');
    await page.evaluate(() => window.__kivDev.engine.cancelRun());
    const tray = page.locator('.kiv-tray-button');
    await tray.filter({ hasText: 'This reply has stopped; 2 background tasks remain' }).waitFor();
    await tray.click();
    assert.equal(await page.locator('.kiv-tray-row').count(), 2);
    await screenshot(page, 'thread-background-tray.png');
    await page.locator('.kiv-tray-footer button', { hasText: 'Stop all' }).click();
    await waitFor(async () => host.sidecarLines().some((line) => line.type === 'session.close'), 'the closed session');
    await waitFor(
      async () => (await page.locator('.kiv-subagent-line', { hasText: 'Stopped as requested' }).count()) === 2,
      'both pills stopped as requested',
    );
    await page.locator('.kiv-tray').waitFor({ state: 'detached' });
  });
});
