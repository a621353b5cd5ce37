import { describe, expect, it } from 'vitest';
import { DesktopBreloAuthError } from './breloErrors';
import { translate } from '../texts/translate';
import { avatarRefusal, linkFailureKey, linkOutcome, profileName } from '../settings/accountRules';
import { ledgerDays, lowBalanceThreshold, readCreditsAnswer, readLedgerWindow, reasonLabel, signedNumber, usageSummary } from './usageRules';

const en = (key: string) => translate('en', key);
const NOW = Date.parse('2026-03-31T12:00:00Z');
const daysAgo = (days: number) => new Date(NOW - days * 86_400_000).toISOString();

function pages(replies: Record<string, unknown>) {
  const requests: unknown[] = [];
  return {
    requests,
    get: async (request: { limit?: number; cursor?: string }) => {
      requests.push(request);
      const reply = replies[request.cursor ?? 'first'];
      if (reply instanceof Error) throw reply;
      return reply;
    },
  };
}

describe('ledger walk back 30 days', () => {
  it('follows cursors while each page lies wholly inside the window, and stops at the page that reaches past it', async () => {
    const source = pages({
      first: { account: { balance: 10 }, ledger: [{ id: 'a', createdAt: daysAgo(1) }, { id: 'b' }], pagination: { nextCursor: 'c2' } },
      c2: { ledger: [{ id: 'c', createdAt: daysAgo(20) }], pagination: { nextCursor: 'c3' } },
      c3: { ledger: [{ id: 'd', createdAt: daysAgo(29) }, { id: 'e', createdAt: daysAgo(31) }], pagination: { nextCursor: 'c4' } },
    });
    const answer = await readLedgerWindow(source.get, NOW);
    expect(answer.ledger.map((entry) => entry.id)).toEqual(['a', 'b', 'c', 'd', 'e']);
    expect(answer.pagination).toEqual({ nextCursor: 'c4' });
    expect(source.requests).toEqual([{ limit: 100 }, { limit: 100, cursor: 'c2' }, { limit: 100, cursor: 'c3' }]);
  });

  it('ends on an empty page, on an empty first page, and fails on a repeated cursor', async () => {
    const empty = pages({ first: { ledger: [{ createdAt: daysAgo(1) }], pagination: { nextCursor: 'x' } }, x: { ledger: [], pagination: { nextCursor: 'y' } } });
    expect((await readLedgerWindow(empty.get, NOW)).ledger).toHaveLength(1);
    expect(empty.requests).toHaveLength(2);

    const none = pages({ first: { ledger: [], pagination: { nextCursor: 'x' } } });
    await readLedgerWindow(none.get, NOW);
    expect(none.requests).toHaveLength(1);

    const loop = pages({
      first: { ledger: [{ createdAt: daysAgo(1) }], pagination: { nextCursor: 'x' } },
      x: { ledger: [{ createdAt: daysAgo(2) }], pagination: { nextCursor: 'x' } },
    });
    await expect(readLedgerWindow(loop.get, NOW)).rejects.toThrow('Repeated Credits cursor');
  });

  it('a walk that a newer load replaced stops after the answer in flight', async () => {
    let current = true;
    const source = pages({
      first: { ledger: [{ createdAt: daysAgo(1) }], pagination: { nextCursor: 'x' } },
      x: { ledger: [{ createdAt: daysAgo(2) }], pagination: { nextCursor: 'y' } },
      y: { ledger: [{ createdAt: daysAgo(3) }] },
    });
    const walk = readLedgerWindow(async (request) => {
      const reply = await source.get(request);
      if (request.cursor === 'x') current = false;
      return reply;
    }, NOW, () => current);
    await walk;
    expect(source.requests).toHaveLength(2);
  });
});

