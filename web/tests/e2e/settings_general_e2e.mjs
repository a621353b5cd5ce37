// The General tab against the real core and the fake Kiv-Server: each switch lands in the
// stored settings, the library switches post the whole record, the project files switch
// reaches the core's settings.json, clearing the attachment cache keeps what a draft still
// holds, and the tab in zh-CN photographed wide and narrow.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { openPage, waitEnabled, waitForCount, waitInPage, waitOnElement } from './support/browser.mjs';
import { startFakeKivServer } from './support/fakeKivServer.mjs';
import { withDevHost } from './support/session.mjs';
import { pageUrlWith, signIn } from './support/signIn.mjs';
import { en, fill, openSettings, photograph, settingsDialog, settingsSwitch, storedJson, zh } from './support/workspaceDialogs.mjs';

const libraryPath = '/api/images/library/settings';
const routes = [
  { method: 'GET', path: '/api/app/config', body: { version: 'cfg-1', features: { releaseCheck: true } } },
  { method: 'GET', path: libraryPath, body: { contribute: true, scope: 'shared' } },
  { method: 'POST', path: libraryPath, body: { contribute: true, scope: 'workspace' } },
  { method: 'GET', pathPrefix: '/api/credits', body: { account: { balance: 900 }, ledger: [] } },
];

