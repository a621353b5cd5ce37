// The Quick window's page shows its own screen and names its window in every call; signed
// out, it is one button that opens the main window.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, waitInNode } from './support/browser.mjs';
import { withDevHost } from './support/session.mjs';

test('quick mode calls carry the window quick-kiv, and signed out it opens the main window', async () => {
  await withDevHost(async ({ host, browser }) => {
    const context = await browser.newContext({ locale: 'en-US' });
    const { page, invokes } = await openPage(context, host.pageUrl('mode=quick-kiv'), 'quick-kiv');
    const signIn = page.getByRole('button', { name: /^Sign in required/ });
    assert.equal(await signIn.getAttribute('title'), 'Open Kiv to sign in');
    await signIn.click();
    await waitInNode(() => invokes.some((call) => call.cmd === 'show_main_window'), 'show_main_window');
    assert.ok(invokes.length >= 2);
    assert.deepEqual([...new Set(invokes.map((call) => call.window))], ['quick-kiv']);
    assert.equal(await page.locator('.kiv-live').count(), 0);
  });
});
