// Self-update end to end: an update waits while the Quick window runs a task (the main
// window holds its conversation read-only), and a release signed with another key is refused.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { waitInPage, waitSettled } from './support/browser.mjs';
import { screenshot } from './support/harnessTurns.mjs';
import { openQuickWindow, submitQuickTask } from './support/quickWindow.mjs';
import { withUpdateHost } from './support/releases.mjs';

test('an update waits for the Quick window\'s task and refuses another key\'s signature', async () => {
  await withUpdateHost('other', async ({ context, host, backend, main, button, downloads }) => {
    const quick = await openQuickWindow(context, host, backend);
    await submitQuickTask(quick, 'Hold on');
    await waitInPage(main.page, () => window.__kivDev.stores.workspace.getState().readOnlySessionIds.length === 1, undefined, 'the Quick conversation held read-only');
    assert.equal(await main.page.evaluate(() => window.__kivDev.stores.workspace.getState().isRunning), false);

    await button.click();
    await main.page.getByRole('button', { name: 'Waiting for Agent' }).waitFor();
    // Everything the click set off has run: the installation was not among it.
    await waitSettled(main.page);
    assert.equal(await downloads(), 0);

    host.release('release');
    await waitInPage(main.page, () => window.__updates.at(-1)?.status === 'error', undefined, 'the refused installation', 60000);
    const last = await main.page.evaluate(() => window.__updates.at(-1));
    assert.equal(last.message, 'Update signature is invalid. Installation was stopped.');
    assert.equal(await downloads(), 1);
    assert.equal(existsSync(join(host.programDir, 'resources/release-marker.txt')), false);
    await screenshot(main.page, 'update-signature-refused.png');
  });
});
