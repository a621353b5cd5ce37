// The onboarding against the real core: it opens by itself for a user who has not been
// through it, installs the shipped panel into the user's CEP folder on the "ae" step
// without a click, stores the skipped pass under that user's key on Escape, stays shut
// for that user after a reload, and opens for the next user.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { openPage, waitForCount, waitInPage, waitOnElement } from './support/browser.mjs';
import { startFakeKivServer } from './support/fakeKivServer.mjs';
import { installedPanel, shipPanel } from './support/panel.mjs';
import { withDevHost } from './support/session.mjs';
import { pageUrlWith, sessionFor, signIn, TEST_USER } from './support/signIn.mjs';
import { en, fill, photograph, storedJson } from './support/workspaceDialogs.mjs';

const USER_B = { id: 'user-2', email: 'bo@example.com', password: 'another horse', nickname: 'Bo' };
const routes = [{ method: 'GET', path: '/api/credits', body: { account: { balance: 320 }, ledger: [] } }];
const dialog = (page) => page.locator('dialog[aria-labelledby="kiv-onboarding-title"]');

// The workspace has loaded this user's state: the onboarding host watches for it.
const hydrateFor = (page, userId) =>
  page.evaluate((id) => window.__kivDev.stores.workspace.setState({ hydrated: true, hydratedAccountId: id }), userId);

test('onboarding: once per user, panel installed on the ae step, Escape stores the skipped pass', async () => {
  const backend = await startFakeKivServer();
  try {
    await withDevHost(
      async ({ host, browser }) => {
        const context = await browser.newContext({ locale: 'en-US', viewport: { width: 1200, height: 800 } });
        const { page } = await openPage(context, pageUrlWith(host, backend));
        await signIn(page, backend, { routes, onboarded: false });
        await hydrateFor(page, TEST_USER.id);
        await dialog(page).waitFor();
        assert.equal(await dialog(page).locator('h2').textContent(), en['onboarding.welcome.title']);

        await dialog(page).getByRole('button', { name: en['onboarding.step.account'] }).click();
        const balance = dialog(page).getByTestId('onboarding-balance');
        await waitOnElement(balance, (element, text) => element.textContent.includes(text), fill(en['onboarding.account.balanceValue'], { balance: '320' }), 'the balance');
        assert.equal(await dialog(page).locator('h2').textContent(), fill(en['onboarding.account.title'], { gift: '500' }));
        await photograph(page, 'onboarding-credits');

        const appData = join(host.root, 'home/AppData/Roaming');
        assert.equal(existsSync(installedPanel(appData)), false);
        await dialog(page).getByRole('button', { name: en['onboarding.step.ae'] }).click();
        await dialog(page).getByText(en['onboarding.ae.installed']).waitFor({ timeout: 30000 });
        assert.equal(existsSync(join(installedPanel(appData), 'CSXS/manifest.xml')), true);

        await page.keyboard.press('Escape');
        await waitForCount(dialog(page), 0, 'the dialog to close');
        const stored = await storedJson(page, `kiv.desktop.onboarding.aeSetup.user.${TEST_USER.id}`);
        assert.equal(stored.phase, 'dismissed');
        assert.deepEqual({ ...stored.flow, at: undefined }, { version: 1, status: 'skipped', lastStep: 'ae', at: undefined });

        await page.reload();
        await page.locator('.kiv-live').waitFor({ timeout: 30000 });
        await hydrateFor(page, TEST_USER.id);
        // The host has read the user's record (it would open the dialog in the same step).
        await waitInPage(page, () => window.__kivDev.stores.workspace.getState().aeSetupOnboarding?.flow?.status === 'skipped', undefined, "the user's record");
        assert.equal(await dialog(page).count(), 0);

        await page.evaluate(() => window.__kivDev.stores.auth.signOut());
        await page.locator('.kiv-signin-dialog').waitFor();
        await signIn(page, backend, { user: USER_B, session: sessionFor(USER_B, 'b'), routes, onboarded: false });
        await hydrateFor(page, USER_B.id);
        await dialog(page).waitFor();
      },
      { args: (root) => ['--resource-dir', shipPanel(join(root, 'shipped'))] },
    );
  } finally {
    await backend.stop();
  }
});
