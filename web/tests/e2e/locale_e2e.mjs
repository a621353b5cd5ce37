// The locale follows the browser's language until the user chooses one, is sent to the
// core, and the choice survives a reload.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, waitFor } from './support/browser.mjs';
import { startFakeKivServer } from './support/fakeKivServer.mjs';
import { withDevHost } from './support/session.mjs';
import { pageUrlWith, signIn } from './support/signIn.mjs';

test('a zh-TW browser gets zh-CN; choosing English switches and survives a reload', async () => {
  const backend = await startFakeKivServer();
  try {
    await withDevHost(async ({ host, browser }) => {
      const context = await browser.newContext({ locale: 'zh-TW' });
      const { page, invokes } = await openPage(context, pageUrlWith(host, backend));
      assert.equal(await page.evaluate(() => document.documentElement.lang), 'zh-CN');
      await waitFor(() => invokes.find((call) => call.cmd === 'set_ui_locale'), 'set_ui_locale');
      assert.deepEqual(invokes.find((call) => call.cmd === 'set_ui_locale').args, { locale: 'zh-CN' });
      // The language is chosen in the signed-in workspace (its settings); here through the
      // language store the settings use.
      await signIn(page, backend);
      const search = page.locator('.kiv-sidebar-search');
      assert.equal(await search.getAttribute('placeholder'), '搜索...');

      await page.evaluate(() => window.__kivDev.stores.language.getState().setPreference('en'));
      await waitFor(async () => (await page.evaluate(() => document.documentElement.lang)) === 'en', 'lang="en"');
      await waitFor(() => invokes.some((call) => call.cmd === 'set_ui_locale' && call.args.locale === 'en'), 'set_ui_locale en');
      assert.equal(await search.getAttribute('placeholder'), 'Search...');

      await page.reload();
      await search.waitFor({ timeout: 30000 });
      assert.equal(await page.evaluate(() => document.documentElement.lang), 'en');
      assert.equal(await page.evaluate(() => window.__kivDev.stores.language.getState().preference), 'en');
    });
  } finally {
    await backend.stop();
  }
});
