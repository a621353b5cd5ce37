// Buying Credits end to end: the sidebar's low-balance pill, the package choice, the Alipay
// QR code (read back with zbarimg), the order followed to "paid" and every balance display
// updated without a reload.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openPage, waitForCount, waitOnElement } from './support/browser.mjs';
import { startFakeKivServer } from './support/fakeKivServer.mjs';
import { withDevHost } from './support/session.mjs';
import { pageUrlWith, signIn } from './support/signIn.mjs';
import { base, order, QR_CONTENT, topUpDialog as dialog } from './support/billing.mjs';
import { en, fill, openSettings, photograph, settingsDialog } from './support/workspaceDialogs.mjs';

test('top-up: pay the preselected package, follow the order to paid, every balance updates', async () => {
  const backend = await startFakeKivServer();
  const scratch = mkdtempSync(join(tmpdir(), 'kiv-qr-'));
  try {
    await withDevHost(async ({ host, browser }) => {
      const context = await browser.newContext({ locale: 'en-US', viewport: { width: 1280, height: 800 } });
      const { page } = await openPage(context, pageUrlWith(host, backend));
      await signIn(page, backend, { routes: base(150) });
      const nudge = page.locator('.kiv-low-balance');
      await nudge.waitFor();
      assert.match(await nudge.textContent(), /150 · /);

      await openSettings(page);
      await settingsDialog(page).locator('.kiv-settings-tab[data-tab="usage"]').click();
      await waitOnElement(page.getByTestId('usage-balance'), (balance) => balance.textContent === '150', undefined, 'the Usage balance');
      assert.equal(await settingsDialog(page).getByRole('status').filter({ hasText: fill(en['settings.usage.low'], { threshold: '200' }) }).count(), 1);
      await settingsDialog(page).getByRole('button', { name: en['billing.account.topUp'], exact: true }).last().click();

      const topUp = dialog(page);
      await topUp.locator('[data-package]').first().waitFor();
      assert.deepEqual(await topUp.locator('[data-package]').evaluateAll((items) => items.map((item) => item.dataset.package)), ['pkg-19', 'pkg-39', 'pkg-59']);
      assert.equal(await topUp.locator('[data-package="pkg-19"]').getAttribute('aria-pressed'), 'true');
      assert.match(await topUp.locator('[data-package="pkg-39"]').textContent(), new RegExp(en['billing.package.popular']));

      await backend.setScript({
        routes: [
          { method: 'POST', path: '/api/billing/orders', body: order('pending') },
          { method: 'GET', path: '/api/billing/orders/ord-1', body: order('pending'), times: 2 },
          { method: 'GET', path: '/api/billing/orders/ord-1', body: order('paid') },
          ...base(150).filter((route) => route.path !== '/api/credits'),
          { method: 'GET', path: '/api/credits', body: { account: { balance: 2150 }, ledger: [] } },
        ],
      });
      await topUp.getByRole('button', { name: fill(en['billing.pay'], { amount: '¥19' }) }).click();
      const code = topUp.getByTestId('payment-code').locator('img');
      await code.waitFor();
      // The http image is not shown: the code is drawn from the content.
      assert.match(await code.getAttribute('src'), /^data:image\/png;base64,/);
      const shot = join(scratch, 'qr.png');
      writeFileSync(shot, await topUp.getByTestId('payment-code').screenshot());
      assert.equal(execFileSync('zbarimg', ['--quiet', '--raw', shot], { encoding: 'utf8' }).trim(), QR_CONTENT);
      await photograph(page, 'topup-awaiting-payment');

      await topUp.getByTestId('paid-balance').waitFor({ timeout: 30000 });
      assert.equal(await topUp.getByTestId('paid-balance').textContent(), fill(en['billing.paid.balance'], { balance: '2,150' }));
      const polls = (await backend.requests()).filter((request) => request.path === '/api/billing/orders/ord-1');
      assert.equal(polls.length, 3);
      await topUp.getByRole('button', { name: en['billing.paid.done'] }).click();
      await waitOnElement(page.getByTestId('usage-balance'), (balance) => balance.textContent === '2,150', undefined, 'the Usage balance after payment');
      await waitForCount(nudge, 0, 'the nudge to go');
      const create = (await backend.requests()).find((request) => request.method === 'POST' && request.path === '/api/billing/orders');
      assert.deepEqual(JSON.parse(create.body), { packageKey: 'pkg-19', paymentType: 'alipay', clientRequestId: create.headers['idempotency-key'] });
      assert.match(create.headers['idempotency-key'], /^desk-[0-9a-f-]{36}$/);
    });
  } finally {
    rmSync(scratch, { recursive: true, force: true });
    await backend.stop();
  }
});
