import { describe, expect, it } from 'vitest';
import { KivBackendCommandError } from '../bridge/backendError';
import { BillingDesktopRequiredError } from './billingClient';
import {
  billingFailureKind,
  checkCustomCredits,
  choiceKey,
  ClientRequestIds,
  customDigits,
  fullPriceLabel,
  liteTurns,
  newClientRequestId,
  orderChoice,
  orderPhase,
  pollDelay,
  readCatalogue,
  selectionAfterOrder,
  shownPrice,
} from './billingRules';

const pkg = (key: string, amountMinor: number, credits: number, extra = {}) => ({ key, amountMinor, credits, ...extra });
const custom = { minCredits: 5000, maxCredits: 200000, stepCredits: 1000, amountMinorPer1000Credits: 700, listMinorPer1000Credits: 100 };

describe('catalogue', () => {
  it('sorts packages by price, drops custom and empty ones, and keeps the custom offer', () => {
    const catalogue = readCatalogue({
      enabled: true,
      paymentTypes: [],
      catalog: { displayCurrency: 'CNY', packages: [pkg('b', 3900, 4000), pkg('a', 1900, 2000), pkg('c', 5900, 6000), pkg('custom_x', 100, 1), pkg('z', 0, 10), { key: 5, amountMinor: 1, credits: 1 }], custom },
    });
    expect(catalogue.packages.map((item) => item.key)).toEqual(['a', 'b', 'c']);
    expect(catalogue.paymentTypes).toEqual(['alipay']);
    expect(catalogue.displayCurrency).toBe('CNY');
    expect(catalogue.custom).toEqual(custom);
    expect(catalogue.enabled).toBe(true);
  });

  it('falls back to the usd catalogue, and to none', () => {
    const usdOnly = readCatalogue({ enabled: true, catalog: {}, usd: { packages: [pkg('u', 1900, 2000, { listCurrency: 'USD', listAmountMinor: 299 })] } });
    expect(usdOnly.displayCurrency).toBe('USD');
    expect(usdOnly.packages.map((item) => item.key)).toEqual(['u']);
    expect(usdOnly.custom).toBeUndefined();
    const none = readCatalogue({ enabled: false, usd: { packages: [] }, paymentTypes: ['alipay', 'card'] });
    expect(none.packages).toEqual([]);
    expect(none.paymentTypes).toEqual(['alipay', 'card']);
    expect(none.enabled).toBe(false);
  });

  it.each([
    [pkg('a', 1900, 2000), '¥19', '¥19'],
    [pkg('a', 1950, 2000), '¥19.50', '¥19.50'],
    [pkg('a', 1900, 2000, { listCurrency: 'USD', listAmountMinor: 299 }), '$2.99', '$2.99 (¥19)'],
    [pkg('a', 1900, 2000, { listCurrency: 'CNY', listAmountMinor: 1900 }), '¥19', '¥19'],
    [pkg('a', 1900, 2000, { listCurrency: 'USD' }), '¥19', '¥19'],
  ])('price labels of %j', (item, shown, full) => {
    expect(shownPrice(item)).toBe(shown);
    expect(fullPriceLabel(item)).toBe(full);
  });

  it('turn estimates round down', () => {
    expect([liteTurns(2000), liteTurns(43), liteTurns(44)]).toEqual([45, 0, 1]);
  });
});

describe('custom Credits', () => {
  it('typing keeps at most six digits', () => {
    expect(customDigits('12,5a00')).toBe('12500');
    expect(customDigits('1234567')).toBe('123456');
  });

  it.each([
    ['', 'empty'],
    ['  ', 'empty'],
    ['12,5a00', 'not_integer'],
    [customDigits('12,5a00'), 'not_step'],
    ['4000', 'too_small'],
    ['201000', 'too_large'],
    ['5000', 'valid'],
  ])('%j is %s', (text, kind) => {
    expect(checkCustomCredits(text, custom).kind).toBe(kind);
  });

  it('a valid amount is priced per 1,000 Credits', () => {
    expect(checkCustomCredits('12000', custom)).toEqual({ kind: 'valid', credits: 12000, amountMinor: 8400, listAmountMinor: 1200 });
  });
});

