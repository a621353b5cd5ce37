// The locale follows the browser's language until the user chooses one, is sent to the
// core, and the choice survives a reload; Chinese texts draw real glyphs (never empty
// boxes) on the sign-in screen and in the settings dialog.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, waitInNode, waitInPage } from './support/browser.mjs';
import { startFakeKivServer } from './support/fakeKivServer.mjs';
import { withDevHost } from './support/session.mjs';
import { pageUrlWith, signIn } from './support/signIn.mjs';
import { openSettings, photograph, settingsDialog, zh } from './support/workspaceDialogs.mjs';

// Draws two Chinese characters in the font of the element and compares the pixels: a font
// without them draws the same empty box for both, and the box of a private-use character.
const drawsChinese = (locator) =>
  locator.evaluate((element) => {
    const font = getComputedStyle(element).font;
    const draw = (text) => {
      const canvas = document.createElement('canvas');
      canvas.width = 64;
      canvas.height = 64;
      const context = canvas.getContext('2d');
      context.font = font;
      context.textBaseline = 'top';
      context.fillText(text, 4, 4);
      return context.getImageData(0, 0, 64, 64).data.join(',');
    };
    const [first, second, missing] = [draw('\u8bbe'), draw('\u7f6e'), draw('\ue000')];
    return first !== second && first !== missing && second !== missing;
  });

test('a zh-TW browser gets zh-CN; choosing English switches and survives a reload', async () => {
  const backend = await startFakeKivServer();
  try {
    await withDevHost(async ({ host, browser }) => {
      const context = await browser.newContext({ locale: 'zh-TW' });
      const { page, invokes } = await openPage(context, pageUrlWith(host, backend));
      assert.equal(await page.evaluate(() => document.documentElement.lang), 'zh-CN');
      await waitInNode(() => invokes.find((call) => call.cmd === 'set_ui_locale'), 'set_ui_locale');
      assert.deepEqual(invokes.find((call) => call.cmd === 'set_ui_locale').args, { locale: 'zh-CN' });
      // The language is chosen in the signed-in workspace (its settings); here through the
      // language store the settings use.
      await signIn(page, backend);
      const search = page.locator('.kiv-sidebar-search');
      assert.equal(await search.getAttribute('placeholder'), '搜索...');

      await page.evaluate(() => window.__kivDev.stores.language.getState().setPreference('en'));
      await waitInPage(page, () => document.documentElement.lang === 'en', undefined, 'lang="en"');
      await waitInNode(() => invokes.some((call) => call.cmd === 'set_ui_locale' && call.args.locale === 'en'), 'set_ui_locale en');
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

test('zh-CN: the sign-in screen and the settings dialog draw Chinese glyphs', async () => {
  const backend = await startFakeKivServer();
  try {
    await withDevHost(async ({ host, browser }) => {
      const context = await browser.newContext({ locale: 'zh-CN', viewport: { width: 1100, height: 760 } });
      const { page } = await openPage(context, pageUrlWith(host, backend));
      const title = page.locator('.kiv-signin-title');
      await title.filter({ hasText: zh['auth.title'] }).waitFor();
      assert.ok(await drawsChinese(title), 'the sign-in title draws Chinese glyphs');
      await photograph(page, 'signin-zh-CN');

      await signIn(page, backend);
      await openSettings(page);
      const heading = settingsDialog(page).locator('#settings-title');
      await heading.filter({ hasText: zh['settings.title.general'] }).waitFor();
      assert.ok(await drawsChinese(heading), 'the settings dialog draws Chinese glyphs');
      await photograph(page, 'settings-zh-CN');
    });
  } finally {
    await backend.stop();
  }
});
