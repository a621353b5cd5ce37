// The After Effects and Archive tabs against the real core: the shipped panel installs into
// the user's Adobe extensions folder and matches; an edited version marker asks for repair
// on the card and with the tab's warning dot although After Effects is connected; uninstall
// after confirming removes it. The Archive tab lists only the archived rows of a mixed list;
// a confirmed restore joins the sidebar, an answer still "archived" keeps the row.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openPage, waitForCount, waitInNode, waitInPage, waitOnElement } from './support/browser.mjs';
import { startFakeKivServer } from './support/fakeKivServer.mjs';
import { fakeRuntimeWithProject } from './support/fakeRuntime.mjs';
import { installedPanel, shipPanel } from './support/panel.mjs';
import { withDevHost } from './support/session.mjs';
import { pageUrlWith, signIn } from './support/signIn.mjs';
import { callCommand, conversationListRoute, serverConversation } from './support/workspace.mjs';
import { en, fill, settingsDialog } from './support/workspaceDialogs.mjs';

const openTab = async (page, tab) => {
  await page.evaluate((id) => window.__kivDev.stores.workspace.getState().setSettingsOpen(true, id), tab);
  await settingsDialog(page).locator(`.kiv-settings-page[data-tab="${tab}"]`).waitFor();
};
const closeSettings = (page) => page.evaluate(() => window.__kivDev.stores.workspace.getState().setSettingsOpen(false));

const archivedA = serverConversation('conv-a', { title: 'Logo sting', status: 'archived', projectName: 'Brand.aep' });
const activeB = serverConversation('conv-b', { title: 'Lower third', status: 'active' });
const archivedC = serverConversation('conv-c', { title: 'Kinetic type', status: 'archived' });
const archiveRoutes = [
  conversationListRoute([archivedA, activeB, archivedC]),
  { method: 'PATCH', path: '/api/conversations/conv-a', body: { ...archivedA, status: 'active' } },
  { method: 'PATCH', path: '/api/conversations/conv-c', body: archivedC },
];

