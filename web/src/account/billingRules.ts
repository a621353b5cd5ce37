// The top-up rules: the catalogue as the page reads it, prices, the custom amount check,
// the order request, the phase of an order, the poll delay and the failure kinds.
import { isAuthFailureLoose, isAuthRequiredError, isRetryableError, isTimeoutError, KivBackendCommandError, failureText } from '../bridge/backendError';
import { isObject, nonBlank } from '../stores/values';
import { BillingDesktopRequiredError } from './billingClient';

// One Kiv-Lite turn in Credits, for the turn estimates.
export const LITE_TURN_CREDITS = 44;
export const EXPIRY_GRACE_MS = 60_000;
export const POLL_STEP_MS = 3_000;
export const MAX_POLL_STEPS = 4;
export const CUSTOM_DIGITS = 6;

export interface BillingPackage {
  key: string;
  credits: number;
  amountMinor: number;
  bonusPercent?: number;
  listCurrency?: string;
  listAmountMinor?: number;
}

export interface CustomOffer {
  minCredits: number;
  maxCredits: number;
  stepCredits: number;
  amountMinorPer1000Credits: number;
  listMinorPer1000Credits: number;
}

export interface Catalogue {
  enabled: boolean;
  paymentTypes: string[];
  packages: BillingPackage[];
  displayCurrency: string;
  custom?: CustomOffer;
}

const positive = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value) && value > 0;
const numberOr = (value: unknown, fallback: number) => (typeof value === 'number' && Number.isFinite(value) ? value : fallback);

function readPackage(value: unknown): BillingPackage | undefined {
  if (!isObject(value) || typeof value.key !== 'string' || value.key.startsWith('custom')) return undefined;
  if (!positive(value.amountMinor) || !positive(value.credits)) return undefined;
  const item: BillingPackage = { key: value.key, credits: value.credits, amountMinor: value.amountMinor };
  if (typeof value.bonusPercent === 'number') item.bonusPercent = value.bonusPercent;
  if (typeof value.listCurrency === 'string') item.listCurrency = value.listCurrency;
  if (typeof value.listAmountMinor === 'number') item.listAmountMinor = value.listAmountMinor;
  return item;
}

function readCustom(value: unknown): CustomOffer | undefined {
  if (!isObject(value)) return undefined;
  return {
    minCredits: numberOr(value.minCredits, 0),
    maxCredits: numberOr(value.maxCredits, Number.MAX_SAFE_INTEGER),
    stepCredits: numberOr(value.stepCredits, 1),
    amountMinorPer1000Credits: numberOr(value.amountMinorPer1000Credits, 0),
    listMinorPer1000Credits: numberOr(value.listMinorPer1000Credits, numberOr(value.amountMinorPer1000Credits, 0)),
  };
}

export function readCatalogue(reply: unknown): Catalogue {
  const source = isObject(reply) ? reply : {};
  const types = Array.isArray(source.paymentTypes) ? source.paymentTypes.filter((type): type is string => typeof type === 'string') : [];
  let effective: Record<string, unknown> | undefined;
  if (isObject(source.catalog) && Array.isArray(source.catalog.packages)) effective = source.catalog;
  else if (isObject(source.usd) && Array.isArray(source.usd.packages) && source.usd.packages.length > 0) {
    effective = { displayCurrency: 'USD', packages: source.usd.packages, custom: source.usd.custom ?? null };
  }
  const packages = effective ? (effective.packages as unknown[]).map(readPackage).filter((item): item is BillingPackage => item !== undefined) : [];
  packages.sort((a, b) => a.amountMinor - b.amountMinor);
  return {
    enabled: source.enabled === true,
    paymentTypes: types.length > 0 ? types : ['alipay'],
    packages,
    displayCurrency: nonBlank(effective?.displayCurrency) ?? 'USD',
    custom: effective ? readCustom(effective.custom) : undefined,
  };
}

function minorText(symbol: string, minor: number): string {
  const major = minor / 100;
  return `${symbol}${Number.isInteger(major) ? String(major) : major.toFixed(2)}`;
}