test('General switches are stored, library switches post the whole record, project files reach settings.json', async () => {
  const backend = await startFakeKivServer();
  try {
    await withDevHost(async ({ host, browser }) => {
      const context = await browser.newContext({ locale: 'en-US', viewport: { width: 1280, height: 800 } });
      const { page } = await openPage(context, pageUrlWith(host, backend));
      await signIn(page, backend, { routes });
      await openSettings(page);
      const dialog = settingsDialog(page);
      assert.equal(await dialog.locator('#settings-title').textContent(), en['settings.title.general']);
      assert.equal(await dialog.locator('.kiv-settings-tab[aria-current="page"]').getAttribute('data-tab'), 'general');

      await settingsSwitch(page, en['settings.general.autoName']).click();
      await settingsSwitch(page, en['plan.autoApprove.title']).click();
      await waitInPage(page, () => JSON.parse(localStorage.getItem('kiv.desktop.settings.v1') ?? 'null')?.planAutoApproveSeconds === 6, undefined, 'auto-approve at 6 s');
      await dialog.getByRole('radiogroup', { name: en['plan.autoApprove.seconds'] }).getByRole('radio', { name: '10 seconds' }).click();
      await settingsSwitch(page, en['settings.images.preferReuse']).click();
      let stored = await storedJson(page, 'kiv.desktop.settings.v1');
      assert.equal(stored.autoRenameSessions, false);
      assert.equal(stored.planAutoApproveSeconds, 10);
      assert.equal(stored.imageReuseEnabled, false);
      // Off and on again gives 6 seconds, not the earlier choice.
      await settingsSwitch(page, en['plan.autoApprove.title']).click();
      await settingsSwitch(page, en['plan.autoApprove.title']).click();
      stored = await storedJson(page, 'kiv.desktop.settings.v1');
      assert.equal(stored.planAutoApproveSeconds, 6);

      // The shared-library switch waits for the library settings, then posts them whole.
      const shared = settingsSwitch(page, en['settings.images.shared']);
      await waitEnabled(shared, 'the library settings');
      await shared.click();
      await waitOnElement(shared, (element) => element.getAttribute('aria-checked') === 'false', undefined, 'the saved scope');
      const posts = (await backend.requests()).filter((request) => request.method === 'POST' && request.path === libraryPath);
      assert.deepEqual(posts.map((request) => JSON.parse(request.body)), [{ contribute: true, scope: 'workspace' }]);

      const files = settingsSwitch(page, en['settings.files.title']);
      await waitEnabled(files, 'the project files setting');
      assert.equal(await files.getAttribute('aria-checked'), 'true');
      await files.click();
      await waitOnElement(files, (element) => element.getAttribute('aria-checked') === 'false', undefined, 'project files off');
      const paths = await page.evaluate(() => window.__kivDev.bridge.callCommand('kiv_files_paths', {}));
      assert.equal(paths.projectFilesEnabled, false);
      assert.equal(JSON.parse(readFileSync(paths.settings, 'utf8')).projectFilesEnabled, false);

      // Two local attachment copies; a saved draft still holds the first.
      const imported = await page.evaluate(() =>
        window.__kivDev.bridge.callCommand('import_composer_attachments', {
          attachments: ['kept', 'dropped'].map((id) => ({ id, name: `${id}.txt`, mimeType: 'text/plain', size: 3, bytes: [104, 105, 10] })),
        }),
      );
      const [kept, dropped] = imported.attachments.map((attachment) => attachment.localPath);
      await page.evaluate(() => {
        window.__kivCleared = 0;
        window.addEventListener('kiv-attachment-cache-cleared', () => (window.__kivCleared += 1));
        window.__kivDev.stores.workspace.setState({
          composerDrafts: { other: { draft: 'later', attachments: [{ id: 'kept', name: 'kept.txt' }], selectedReferences: [], selectedSkills: [] } },
        });
      });
      // The statistics are read when the tab is shown.
      await dialog.locator('.kiv-settings-tab[data-tab="usage"]').click();
      await dialog.locator('.kiv-settings-tab[data-tab="general"]').click();
      await dialog.getByText('6 B · 2 files').waitFor();
      await dialog.getByRole('button', { name: en['settings.attachments.clear'], exact: true }).click();
      const confirm = page.locator('dialog[aria-labelledby="kiv-attachments-confirm-title"]');
      await confirm.getByRole('button', { name: en['settings.attachments.clear'], exact: true }).click();
      await waitForCount(confirm, 0, 'the confirmation to close');
      await dialog.getByText('3 B · 1 files').waitFor();
      const exists = (localPath) => page.evaluate((path) => window.__kivDev.bridge.callCommand('attachment_local_copy_exists', { localPath: path }), localPath);
      assert.equal(await exists(kept), true);
      assert.equal(await exists(dropped), false);
      assert.equal(await page.evaluate(() => window.__kivCleared), 1);

      await dialog.getByRole('radiogroup', { name: en['language.label'] }).getByRole('radio', { name: en['language.zh-CN'] }).click();
      await dialog.getByRole('radiogroup', { name: zh['settings.appearance.label'] }).getByRole('radio', { name: zh['settings.appearance.dark'] }).click();
      await waitInPage(page, () => document.documentElement.classList.contains('dark'), undefined, 'the dark theme');

      // Language, theme and the core's setting hold after a reload.
      await page.reload();
      await page.locator('.kiv-live').waitFor({ timeout: 30000 });
      await openSettings(page);
      assert.equal(await dialog.locator('#settings-title').textContent(), zh['settings.title.general']);
      assert.equal(await dialog.getByRole('radio', { name: zh['settings.appearance.dark'] }).getAttribute('aria-checked'), 'true');
      // The workspace settings come back with the workspace.
      await waitInPage(page, () => window.__kivDev?.stores.workspace.getState().hydrated, undefined, 'the workspace');
      for (const [name, checked] of [['settings.general.autoName', 'false'], ['plan.autoApprove.title', 'true'], ['settings.images.preferReuse', 'false']]) {
        assert.equal(await settingsSwitch(page, zh[name]).getAttribute('aria-checked'), checked, name);
      }
      assert.equal(await dialog.getByRole('radio', { name: fill(zh['settings.general.seconds'], { seconds: 6 }) }).getAttribute('aria-checked'), 'true');
      await waitEnabled(settingsSwitch(page, zh['settings.files.title']), 'the project files setting');
      assert.equal(await settingsSwitch(page, zh['settings.files.title']).getAttribute('aria-checked'), 'false');

      await photograph(page, 'settings-general-zh-1280');
      assert.equal(await dialog.locator('.kiv-settings-nav-footer').isVisible(), true);
      await page.setViewportSize({ width: 700, height: 800 });
      await photograph(page, 'settings-general-zh-700');
      assert.equal(await dialog.locator('.kiv-settings-nav-footer').isVisible(), false);
      const bar = await dialog.locator('.kiv-settings-sidebar').boundingBox();
      const main = await dialog.locator('.kiv-settings-main').boundingBox();
      assert.ok(bar.y + bar.height <= main.y + 1, 'the tab bar sits above the main column');
    });
  } finally {
    await backend.stop();
  }
});
