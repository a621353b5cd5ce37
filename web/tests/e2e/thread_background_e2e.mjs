// Background collaborators end to end: after a cancelled reply the top bar's tray names the
// tasks that remain, Stop all closes the session and the pills show they stopped; an open
// record follows its collaborator when it goes on in the background.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { waitForCount, waitInNode, waitInPage } from './support/browser.mjs';
import { screenshot, startTurn, turnHostForFile } from './support/harnessTurns.mjs';

// The scenarios share one host and server, each signed in as an account of its own.
const withTurnPage = turnHostForFile();

const collaborator = (id, name, agentType, type = 'subagent.started', extra = {}) => ({
  type,
  payload: { id, agentType, displayName: name, task: `Work of ${name}`, startedAt: '2026-03-02T09:00:00.000Z', status: 'running', background: true, model: 'kiv-lite', estimatedCostUsd: null, steps: [], ...extra },
});

test('two background collaborators after a cancelled reply: the tray, Stop all, stopped pills, the tray gone', async () => {
  await withTurnPage(async ({ host, page }) => {
    host.setScript([collaborator('ag-1', 'Ava', 'kiv:reader'), collaborator('ag-2', 'Bob', 'kiv:editor'), { holdUntilFile: host.holdFile('never') }]);
    await startTurn(page, 'research and edit');
    await waitForCount(page.locator('.kiv-subagent-background'), 2, 'two background pills');
    await page.evaluate(() => window.__kivDev.engine.cancelRun());
    const tray = page.locator('.kiv-tray-button');
    await tray.filter({ hasText: 'This reply has stopped; 2 background tasks remain' }).waitFor();
    await tray.click();
    assert.equal(await page.locator('.kiv-tray-row').count(), 2);
    await screenshot(page, 'thread-background-tray.png');
    await page.locator('.kiv-tray-footer button', { hasText: 'Stop all' }).click();
    await waitInNode(async () => host.sidecarLines().some((line) => line.type === 'session.close'), 'the closed session');
    await waitForCount(page.locator('.kiv-subagent-line', { hasText: 'Stopped as requested' }), 2, 'both pills stopped as requested');
    await page.locator('.kiv-tray').waitFor({ state: 'detached' });
  });
});

test('an open record follows its collaborator from the latest turn to the background list', async () => {
  await withTurnPage(async ({ host, page }) => {
    host.setScript([
      collaborator('ag-1', 'Ava', 'kiv:reader', 'subagent.started', { background: false }),
      { holdUntilFile: host.holdFile('moved') },
      collaborator('ag-1', 'Ava', 'kiv:reader', 'subagent.progress'),
      { holdUntilFile: host.holdFile('finished') },
      collaborator('ag-1', 'Ava', 'kiv:reader', 'subagent.completed', { status: 'completed', summary: 'Every layer was read.', durationMs: 4000 }),
      { holdUntilFile: host.holdFile('never') },
    ]);
    await startTurn(page, 'read the project');
    await page.getByRole('button', { name: 'Open Ava’s record', exact: true }).click();
    const record = page.locator('[data-kiv-dialog="kiv-subagent-record"]');
    const status = record.locator('.kiv-subagent-record-facts dd').nth(1);
    await status.filter({ hasText: 'Working' }).waitFor();
    assert.equal(await record.locator('.kiv-prose').count(), 0);

    // In the background list now: the pill in the thread changes, the record stays open.
    host.release('moved');
    await page.locator('.kiv-subagent-background[data-kiv-origin="ag-1"]').waitFor();
    await waitInPage(page, () => window.__kivDev.stores.workspace.getState().sessions[0].backgroundAgents.some((agent) => agent.id === 'ag-1'), undefined, 'Ava in the background list');
    assert.ok(await record.isVisible());

    // It finishes there: the open record shows its end and its report.
    host.release('finished');
    await status.filter({ hasText: 'Completed' }).waitFor();
    await record.locator('.kiv-prose', { hasText: 'Every layer was read.' }).waitFor();
    await screenshot(page, 'thread-collaborator-record.png');
  });
});
