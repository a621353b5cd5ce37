import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeTransport, removeTransport, type FakeTransport } from '../testing/fakeTransport';
import { clearBackendLookups, installLookupClock, readCreditsCached, readReadinessCached, refreshBackendLookups } from './backendLookups';
import { announceCreditsChanged } from './creditsAnnouncement';
import { startCreditsPrefetch } from './creditsPrefetch';
import { PERF_LINE_PREFIX, TurnPerfLog } from './turnPerf';

let now = 0;
let fake: FakeTransport;
let creditsReply: unknown;

beforeEach(() => {
  now = 1_000_000;
  creditsReply = { account: { balance: 5 } };
  installLookupClock(() => now);
  fake = installFakeTransport((cmd) => (cmd === 'backend_get_credits' ? creditsReply : cmd === 'backend_get_ready' ? { status: 'ok' } : null));
});

afterEach(() => {
  clearBackendLookups();
  installLookupClock(null);
  removeTransport();
  vi.restoreAllMocks();
});

const config = (token: string) => ({ baseUrl: 'http://server', installationId: 'inst', modelId: 'kiv-pro', authorizationToken: token });
const reads = (cmd: string) => fake.calls.filter((call) => call.cmd === cmd);

describe('backend lookup cache', () => {
  it('reads once within 60 s, shares a running read and reads again for another key or later', async () => {
    await Promise.all([readCreditsCached(config('a')), readCreditsCached(config('a'))]);
    now += 59_999;
    await readCreditsCached(config('a'));
    expect(reads('backend_get_credits')).toHaveLength(1);
    expect(reads('backend_get_credits')[0].args).toEqual({ config: config('a'), request: { limit: 1 } });
    await readCreditsCached(config('b'));
    expect(reads('backend_get_credits')).toHaveLength(2);
    now += 60_000;
    await readCreditsCached(config('b'));
    expect(reads('backend_get_credits')).toHaveLength(3);
  });

  it('does not keep an empty answer', async () => {
    creditsReply = null;
    await readCreditsCached(config('a'));
    creditsReply = { account: { balance: 1 } };
    expect(await readCreditsCached(config('a'))).toEqual({ account: { balance: 1 } });
    expect(reads('backend_get_credits')).toHaveLength(2);
  });

  it('a refresh clears both and reads again only when signed in', async () => {
    await readReadinessCached(config('a'));
    refreshBackendLookups({ ...config('a'), authorizationToken: undefined });
    expect(reads('backend_get_ready')).toHaveLength(1);
    refreshBackendLookups(config('a'));
    await vi.waitFor(() => expect(reads('backend_get_ready')).toHaveLength(2));
    expect(reads('backend_get_credits')).toHaveLength(1);
  });
});

describe('credits prefetch', () => {
  it('primes both lookups, reads them anew on a payment announcement, and stops hearing it', async () => {
    const stop = startCreditsPrefetch(() => config('a'));
    await vi.waitFor(() => expect(reads('backend_get_ready')).toHaveLength(1));
    expect(reads('backend_get_credits')).toHaveLength(1);
    announceCreditsChanged(7);
    await vi.waitFor(() => expect(reads('backend_get_credits')).toHaveLength(2));
    expect(reads('backend_get_ready')).toHaveLength(2);
    stop();
    announceCreditsChanged(8);
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(reads('backend_get_credits')).toHaveLength(2);
  });
});

describe('turn timing', () => {
  it('writes nothing and calls no command with developer mode off', async () => {
    const info = vi.spyOn(console, 'info').mockImplementation(() => {});
    const perf = new TurnPerfLog(false);
    perf.mark('send');
    await perf.wait('harness.start', async () => 1);
    perf.execution('host');
    expect(info).not.toHaveBeenCalled();
    expect(fake.calls).toEqual([]);
  });

  it('writes each phase as one line, also for work that fails', async () => {
    vi.spyOn(console, 'info').mockImplementation(() => {});
    let clock = 100;
    const perf = new TurnPerfLog(true, () => clock, () => 1234.6);
    clock = 130;
    perf.mark('send');
    await expect(perf.wait('backend.credits', async () => {
      clock = 150;
      throw new Error('x');
    })).rejects.toThrow('x');
    perf.execution('webview');
    const lines = fake.calls.map((call) => call.args.line as string);
    expect(lines).toEqual([
      `${PERF_LINE_PREFIX}{"phase":"send","ms":30,"sinceSendMs":30}`,
      `${PERF_LINE_PREFIX}{"phase":"backend.credits","ms":20,"sinceSendMs":50}`,
      `${PERF_LINE_PREFIX}{"phase":"execution","mode":"webview"}`,
    ]);
    expect(perf.startedAtMs).toBe(1235);
  });
});
