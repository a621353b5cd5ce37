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
      // The language choice belongs to the workspace, behind the sign-in screen.
      await signIn(page, backend);
      assert.equal(await page.locator('.kiv-language label').textContent(), '语言');

      await page.locator('.kiv-language select').selectOption('en');
      await waitFor(async () => (await page.evaluate(() => document.documentElement.lang)) === 'en', 'lang="en"');
      await waitFor(() => invokes.some((call) => call.cmd === 'set_ui_locale' && call.args.locale === 'en'), 'set_ui_locale en');
      assert.equal(await page.locator('.kiv-language label').textContent(), 'Language');

      await page.reload();
      await page.locator('.kiv-language select').waitFor({ timeout: 15000 });
      assert.equal(await page.evaluate(() => document.documentElement.lang), 'en');
      assert.equal(await page.locator('.kiv-language select').inputValue(), 'en');
    });
  } finally {
    await backend.stop();
  }
});