export const yuan = (fen: number) => minorText('¥', fen);
export const usd = (cents: number) => minorText('$', cents);

export interface Priced {
  amountMinor?: unknown;
  listCurrency?: unknown;
  listAmountMinor?: unknown;
}

function foreignList(item: Priced): { currency: string; amount: number } | undefined {
  const currency = nonBlank(item.listCurrency);
  if (!currency || currency === 'CNY' || typeof item.listAmountMinor !== 'number') return undefined;
  return { currency, amount: item.listAmountMinor };
}

function listText(currency: string, amount: number): string {
  return currency === 'USD' ? usd(amount) : `${minorText('', amount)} ${currency}`;
}

export function shownPrice(item: Priced): string {
  const foreign = foreignList(item);
  return foreign ? listText(foreign.currency, foreign.amount) : yuan(numberOr(item.amountMinor, 0));
}

export function fullPriceLabel(item: Priced): string {
  const foreign = foreignList(item);
  const cny = yuan(numberOr(item.amountMinor, 0));
  return foreign ? `${listText(foreign.currency, foreign.amount)} (${cny})` : cny;
}

export function liteTurns(credits: number): number {
  return Math.floor(credits / LITE_TURN_CREDITS);
}

export type CustomCheck =
  | { kind: 'empty' | 'not_integer' | 'too_small' | 'too_large' | 'not_step' }
  | { kind: 'valid'; credits: number; amountMinor: number; listAmountMinor: number };

export function checkCustomCredits(text: string, offer: CustomOffer): CustomCheck {
  const trimmed = text.trim();
  if (trimmed === '') return { kind: 'empty' };
  if (!/^\d+$/.test(trimmed)) return { kind: 'not_integer' };
  const credits = Number(trimmed);
  if (credits < offer.minCredits) return { kind: 'too_small' };
  if (credits > offer.maxCredits) return { kind: 'too_large' };
  if (offer.stepCredits > 0 && credits % offer.stepCredits !== 0) return { kind: 'not_step' };
  return {
    kind: 'valid',
    credits,
    amountMinor: Math.round((credits / 1000) * offer.amountMinorPer1000Credits),
    listAmountMinor: Math.round((credits / 1000) * offer.listMinorPer1000Credits),
  };
}

export const CUSTOM_CHECK_TEXTS: Record<string, string> = {
  empty: 'billing.customCredits.empty',
  not_integer: 'billing.customCredits.notStep',
  not_step: 'billing.customCredits.notStep',
  too_small: 'billing.customCredits.tooSmall',
  too_large: 'billing.customCredits.tooLarge',
};

// Typing keeps digits only, at most six.
export function customDigits(typed: string): string {
  return typed.replace(/\D/g, '').slice(0, CUSTOM_DIGITS);
}

export type Selection = { kind: 'package'; key: string } | { kind: 'custom' };

export type OrderChoice =
  | { valid: false; check: string }
  | { valid: true; packageKey?: string; customCredits?: number; credits: number; amountMinor: number; listCurrency: string; listAmountMinor: number };

export function orderChoice(catalogue: Catalogue, selection: Selection, customText: string): OrderChoice {
  if (selection.kind === 'package') {
    const item = catalogue.packages.find((candidate) => candidate.key === selection.key);
    if (!item) return { valid: false, check: 'empty' };
    const hasList = item.listCurrency !== undefined && item.listAmountMinor !== undefined;
    return {
      valid: true,
      packageKey: item.key,
      credits: item.credits,
      amountMinor: item.amountMinor,
      listCurrency: hasList ? item.listCurrency! : 'CNY',
      listAmountMinor: hasList ? item.listAmountMinor! : item.amountMinor,
    };
  }
  if (!catalogue.custom) return { valid: false, check: 'empty' };
  const check = checkCustomCredits(customText, catalogue.custom);
  if (check.kind !== 'valid') return { valid: false, check: check.kind };
  return {
    valid: true,
    customCredits: check.credits,
    credits: check.credits,
    amountMinor: check.amountMinor,
    listCurrency: catalogue.displayCurrency,
    listAmountMinor: check.listAmountMinor,
  };
}