describe('order requests', () => {
  const catalogue = readCatalogue({ enabled: true, catalog: { displayCurrency: 'USD', packages: [pkg('a', 1900, 2000), pkg('u', 3900, 4000, { listCurrency: 'USD', listAmountMinor: 599 })], custom } });

  it('a package, a listed package, custom and the invalid cases', () => {
    expect(orderChoice(catalogue, { kind: 'package', key: 'a' }, '')).toEqual({ valid: true, packageKey: 'a', credits: 2000, amountMinor: 1900, listCurrency: 'CNY', listAmountMinor: 1900 });
    expect(orderChoice(catalogue, { kind: 'package', key: 'u' }, '')).toMatchObject({ listCurrency: 'USD', listAmountMinor: 599 });
    expect(orderChoice(catalogue, { kind: 'custom' }, '6000')).toEqual({ valid: true, customCredits: 6000, credits: 6000, amountMinor: 4200, listCurrency: 'USD', listAmountMinor: 600 });
    expect(orderChoice(catalogue, { kind: 'package', key: 'gone' }, '')).toEqual({ valid: false, check: 'empty' });
    expect(orderChoice(catalogue, { kind: 'custom' }, '6500')).toEqual({ valid: false, check: 'not_step' });
    expect(orderChoice(readCatalogue({ enabled: true, catalog: { packages: [] } }), { kind: 'custom' }, '6000')).toEqual({ valid: false, check: 'empty' });
  });

  it('the client request id is kept for the same request until an order exists, and renewed for another', () => {
    let made = 0;
    const ids = new ClientRequestIds(() => `id-${++made}`);
    const a = choiceKey(orderChoice(catalogue, { kind: 'package', key: 'a' }, ''))!;
    const u = choiceKey(orderChoice(catalogue, { kind: 'package', key: 'u' }, ''))!;
    const c6 = choiceKey(orderChoice(catalogue, { kind: 'custom' }, '6000'))!;
    const c7 = choiceKey(orderChoice(catalogue, { kind: 'custom' }, '7000'))!;
    expect([ids.idFor(a), ids.idFor(a)]).toEqual(['id-1', 'id-1']);
    expect(ids.idFor(u)).toBe('id-2');
    expect(ids.idFor(a)).toBe('id-3');
    expect([ids.idFor(c6), ids.idFor(c7)]).toEqual(['id-4', 'id-5']);
    ids.orderCreated();
    expect(ids.idFor(c7)).toBe('id-6');
  });

  it('client request ids: a UUID, or the time and ten random characters', () => {
    expect(newClientRequestId(() => 'uuid')).toBe('desk-uuid');
    expect(newClientRequestId(null, () => 36 * 36, () => 0.5)).toBe('desk-100-iiiiiiiiii');
  });

  it('choosing again selects the order\'s package when still offered, else custom', () => {
    expect(selectionAfterOrder(catalogue, { packageKey: 'u', credits: 4000 })).toEqual({ selection: { kind: 'package', key: 'u' }, customText: '' });
    expect(selectionAfterOrder(catalogue, { packageKey: 'custom_usd', credits: 6000 })).toEqual({ selection: { kind: 'custom' }, customText: '6000' });
    expect(selectionAfterOrder(catalogue, { packageKey: 'retired', credits: 6000 })).toEqual({ selection: { kind: 'custom' }, customText: '' });
  });
});

describe('order phases and polling', () => {
  const expiresAt = '2026-03-01T10:00:00.000Z';
  const at = (seconds: number) => Date.parse(expiresAt) + seconds * 1000;

  it.each([
    ['paid', 0, 'paid'],
    ['gateway_error', 0, 'gateway_error'],
    ['expired', -600, 'expired'],
    ['cancelled', -600, 'expired'],
    ['pending', 59, 'awaiting_payment'],
    ['pending', 61, 'expired'],
    ['created', 61, 'expired'],
    ['whatever', 30, 'awaiting_payment'],
  ])('%s at %i s past the expiry is %s', (status, seconds, phase) => {
    expect(orderPhase({ status, expiresAt }, at(seconds))).toBe(phase);
  });

  it('an order without a readable expiry is awaited', () => {
    expect(orderPhase({ status: 'pending', expiresAt: 'soon' }, Date.now())).toBe('awaiting_payment');
  });

  it('poll delays grow 3, 6, 9, 12, 12 s with failures, and start at 3 again', () => {
    expect([0, 1, 2, 3, 4, 9, 0].map(pollDelay)).toEqual([3000, 6000, 9000, 12000, 12000, 12000, 3000]);
  });
});

describe('failure kinds', () => {
  const envelope = (code: string, status: number | null = null, retryable = false) => new KivBackendCommandError({ message: code, code, status, retryable });

  it.each([
    ['desktop required', new BillingDesktopRequiredError(), 'desktop_required'],
    ['payments disabled', envelope('payments_disabled', 403), 'payments_disabled'],
    ['unsupported type', envelope('payment_type_unsupported', 400), 'unsupported'],
    ['invalid package', envelope('invalid_package', 400), 'unsupported'],
    ['invalid argument', envelope('invalid_argument'), 'unsupported'],
    ['401', envelope('unauthorized', 401), 'auth'],
    ['session code', envelope('kiv_session_invalid', 403), 'auth'],
    ['404', envelope('not_found', 404), 'unsupported'],
    ['time-out', envelope('request_timeout'), 'network'],
    ['retryable 503', envelope('server_error', 503, true), 'network'],
    ['other envelope', envelope('server_error', 500), 'unknown'],
    ['plain 401 text', new Error('backend said 401'), 'auth'],
    ['plain payments_disabled', new Error('payments_disabled for now'), 'payments_disabled'],
    ['plain other', new Error('boom'), 'unknown'],
  ])('%s', (_name, error, kind) => {
    expect(billingFailureKind(error)).toBe(kind);
  });
});
