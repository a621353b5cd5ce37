// The theme follows the system's colour scheme live, and a stored choice wins over it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, waitInPage } from './support/browser.mjs';
import { withDevHost } from './support/session.mjs';

const themeOf = (page) =>
  page.evaluate(() => ({
    dark: document.documentElement.classList.contains('dark'),
    dataTheme: document.documentElement.getAttribute('data-theme'),
    scheme: document.documentElement.style.colorScheme,
  }));

test('the theme follows emulateMedia live; a stored "dark" wins', async () => {
  await withDevHost(async ({ host, browser }) => {
    const context = await browser.newContext({ colorScheme: 'light' });
    const { page } = await openPage(context, host.pageUrl());
    assert.deepEqual(await themeOf(page), { dark: false, dataTheme: null, scheme: 'light' });
    await page.emulateMedia({ colorScheme: 'dark' });
    await waitInPage(page, () => document.documentElement.classList.contains('dark'), undefined, 'the dark class');
    assert.deepEqual(await themeOf(page), { dark: true, dataTheme: null, scheme: 'dark' });

    await page.evaluate(() => localStorage.setItem('kiv.desktop.theme.v1', 'dark'));
    await page.emulateMedia({ colorScheme: 'light' });
    await page.reload();
    await page.locator('[data-kiv-mode="live"]').waitFor();
    assert.deepEqual(await themeOf(page), { dark: true, dataTheme: 'dark', scheme: 'dark' });
  });
});
