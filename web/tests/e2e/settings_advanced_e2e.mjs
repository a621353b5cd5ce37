// The Advanced tab against the real core and the fake Kiv-Server: the full check times a
// late readiness answer and counts the models, a degraded server fails the check with its
// detail, a disabled backend sends nothing; the diagnostics export lands on disk and is
// revealed through the opener; restoring defaults hides the developer section. The tool list
// shows the desktop tool catalogue as the page's own tools.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { openPage, waitForCount, waitInNode, waitOnElement } from './support/browser.mjs';
import { startFakeKivServer } from './support/fakeKivServer.mjs';
import { withDevHost } from './support/session.mjs';
import { pageUrlWith, signIn } from './support/signIn.mjs';
import { en, photograph, settingsDialog, settingsSwitch, storedJson } from './support/workspaceDialogs.mjs';

const READY_DELAY_MS = 200;
const checkRoutes = (ready) => [
  { method: 'GET', path: '/ready', delayMs: READY_DELAY_MS, body: ready },
  { method: 'GET', path: '/api/models', body: { data: [{ id: 'kiv-lite' }, { id: 'kiv-pro' }] } },
  {
    method: 'POST',
    path: '/api/responses',
    contentType: 'text/event-stream',
    chunks: ['data: {"type":"response.created","responseId":"r1"}\n\n', 'data: {"type":"response.completed","responseId":"r1"}\n\n'],
  },
  { method: 'GET', pathPrefix: '/api/credits', body: { account: { balance: 900 }, ledger: [] } },
];
const checkPaths = new Set(['/ready', '/api/models', '/api/responses']);
const checkRequests = async (backend) => (await backend.requests()).filter((request) => checkPaths.has(request.path.split('?')[0])).length;

async function openAdvanced(page) {
  await page.evaluate(() => window.__kivDev.stores.workspace.getState().setSettingsOpen(true, 'advanced'));
  await settingsDialog(page).locator('.kiv-settings-page[data-tab="advanced"]').waitFor();
}

const serverRow = (dialog) => dialog.locator('.kiv-settings-row', { hasText: 'Kiv Server' });

test('full check, degraded server, disabled backend, export and reveal, restore defaults', async () => {
  const backend = await startFakeKivServer();
  try {
    await withDevHost(async ({ host, browser }) => {
      const context = await browser.newContext({ locale: 'en-US', viewport: { width: 1280, height: 800 } });
      const { page } = await openPage(context, pageUrlWith(host, backend));
      await signIn(page, backend, { routes: checkRoutes({ status: 'ok' }) });
      await openAdvanced(page);
      const dialog = settingsDialog(page);
      await settingsSwitch(page, en['settings.advanced.developerMode.title']).click();
      const fullCheck = dialog.getByRole('button', { name: en['settings.advanced.fullCheck'], exact: true });

      // The page's own tools come from the desktop tool catalogue, listed before the runtime's.
      await dialog.getByRole('button', { name: en['settings.advanced.viewTools'], exact: true }).click();
      const localTools = dialog.locator('#advanced-tool-list ul').first().locator('li');
      const localLines = await localTools.allTextContents();
      assert.ok(localLines.includes('consult_craft · 查询 AE 制作建议'), localLines.join('\n'));
      assert.ok(localLines.some((line) => line.startsWith('kiv_run_skill')));
      const toolsRow = dialog.locator('.kiv-settings-row', { hasText: en['settings.advanced.availableTools'] });
      assert.match(await toolsRow.textContent(), new RegExp(`Kiv built-in ${localLines.length} · AE`));

      await fullCheck.click();
      const summary = serverRow(dialog).getByTestId('server-check');
      await waitOnElement(summary, (element) => /^Ready · 2 models · \d+ ms$/.test(element.textContent), undefined, 'the check summary');
      const latency = Number((await summary.textContent()).match(/(\d+) ms$/)[1]);
      assert.ok(latency >= READY_DELAY_MS, `latency ${latency} ms covers the late readiness answer`);
      const smoke = (await backend.requests()).find((request) => request.method === 'POST' && request.path === '/api/responses');
      assert.equal(JSON.parse(smoke.body).stream, true);
      await photograph(page, 'settings-advanced-checked');

      await backend.setScript({ routes: checkRoutes({ status: 'ok', degraded: true }) });
      await fullCheck.click();
      const alert = serverRow(dialog).getByRole('alert');
      await alert.waitFor();
      assert.equal(await alert.locator('.kiv-settings-status-message').textContent(), en['settings.models.checkFailed']);
      assert.equal(await alert.locator('.kiv-settings-status-details pre').textContent(), en['settings.models.degraded']);

      await page.evaluate(() => window.__kivDev.stores.workspace.getState().updateSettings({ backendEnabled: false }));
      const before = await checkRequests(backend);
      await fullCheck.click();
      await waitOnElement(alert.locator('.kiv-settings-status-message'), (line, text) => line.textContent === text, en['settings.models.serverDisabled'], 'the disabled text');
      assert.equal(await checkRequests(backend), before, 'no request with the backend disabled');

      await dialog.getByRole('button', { name: en['settings.advanced.export'], exact: true }).click();
      const path = dialog.locator('.kiv-settings-export-path code');
      await path.waitFor();
      const exported = await path.textContent();
      assert.ok(existsSync(exported), `${exported} exists`);
      await dialog.getByRole('button', { name: en['sidebar.export.showInFinder'], exact: true }).click();
      await waitInNode(async () => (await host.calls()).some((call) => call.operation === 'plugin:opener|reveal_item_in_dir' && JSON.stringify(call.args).includes(exported)), 'the reveal');

      const installationId = (await storedJson(page, 'kiv.desktop.settings.v1')).installationId;
      assert.ok(installationId);
      await dialog.getByRole('button', { name: en['settings.advanced.resetAction'], exact: true }).click();
      await dialog.getByRole('group', { name: en['settings.confirm.prompt'] }).getByRole('button', { name: en['settings.advanced.resetAction'], exact: true }).click();
      await waitForCount(fullCheck, 0, 'the developer section to go');
      const stored = await storedJson(page, 'kiv.desktop.settings.v1');
      assert.equal(stored.developerMode, false);
      assert.equal(stored.installationId, installationId);
      assert.equal(stored.backendEnabled, false, 'restore defaults leaves the other fields alone');
    });
  } finally {
    await backend.stop();
  }
});
