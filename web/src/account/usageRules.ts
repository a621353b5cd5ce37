// The Usage & Credits tab's rules: the ledger walk back 30 days, the 30-day summary, the
// day groups and the labels of reasons and order statuses.
import { isObject, nonBlank } from '../stores/values';
import type { CreditsRequest } from './billingClient';

export const LEDGER_PAGE_SIZE = 100;
export const LEDGER_WINDOW_MS = 30 * 86_400_000;
export const ORDER_LIST_SIZE = 20;
export const DEFAULT_LOW_BALANCE_THRESHOLD = 200;
export const REPEATED_CURSOR = 'Repeated Credits cursor';

export interface LedgerEntry {
  id?: string;
  delta?: number;
  reason?: string;
  createdAt?: string;
  [other: string]: unknown;
}

export interface CreditsAnswer {
  account?: { balance?: unknown; lowBalanceThreshold?: unknown; [other: string]: unknown };
  ledger: LedgerEntry[];
  pagination?: { nextCursor?: unknown };
  [other: string]: unknown;
}

export function readCreditsAnswer(reply: unknown): CreditsAnswer {
  const source = isObject(reply) ? reply : {};
  return {
    ...source,
    account: isObject(source.account) ? source.account : undefined,
    ledger: Array.isArray(source.ledger) ? (source.ledger.filter(isObject) as LedgerEntry[]) : [],
    pagination: isObject(source.pagination) ? source.pagination : undefined,
  };
}

export function nextCursorOf(answer: CreditsAnswer | undefined): string | undefined {
  return nonBlank(answer?.pagination?.nextCursor);
}

function olderThan(entry: LedgerEntry, cutoff: number): boolean {
  if (typeof entry.createdAt !== 'string') return false;
  const time = Date.parse(entry.createdAt);
  return !Number.isNaN(time) && time < cutoff;
}

// Reads the ledger back at least 30 days: while the last page is wholly inside the window
// and names a next page, the next page is read. `isCurrent` stops a walk a newer load
// replaced.
export async function readLedgerWindow(
  getCredits: (request: CreditsRequest) => Promise<unknown>,
  now: number,
  isCurrent: () => boolean = () => true,
): Promise<CreditsAnswer> {
  let last = readCreditsAnswer(await getCredits({ limit: LEDGER_PAGE_SIZE }));
  const ledger = [...last.ledger];
  const cutoff = now - LEDGER_WINDOW_MS;
  const used = new Set<string>();
  let page = last.ledger;
  for (;;) {
    const cursor = nextCursorOf(last);
    if (!cursor || ledger.length === 0 || page.some((entry) => olderThan(entry, cutoff))) break;
    if (used.has(cursor)) throw new Error(REPEATED_CURSOR);
    used.add(cursor);
    last = readCreditsAnswer(await getCredits({ limit: LEDGER_PAGE_SIZE, cursor }));
    if (!isCurrent()) break;
    page = last.ledger;
    ledger.push(...page);
    if (page.length === 0) break;
  }
  return { ...last, ledger };
}

export interface UsageSummary {
  credits: number;
  count: number;
}

export function usageSummary(ledger: readonly LedgerEntry[], now: number): UsageSummary {
  const cutoff = now - LEDGER_WINDOW_MS;
  let credits = 0;
  let count = 0;
  for (const entry of ledger) {
    const time = typeof entry.createdAt === 'string' ? Date.parse(entry.createdAt) : NaN;
    if (Number.isNaN(time) || time < cutoff) continue;
    if (typeof entry.delta !== 'number' || !(entry.delta < 0)) continue;
    credits -= entry.delta;
    count += 1;
  }
  return { credits, count };
}

export interface LedgerDay {
  // Local calendar day "YYYY-MM-DD", or none for entries without a valid time.
  day?: string;
  date?: Date;
  total: number;
  entries: LedgerEntry[];
}

function localDay(date: Date): string {
  const pad = (value: number) => String(value).padStart(2, '0');
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

// Entries grouped by local day, newest day first, the undated group last.
export function ledgerDays(ledger: readonly LedgerEntry[]): LedgerDay[] {
  const days = new Map<string, LedgerDay>();
  const undated: LedgerDay = { total: 0, entries: [] };
  for (const entry of ledger) {
    const time = typeof entry.createdAt === 'string' ? Date.parse(entry.createdAt) : NaN;
    const delta = typeof entry.delta === 'number' && Number.isFinite(entry.delta) ? entry.delta : 0;
    let group = undated;
    if (!Number.isNaN(time)) {
      const date = new Date(time);
      const day = localDay(date);
      group = days.get(day) ?? { day, date, total: 0, entries: [] };
      days.set(day, group);
    }
    group.entries.push(entry);
    group.total += delta;
  }
  const sorted = [...days.values()].sort((a, b) => (a.day! < b.day! ? 1 : -1));
  return undated.entries.length > 0 ? [...sorted, undated] : sorted;
}

const KNOWN_REASONS = new Set(['alpha_grant', 'alpha_migration', 'response_completed', 'response_failed', 'response_cancelled']);

export function reasonLabel(reason: unknown, text: (key: string) => string): string {
  const trimmed = typeof reason === 'string' ? reason.trim() : '';
  if (trimmed === '') return text('settings.ledger.reason.default');
  const lower = trimmed.toLowerCase();
  if (KNOWN_REASONS.has(lower)) return text(`settings.ledger.reason.${lower}`);
  return trimmed
    .split(/[_\-\s]+/)
    .filter((word) => word !== '')
    .map((word) => word[0].toUpperCase() + word.slice(1))
    .join(' ');
}

// A signed number: a leading "+" for positive ones.
export function signedNumber(value: number, format: (value: number) => string): string {
  return value > 0 ? `+${format(value)}` : format(value);
}

const ORDER_STATUSES = new Set(['created', 'pending', 'paid', 'gateway_error', 'cancelled', 'expired']);

export function orderStatusKey(status: unknown): string {
  return typeof status === 'string' && ORDER_STATUSES.has(status) ? `billing.status.${status}` : 'settings.usage.unknownStatus';
}

export function lowBalanceThreshold(answer: CreditsAnswer | undefined): number {
  const threshold = answer?.account?.lowBalanceThreshold;
  return typeof threshold === 'number' && Number.isFinite(threshold) ? threshold : DEFAULT_LOW_BALANCE_THRESHOLD;
}
