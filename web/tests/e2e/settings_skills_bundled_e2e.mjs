// The Skills that ship with the program, as a new user meets them: the Skills tab lists all
// nine as bundled (switched on, not deletable) under their names and summaries in English
// and in Chinese, and the composer's "/" menu offers them under the same names.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, waitForCount, waitInPage } from './support/browser.mjs';
import { clearComposer } from './support/composerFixtures.mjs';
import { startFakeKivServer } from './support/fakeKivServer.mjs';
import { withDevHost } from './support/session.mjs';
import { pageUrlWith, signIn } from './support/signIn.mjs';
import { conversationListRoute } from './support/workspace.mjs';
import { en, settingsDialog, zh } from './support/workspaceDialogs.mjs';

const exactly = (text) => new RegExp(`^${text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`);
// The built-in Skills the page has texts for, by their text keys.
const BUILTIN_KEYS = Object.keys(en).flatMap((key) => /^settings\.skills\.builtin\.([^.]+)\.name$/.exec(key)?.slice(1) ?? []);

test('the shipped Skills list as bundled under their names in both locales and in the "/" menu', async () => {
  const backend = await startFakeKivServer();
  try {
    await withDevHost(async ({ host, browser }) => {
      const context = await browser.newContext({ locale: 'en-US', viewport: { width: 1280, height: 860 } });
      const { page } = await openPage(context, pageUrlWith(host, backend));
      await signIn(page, backend, { routes: [conversationListRoute([])] });
      const dialog = settingsDialog(page);

      for (const [language, texts] of [['en', en], ['zh-CN', zh]]) {
        // The chosen language holds from the next page load on, as a user meets it.
        await page.evaluate((preference) => window.__kivDev.stores.language.getState().setPreference(preference), language);
        await page.reload();
        await waitForCount(page.locator('.kiv-composer-input'), 1, `the ${language} workspace after the reload`);
        await waitInPage(page, (lang) => document.documentElement.lang === lang, language, `the ${language} page`);

        await page.evaluate(() => window.__kivDev.stores.workspace.getState().setSettingsOpen(true, 'skills'));
        const cards = dialog.locator('.kiv-skills-grid[data-view="installed"] .kiv-skill-card');
        await waitForCount(cards, BUILTIN_KEYS.length, `${language}: the nine installed cards`);
        for (const key of BUILTIN_KEYS) {
          const title = texts[`settings.skills.builtin.${key}.name`];
          const card = cards.filter({ has: page.locator('.kiv-skill-title', { hasText: exactly(title) }) });
          assert.equal(await card.count(), 1, `${language}: the card of ${title}`);
          assert.equal(await card.locator('.kiv-skill-description').textContent(), texts[`settings.skills.builtin.${key}.summary`], `${language}: ${title}`);
          // Bundled: on, and never offered for deletion.
          assert.equal(await card.getByRole('switch', { name: texts['settings.skills.disableAria'].replace('{name}', title), exact: true }).getAttribute('aria-checked'), 'true');
          assert.equal(await card.locator('.kiv-skill-delete').count(), 0);
        }
        await page.evaluate(() => window.__kivDev.stores.workspace.getState().setSettingsOpen(false));
        await waitForCount(dialog, 0, `${language}: the settings closed`);

        // The menu shows at most eight entries: the first eight names in the page's order.
        const names = page.locator('[data-kiv-slash-menu] .kiv-slash-name');
        const all = BUILTIN_KEYS.map((key) => texts[`settings.skills.builtin.${key}.name`]);
        const expected = await page.evaluate((list) => [...list].sort((a, b) => a.localeCompare(b)).slice(0, 8), all);
        await clearComposer(page);
        await page.locator('.kiv-composer-input').click();
        await page.keyboard.type('/');
        await waitInPage(page, (want) => JSON.stringify(Array.from(document.querySelectorAll('[data-kiv-slash-menu] .kiv-slash-name'), (name) => name.textContent)) === want,
          JSON.stringify(expected), `${language}: the "/" menu of shipped Skills`).catch(async (failure) => {
          throw new Error(`${failure.message}; shown: ${JSON.stringify(await names.allTextContents())}`);
        });
        await page.keyboard.press('Escape');
        await clearComposer(page);
      }
    });
  } finally {
    await backend.stop();
  }
});
