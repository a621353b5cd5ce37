// Self-update end to end, from a signed release on a loopback HTTPS server: the sidebar's
// button offers it, waits while a task runs in the main window, installs with progress once
// the task ended, and the host starts again from the new files.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { waitInNode, waitInPage, waitSettled } from './support/browser.mjs';
import { screenshot, startTurn } from './support/harnessTurns.mjs';
import { VERSION, updateRecord, withUpdateHost } from './support/releases.mjs';

test('an update waits for the task in the main window, installs with progress and restarts the host', async () => {
  await withUpdateHost('trusted', async ({ host, main, button, downloads }) => {
    await startTurn(main.page, 'keep going');
    await waitInPage(main.page, () => window.__kivDev.stores.workspace.getState().isRunning, undefined, 'the held task');
    await button.click();
    await main.page.getByRole('button', { name: 'Waiting for Agent' }).waitFor();
    await screenshot(main.page, 'update-waiting-for-agent.png');
    // Everything the click set off has run: the installation was not among it.
    await waitSettled(main.page);
    assert.equal(await downloads(), 0);

    host.release('release');
    await waitInNode(async () => host.stdout.includes('KIV_RELEASE_STARTED'), 'the host starting from the new files', 60000);
    await waitInNode(async () => host.stdout.filter((line) => line.startsWith('KIV_DEV_HOST ')).length === 2, 'the new banner');
    assert.equal(readFileSync(join(host.programDir, 'resources/release-marker.txt'), 'utf8'), VERSION);
    assert.equal(await downloads(), 1);

    const { updates, labels } = await updateRecord(main.page);
    const percents = new Set(updates.filter((status) => status.status === 'downloading').map((status) => Math.round(status.percent)));
    assert.ok(percents.size >= 2, `progress ${[...percents]}`);
    const installing = labels.filter((label) => /^Installing update \d+%$/.test(label));
    assert.ok(installing.length >= 2, `labels ${JSON.stringify(labels)}`);
    assert.deepEqual(updates.at(-1), { ...updates.at(-1), status: 'verifying', restartRequired: false, message: 'Kiv is finishing the update and will restart automatically.' });
  });
});

