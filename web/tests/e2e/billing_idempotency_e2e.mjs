// Order creation that fails: the same package goes out again under the same
// Idempotency-Key, another package under a new one; an order long past its expiry is shown
// as expired, and choosing again selects its package.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, waitEnabled, waitInNode, waitOnElement } from './support/browser.mjs';
import { base, order, topUpDialog as dialog } from './support/billing.mjs';
import { startFakeKivServer } from './support/fakeKivServer.mjs';
import { withDevHost } from './support/session.mjs';
import { pageUrlWith, signIn } from './support/signIn.mjs';
import { en } from './support/workspaceDialogs.mjs';

const creates = async (backend) => (await backend.requests()).filter((r) => r.method === 'POST' && r.path === '/api/billing/orders');

test('a failed creation keeps the Idempotency-Key for the same package only; an order long past its expiry shows expired', async () => {
  const backend = await startFakeKivServer();
  try {
    await withDevHost(async ({ host, browser }) => {
      const context = await browser.newContext({ locale: 'en-US' });
      const { page } = await openPage(context, pageUrlWith(host, backend));
      const unavailable = { method: 'POST', path: '/api/billing/orders', status: 503, body: { error: { code: 'unavailable', message: 'down' } }, times: 3 };
      const stale = order('pending', { id: 'ord-2', packageKey: 'pkg-59', expiresAt: new Date(Date.now() - 55_000).toISOString() });
      await signIn(page, backend, {
        routes: [
          unavailable,
          { method: 'POST', path: '/api/billing/orders', body: stale },
          { method: 'GET', path: '/api/billing/orders/ord-2', body: stale },
          ...base(900),
        ],
      });
      await page.evaluate(() => window.__kivDev.stores.overlay.getState().openBilling('manual'));
      const topUp = dialog(page);
      await topUp.locator('[data-package]').first().waitFor();
      const pay = topUp.locator('.kiv-billing-pay');
      for (const [count, choose] of [[1, null], [2, null], [3, 'pkg-59']]) {
        if (choose) await topUp.locator(`[data-package="${choose}"]`).click();
        await pay.click();
        await waitInNode(async () => (await creates(backend)).length === count, `attempt ${count}`);
        await topUp.getByRole('alert').waitFor();
        await waitEnabled(pay, 'the pay button back');
      }
      const keys = (await creates(backend)).map((r) => r.headers['idempotency-key']);
      assert.equal(keys[0], keys[1]);
      assert.notEqual(keys[2], keys[0]);
      assert.deepEqual((await creates(backend)).map((r) => JSON.parse(r.body).packageKey), ['pkg-19', 'pkg-19', 'pkg-59']);

      // The fourth attempt creates an order 55 s past its expiry; a poll finds it more than
      // 60 s past and shows it expired.
      await pay.click();
      await topUp.getByText(en['billing.expired.title']).waitFor({ timeout: 30000 });
      await topUp.getByRole('button', { name: en['billing.retry'] }).click();
      await waitOnElement(topUp.locator('[data-package="pkg-59"]'), (item) => item.getAttribute('aria-pressed') === 'true', undefined, "the order's package selected");
    });
  } finally {
    await backend.stop();
  }
});