test('panel install, repair and uninstall; archived conversations restored', async () => {
  const scratch = mkdtempSync(join(tmpdir(), 'kiv-panel-e2e-'));
  const runtime = fakeRuntimeWithProject(scratch, { projectName: 'Brand.aep', projectPath: join(scratch, 'Brand.aep'), projectDirectory: scratch, isSaved: true });
  const backend = await startFakeKivServer();
  try {
    await withDevHost(async ({ host, browser }) => {
      const context = await browser.newContext({ locale: 'en-US', viewport: { width: 1280, height: 860 } });
      const { page } = await openPage(context, pageUrlWith(host, backend));
      await signIn(page, backend, { routes: archiveRoutes });
      await waitInPage(page, () => window.__kivDev.stores.workspace.getState().runtimeStatus?.aeConnection === 'connected', undefined, 'After Effects connected', 40000);

      // Not installed: the install button; uninstall has nothing to remove.
      await openTab(page, 'ae');
      const dialog = settingsDialog(page);
      const description = dialog.getByTestId('panel-description');
      await waitOnElement(description, (element, text) => element.textContent === text, en['settings.ae.cep.notInstalled'], 'the missing panel');
      assert.equal(await dialog.getByRole('button', { name: en['settings.ae.panel.uninstall'], exact: true }).isDisabled(), true);
      await dialog.getByRole('button', { name: en['settings.ae.panel.install'], exact: true }).click();
      const appData = join(host.home, 'AppData/Roaming');
      // The install runs on after the click; its version is known once it is done.
      const status = await waitInNode(async () => {
        const answer = await callCommand(page, 'get_ae_cep_extension_status');
        return answer?.installedVersion ? answer : undefined;
      }, 'the installed panel');
      await waitOnElement(description, (element, text) => element.textContent === text, fill(en['settings.ae.panel.matched'], { version: status.installedVersion }), 'the matched panel');
      assert.ok(existsSync(join(installedPanel(appData), 'CSXS/manifest.xml')));
      const dot = dialog.locator('.kiv-settings-tab[data-tab="ae"] .kiv-settings-tab-dot');
      assert.equal(await dot.count(), 0, 'no warning dot with a matched panel and After Effects connected');

      // Another version on disk: repair on the card and the row, and the warning dot.
      const marker = join(installedPanel(appData), 'main.js');
      writeFileSync(marker, readFileSync(marker, 'utf8').replace(/CEP_BRIDGE_VERSION = "[^"]*"/, 'CEP_BRIDGE_VERSION = "1.0.0"'));
      await closeSettings(page);
      await openTab(page, 'ae');
      const repair = dialog.getByRole('button', { name: en['settings.ae.panel.repair'], exact: true });
      await repair.waitFor();
      assert.equal(await dialog.getByTestId('ae-connection-status').textContent(), en['settings.ae.connection.repair']);
      assert.equal(await dot.count(), 1);
      assert.match(await description.textContent(), /^Installed 1\.0\.0, Kiv requires /);
      await repair.click();
      await waitOnElement(description, (element, text) => element.textContent === text, fill(en['settings.ae.panel.matched'], { version: status.installedVersion }), 'the repaired panel');
      await waitForCount(dot, 0, 'the dot to go');

      // Uninstall only after confirming.
      await dialog.getByRole('button', { name: en['settings.ae.panel.uninstall'], exact: true }).click();
      await dialog.getByRole('group', { name: en['settings.ae.panel.uninstallPrompt'] }).getByRole('button', { name: en['settings.ae.panel.uninstall'], exact: true }).click();
      await waitOnElement(description, (element, text) => element.textContent === text, en['settings.ae.cep.notInstalled'], 'the removed panel');
      assert.equal(existsSync(installedPanel(appData)), false);

      // Archive: the archived rows only; a confirmed restore joins the sidebar.
      await closeSettings(page);
      await openTab(page, 'archive');
      const rows = dialog.locator('.kiv-archive-row');
      await waitForCount(rows, 2, 'the archived rows');
      assert.deepEqual(await rows.locator('.kiv-archive-row-title').allTextContents(), ['Logo sting', 'Kinetic type']);
      assert.equal(await dialog.locator('.kiv-archive-tab .kiv-settings-group-title').textContent(), fill(en['settings.archive.count'], { count: 2 }));
      const listed = (await backend.requests()).find((request) => request.path === '/api/conversations?archived=only');
      assert.ok(listed, 'the archive was read with archived=only');

      await rows.filter({ hasText: 'Logo sting' }).getByRole('button', { name: en['settings.archive.restoreTitle'] }).click();
      await waitForCount(rows, 1, 'the restored row to leave');
      const patch = (await backend.requests()).find((request) => request.method === 'PATCH' && request.path === '/api/conversations/conv-a');
      assert.equal(JSON.parse(patch.body).status, 'active');
      await waitInPage(page, () => Array.from(document.querySelectorAll('.kiv-conversation-row .kiv-conversation-title'), (title) => title.textContent).includes('Logo sting'), undefined, 'the restored conversation in the sidebar');

      await rows.filter({ hasText: 'Kinetic type' }).getByRole('button', { name: en['settings.archive.restoreTitle'] }).click();
      const alert = dialog.locator('.kiv-archive-tab [role="alert"]');
      await alert.waitFor();
      assert.equal(await alert.locator('.kiv-settings-status-message').textContent(), en['settings.archive.updateFailed']);
      assert.equal(await rows.count(), 1);
      assert.equal(await dialog.locator('.kiv-archive-tab .kiv-settings-group-title').textContent(), fill(en['settings.archive.count'], { count: 1 }));
    }, { env: runtime.env, args: (root) => ['--resource-dir', shipPanel(join(root, 'shipped'))] });
  } finally {
    runtime.stop();
    await backend.stop();
    rmSync(scratch, { recursive: true, force: true });
  }
});
