// The fake Kiv-Server's billing replies the top-up tests script, and the dialog's locator.
import { profileRoute, readyRoute, TEST_USER } from './signIn.mjs';

export const PACKAGES = {
  enabled: true,
  paymentTypes: ['alipay'],
  catalog: {
    displayCurrency: 'CNY',
    packages: [
      { key: 'pkg-39', credits: 4000, amountMinor: 3900 },
      { key: 'pkg-19', credits: 2000, amountMinor: 1900 },
      { key: 'pkg-59', credits: 6000, amountMinor: 5900 },
    ],
  },
};
export const QR_CONTENT = 'https://qr.alipay.example/pay/ord-1';

export function order(status, extra = {}) {
  return {
    order: {
      id: 'ord-1', status, packageKey: 'pkg-19', amountMinor: 1900, credits: 2000,
      createdAt: new Date().toISOString(), expiresAt: new Date(Date.now() + 15 * 60_000).toISOString(),
      payUrl: 'https://pay.example/ord-1', qrCodeContent: QR_CONTENT, qrCodeImage: 'http://insecure.example/qr.png',
      ...extra,
    },
  };
}

export const base = (balance) => [
  readyRoute(),
  profileRoute(TEST_USER),
  { method: 'GET', path: '/api/app/config', body: { version: 'cfg-1' } },
  { method: 'GET', path: '/api/billing/packages', body: PACKAGES },
  { method: 'GET', path: '/api/credits', body: { account: { balance }, ledger: [] } },
  { method: 'GET', path: '/api/billing/orders', body: { orders: [] } },
];

export const topUpDialog = (page) => page.locator('[role="dialog"][aria-labelledby="kiv-billing-title"]');