describe('usage display', () => {
  it('30-day summary counts negative deltas with valid times inside the window', () => {
    const ledger = [
      { delta: -44, createdAt: daysAgo(1) },
      { delta: -6, createdAt: daysAgo(29.9) },
      { delta: 500, createdAt: daysAgo(2) },
      { delta: -10, createdAt: daysAgo(31) },
      { delta: -3 },
      { delta: '-7', createdAt: daysAgo(1) },
    ];
    expect(usageSummary(ledger as never, NOW)).toEqual({ credits: 50, count: 2 });
  });

  it('day groups: newest first, undated last, with their sums', () => {
    const at = (y: number, m: number, d: number, h: number) => new Date(y, m - 1, d, h).toISOString();
    const groups = ledgerDays([
      { id: '1', delta: -5, createdAt: at(2026, 3, 1, 9) },
      { id: '2', delta: 100, createdAt: at(2026, 3, 2, 1) },
      { id: '3', delta: -2 },
      { id: '4', delta: -3, createdAt: at(2026, 3, 1, 23) },
      { id: '5', delta: -1, createdAt: 'never' },
    ]);
    expect(groups.map((group) => [group.day, group.total, group.entries.map((entry) => entry.id)])).toEqual([
      ['2026-03-02', 100, ['2']],
      ['2026-03-01', -8, ['1', '4']],
      [undefined, -3, ['3', '5']],
    ]);
  });

  it.each([
    ['alpha_grant', 'Alpha Grant'],
    [' RESPONSE_COMPLETED ', en('settings.ledger.reason.response_completed')],
    ['provider_refund', 'Provider Refund'],
    ['manual-adjust  fix', 'Manual Adjust Fix'],
    ['', en('settings.ledger.reason.default')],
    [undefined, en('settings.ledger.reason.default')],
  ])('reason %j reads %s', (reason, label) => {
    expect(reasonLabel(reason, en)).toBe(label);
  });

  it('signed numbers and the low-balance threshold', () => {
    const format = (value: number) => value.toLocaleString('en');
    expect([signedNumber(1500, format), signedNumber(-44, format), signedNumber(0, format)]).toEqual(['+1,500', '-44', '0']);
    expect(lowBalanceThreshold(readCreditsAnswer({ account: { balance: 150 } }))).toBe(200);
    expect(lowBalanceThreshold(readCreditsAnswer({ account: { lowBalanceThreshold: 50 } }))).toBe(50);
  });
});

describe('account rules', () => {
  const user = { id: 'u1', email: 'mia@example.com', displayName: 'Mia', avatarUrl: null, status: null };

  it('profile name and e-mail fall back in order', () => {
    expect(profileName({ nickname: 'Mimi', email: 'p@example.com' }, user, en)).toEqual({ name: 'Mimi', email: 'p@example.com' });
    expect(profileName({ nickname: '', displayName: 'Dee' }, user, en)).toEqual({ name: 'Dee', email: 'mia@example.com' });
    expect(profileName(undefined, undefined, en)).toEqual({ name: en('settings.account.kivUser'), email: en('settings.profile.emailFallback') });
  });

  it.each([
    [{ type: 'image/png', size: 10_485_760 }, undefined],
    [{ type: 'image/png', size: 10_485_761 }, 'settings.avatar.tooLarge'],
    [{ type: 'application/pdf', size: 10 }, 'settings.avatar.imagesOnly'],
    [{ type: '', size: 10 }, 'settings.avatar.imagesOnly'],
  ])('avatar file %j', (file, refusal) => {
    expect(avatarRefusal(file)).toBe(refusal);
  });

  it('Brelo link outcomes', () => {
    const session = (id: string) => ({ kind: 'session' as const, session: { accessToken: 'a', refreshToken: 'r', user: { ...user, id } } });
    expect(linkOutcome(session('u1'), 'u1')).toEqual({ tone: 'commit' });
    expect(linkOutcome(session('u2'), 'u1')).toEqual({ tone: 'error', key: 'settings.brelo.wrongAccount' });
    expect(linkOutcome({ kind: 'unmapped', reason: 'identity_conflict', message: '' }, 'u1')).toEqual({ tone: 'error', key: 'settings.brelo.linkConflict' });
    expect(linkOutcome({ kind: 'unmapped', reason: 'existing_kiv_account', message: '' }, 'u1')).toEqual({ tone: 'error', key: 'settings.brelo.linkRetry' });
  });

  it.each([
    ['brelo_claim_email_mismatch', 'settings.brelo.linkEmailMismatch'],
    ['brelo_email_not_verified', 'settings.brelo.linkUnverified'],
    ['brelo_identity_conflict', 'settings.brelo.linkConflict'],
    ['brelo_claim_session_required', 'settings.brelo.linkSessionExpired'],
    ['brelo_claim_proof_invalid', 'settings.brelo.linkSessionExpired'],
    ['something_else', 'settings.brelo.linkRetry'],
  ])('link failure %s', (code, key) => {
    expect(linkFailureKey(new DesktopBreloAuthError('x', code))).toBe(key);
  });

  it('a failure that is not a hand-off error counts as no code', () => {
    const plain = Object.assign(new Error('x'), { code: 'brelo_email_not_verified' });
    expect(linkFailureKey(plain)).toBe('settings.brelo.linkRetry');
  });
});
