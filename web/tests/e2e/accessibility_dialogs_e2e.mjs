// The settings dialog checked by axe-core on every tab in both themes (no violation of impact
// serious or critical), and the focus after the page's dialogs close: back on the control that
// opened them (the account button, the top bar's settings button, the General tab's button
// under the onboarding), or on the composer when nothing had the focus.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { waitIdle, waitInPage } from './support/browser.mjs';
import { checkScreen, focusedElement } from './support/accessibility.mjs';
import { signedInPagesForFile } from './support/session.mjs';
import { callCommand, conversationListRoute, serverConversation } from './support/workspace.mjs';
import { en, settingsDialog } from './support/workspaceDialogs.mjs';

const withSignedInPage = signedInPagesForFile();

const TABS = ['user', 'usage', 'general', 'ae', 'skills', 'plugins', 'memory', 'archive', 'advanced'];
const day = (offset) => new Date(Date.now() - offset * 24 * 60 * 60 * 1000).toISOString();
const routes = [
  {
    method: 'GET',
    pathPrefix: '/api/credits',
    body: { account: { balance: 900 }, ledger: [{ id: 'l1', amount: -120, kind: 'usage', description: 'Agent turn', createdAt: day(1) }, { id: 'l2', amount: 500, kind: 'gift', description: 'Welcome gift', createdAt: day(2) }] },
  },
  conversationListRoute([serverConversation('conv-a', { title: 'Logo sting', status: 'archived', projectName: 'Brand.aep' })]),
  {
    method: 'GET',
    path: '/api/zindle/catalog',
    body: { skills: [{ id: 'glow-kit', slug: 'glow-kit', title: 'Glow Kit', category: 'light', latestVersion: '1.2.0', description: 'Soft glows for titles' }], categories: [{ id: 'light', title: 'Light', count: 1 }] },
  },
];

const dialogOf = (page, labelledBy) => page.locator(`dialog[aria-labelledby="${labelledBy}"]`);

// The scenarios answer what they found and assert it after their page signed out, so a
// failure leaves the next scenario a signed-out host.
const noViolations = (found) => assert.equal(found.length, 0, `serious or critical violations:\n${found.join('\n')}`);

test('every settings tab, in both themes', async () => {
  const found = [];
  await withSignedInPage(routes, async ({ page, user }) => {
    await page.setViewportSize({ width: 1280, height: 860 });
    await callCommand(page, 'remember_account_memory', { accountId: user.id, text: 'Prefers **bold** titles' });
    await page.evaluate(() => window.__kivDev.stores.workspace.getState().setSettingsOpen(true, 'user'));
    const dialog = settingsDialog(page);
    for (const tab of TABS) {
      await dialog.locator(tab === 'user' ? '.kiv-settings-account' : `.kiv-settings-tab[data-tab="${tab}"]`).click();
      await dialog.locator(`.kiv-settings-page[data-tab="${tab}"]`).waitFor();
      await waitIdle(page);
      found.push(...(await checkScreen(page, `settings-${tab}`)));
    }
  });
  noViolations(found);
});

// Waits until the focus is on the element a locator names, and answers where it is after
// the wait (the element's description when it got there).
async function focusAfterClosing(page, locator) {
  const expected = await locator.evaluate((element) => element.outerHTML);
  const arrived = await waitInPage(page, (html) => document.activeElement?.outerHTML === html, expected, 'the focus', 10000).catch(() => false);
  return arrived ? 'opener' : focusedElement(page);
}

test('closing the settings dialog returns focus to the control that opened it', async () => {
  const focus = [];
  await withSignedInPage(routes, async ({ page }) => {
    const dialog = settingsDialog(page);
    const account = page.locator('.kiv-account-button');
    const topBarSettings = page.getByRole('button', { name: en['workspace.topBar.settings'], exact: true });
    for (const [opener, close] of [
      [account, () => page.keyboard.press('Escape')],
      [topBarSettings, () => dialog.locator('.kiv-settings-close').click()],
    ]) {
      await opener.click();
      await dialog.locator('.kiv-settings-page').waitFor();
      await waitIdle(page);
      await close();
      await dialog.waitFor({ state: 'detached' });
      focus.push(await focusAfterClosing(page, opener));
    }
  });
  // Escape after the account button, the close button after the top bar's button.
  assert.deepEqual(focus, ['opener', 'opener']);
});

test('closing the onboarding returns focus to its opener, or to the composer', async () => {
  const focus = [];
  await withSignedInPage(routes, async ({ page }) => {
    const onboarding = dialogOf(page, 'kiv-onboarding-title');
    const composer = page.locator('.kiv-composer-input').first();

    // Opened by the page with nothing focused, finished on its last step: the composer.
    await page.evaluate(() => document.activeElement instanceof HTMLElement && document.activeElement.blur());
    await page.evaluate(() => window.__kivDev.stores.overlay.getState().openOnboarding('quickKiv'));
    await onboarding.waitFor();
    await onboarding.locator('.kiv-onboarding-footer .kiv-primary').click();
    await onboarding.waitFor({ state: 'detached' });
    focus.push(await focusAfterClosing(page, composer));

    // Opened from the General tab, over the settings dialog, and left with Escape: back on
    // that button.
    await page.evaluate(() => window.__kivDev.stores.workspace.getState().setSettingsOpen(true, 'general'));
    const reopen = settingsDialog(page).getByRole('button', { name: en['settings.general.reopen'], exact: true });
    await reopen.click();
    await onboarding.waitFor();
    await waitIdle(page);
    await page.keyboard.press('Escape');
    await onboarding.waitFor({ state: 'detached' });
    focus.push(await focusAfterClosing(page, reopen));
  });
  // The composer when nothing opened it, the General tab's button after Escape.
  assert.deepEqual(focus, ['opener', 'opener']);
});