// What identifies an order request: a package key, or the custom Credits.
export function choiceKey(choice: OrderChoice): string | undefined {
  if (!choice.valid) return undefined;
  return choice.packageKey !== undefined ? `package:${choice.packageKey}` : `custom:${choice.customCredits}`;
}

export type OrderPhase = 'paid' | 'gateway_error' | 'expired' | 'awaiting_payment';

export function orderPhase(order: Record<string, unknown>, now: number): OrderPhase {
  switch (order.status) {
    case 'paid':
      return 'paid';
    case 'gateway_error':
      return 'gateway_error';
    case 'expired':
    case 'cancelled':
      return 'expired';
    default: {
      const expiry = typeof order.expiresAt === 'string' ? Date.parse(order.expiresAt) : NaN;
      return !Number.isNaN(expiry) && now - expiry > EXPIRY_GRACE_MS ? 'expired' : 'awaiting_payment';
    }
  }
}

export function pollDelay(pollFailures: number): number {
  return POLL_STEP_MS * Math.min(1 + pollFailures, MAX_POLL_STEPS);
}

export type FailureKind = 'payments_disabled' | 'auth' | 'network' | 'desktop_required' | 'unsupported' | 'unknown';

export const FAILURE_TEXTS: Record<FailureKind, string> = {
  payments_disabled: 'billing.disabled.body',
  auth: 'billing.failure.auth',
  network: 'billing.failure.network',
  desktop_required: 'billing.failure.desktop',
  unsupported: 'billing.failure.unsupported',
  unknown: 'billing.failure.unknown',
};

const UNSUPPORTED_CODES = new Set(['payment_type_unsupported', 'invalid_package', 'invalid_argument']);

export function billingFailureKind(error: unknown): FailureKind {
  if (error instanceof BillingDesktopRequiredError) return 'desktop_required';
  if (error instanceof KivBackendCommandError) {
    if (error.code === 'payments_disabled') return 'payments_disabled';
    if (UNSUPPORTED_CODES.has(error.code)) return 'unsupported';
    if (isAuthRequiredError(error) || isAuthFailureLoose(error)) return 'auth';
    if (error.status === 404) return 'unsupported';
    if (isTimeoutError(error) || isRetryableError(error)) return 'network';
    return 'unknown';
  }
  if (isAuthFailureLoose(error)) return 'auth';
  if (failureText(error).includes('payments_disabled')) return 'payments_disabled';
  return 'unknown';
}

// "desk-" and a random UUID, or, without one, the time in base 36 and ten random characters.
export function newClientRequestId(
  randomUUID: (() => string) | null = globalThis.crypto?.randomUUID?.bind(globalThis.crypto) ?? null,
  now: () => number = Date.now,
  random: () => number = Math.random,
): string {
  if (randomUUID) return `desk-${randomUUID()}`;
  let tail = '';
  for (let i = 0; i < 10; i += 1) tail += Math.floor(random() * 36).toString(36);
  return `desk-${now().toString(36)}-${tail}`;
}

// The client request id bound to the request it was made for: the same request keeps its
// id until an order exists, a different package or amount gets a new one.
export class ClientRequestIds {
  private current: { key: string; id: string } | undefined;

  constructor(private readonly make: () => string = () => newClientRequestId()) {}

  idFor(key: string): string {
    if (this.current?.key !== key) this.current = { key, id: this.make() };
    return this.current.id;
  }

  orderCreated(): void {
    this.current = undefined;
  }
}

// Where "choose again" lands: the order's package when still offered, else custom, with
// the order's Credits as the custom text for a custom order.
export function selectionAfterOrder(catalogue: Catalogue, order: Record<string, unknown>): { selection: Selection; customText: string } {
  const key = typeof order.packageKey === 'string' ? order.packageKey : '';
  const offered = catalogue.packages.some((item) => item.key === key);
  const customText = key === 'custom_usd' && typeof order.credits === 'number' ? String(order.credits) : '';
  return { selection: offered ? { kind: 'package', key } : { kind: 'custom' }, customText };
}
