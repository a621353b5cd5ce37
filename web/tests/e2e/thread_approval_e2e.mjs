// Plan approval end to end on the page's fake clock: the countdown approves the proposed
// plan, a mouse move pauses it for good, Ctrl+Enter over a composer draft does not approve.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { waitInNode } from './support/browser.mjs';
import { screenshot, startTurn, withTurnHost } from './support/harnessTurns.mjs';

const toolResults = (host) => host.sidecarLines().filter((line) => line.type === 'tool.result');

const PLAN_CALL = (requestId) => ({
  type: 'tool.invoke',
  payload: {
    requestId,
    toolUseId: requestId,
    toolName: 'update_plan',
    arguments: { title: 'Lower thirds', plan: [{ step: 'Read the comp', kind: 'read' }, { step: 'Build the titles', kind: 'edit' }] },
  },
});

// A turn on the page's route whose first call proposes a plan; answers once the card shows.
async function proposePlan(page, prompt) {
  await page.evaluate(() => window.__kivDev.stores.workspace.getState().updateSettings({ developerMode: true, toolExecution: 'webview', planAutoApproveSeconds: 3 }));
  await startTurn(page, prompt);
  await page.locator('.kiv-approval-card').waitFor();
}

test('plan approval: the countdown approves at 3 s; a mouse move pauses it; Ctrl+Enter over a draft does not approve', async () => {
  await withTurnHost({ script: [PLAN_CALL('plan-a')] }, async ({ host, page }) => {
    await proposePlan(page, 'build lower thirds');
    await page.clock.runFor(2000);
    assert.equal(toolResults(host).length, 0);
    await page.clock.runFor(1100);
    await waitInNode(async () => toolResults(host).length === 1, 'the plan result');
    const output = toolResults(host)[0].output;
    assert.equal(output.approval, 'approved', JSON.stringify(output));
    assert.deepEqual(output.plan.map((step) => step.step), ['Read the comp', 'Build the titles']);
  }, { clock: true });

  await withTurnHost({ script: [PLAN_CALL('plan-b')] }, async ({ host, page }) => {
    await proposePlan(page, 'build lower thirds again');
    await page.clock.runFor(1000);
    await page.mouse.move(40, 40);
    await page.mouse.move(60, 60);
    await page.locator('.kiv-approval-countdown', { hasText: 'Auto-approval paused' }).waitFor();
    await page.clock.runFor(10000);
    assert.equal(toolResults(host).length, 0);
    await screenshot(page, 'thread-approval.png');

    // A shortcut typed over a draft in the composer belongs to the draft.
    await page.evaluate(() => {
      window.__kivDev.stores.workspace.getState().setComposerDraft('make them blue');
      const area = document.querySelector('.kiv-composer-area') ?? document.body.appendChild(Object.assign(document.createElement('div'), { className: 'kiv-composer-area' }));
      const field = area.appendChild(document.createElement('textarea'));
      field.value = 'make them blue';
      field.focus();
    });
    await page.keyboard.press('Control+Enter');
    await page.clock.runFor(2000);
    assert.equal(toolResults(host).length, 0);
  }, { clock: true });
});
