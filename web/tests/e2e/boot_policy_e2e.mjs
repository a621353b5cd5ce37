// The page loads from a real kiv_dev_host under its content security policy, with its
// fonts, and the bridge refuses a caller without the token.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage } from './support/browser.mjs';
import { withDevHost } from './support/session.mjs';

test('the page boots through the dev host under its policy, with the bundled fonts', async () => {
  await withDevHost(async ({ host, browser }) => {
    const context = await browser.newContext({ locale: 'en-US' });
    await context.addInitScript(() => {
      window.__violations = [];
      document.addEventListener('securitypolicyviolation', (event) => window.__violations.push(event.violatedDirective));
    });
    const response = await (await context.newPage()).goto(host.pageUrl());
    assert.match(response.headers()['content-security-policy'], /script-src 'self' 'sha256-/);
    const { page } = await openPage(context, host.pageUrl());
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'en');
    assert.ok(await page.evaluate(async () => (await document.fonts.load('13px Geist')).length > 0));
    assert.deepEqual(await page.evaluate(() => window.__violations), []);

    const wrongToken = await page.evaluate(async () => {
      const res = await fetch('/__kiv/invoke', {
        method: 'POST',
        headers: { Authorization: 'Bearer wrong', 'Content-Type': 'application/json' },
        body: JSON.stringify({ cmd: 'set_ui_locale', args: { locale: 'zh' } }),
      });
      return res.status;
    });
    assert.equal(wrongToken, 401);
  });
});
