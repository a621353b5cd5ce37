import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeTransport, removeTransport } from '../testing/fakeTransport';
import { resetLanguageStore } from '../texts/languageStore';
import { installStorage, memoryStorage } from '../base/storage';
import { translate } from '../texts/translate';
import { openExternal } from './openExternal';

const never = () => new Promise(() => {});

describe('openExternal', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    installStorage(memoryStorage({ 'kiv.desktop.language.v1': 'en' }));
    resetLanguageStore();
  });
  afterEach(() => {
    vi.useRealTimers();
    removeTransport();
    installStorage(undefined);
  });

  it('is false without the desktop host and sends nothing', async () => {
    removeTransport();
    await expect(openExternal('https://example.com')).resolves.toBe(false);
  });

  it('uses the shell opener when it answers', async () => {
    const fake = installFakeTransport(() => null);
    await expect(openExternal('https://example.com')).resolves.toBe(true);
    expect(fake.calls.map((c) => c.cmd)).toEqual(['plugin:opener|open_url']);
  });

  it('falls back to the core opener after 4 s, which gets the rest of the 10 s', async () => {
    let fallbackAt = 0;
    const fake = installFakeTransport((cmd) => {
      if (cmd === 'plugin:opener|open_url') return never();
      fallbackAt = Date.now();
      return never();
    });
    const started = Date.now();
    const opened = openExternal('https://example.com');
    const outcome = expect(opened).rejects.toThrow(translate('en', 'errors.browser.timeout'));
    await vi.advanceTimersByTimeAsync(4_000);
    expect(fake.calls.map((c) => c.cmd)).toEqual(['plugin:opener|open_url', 'open_external_url']);
    expect(fake.calls[1].args).toEqual({ url: 'https://example.com' });
    expect(fallbackAt - started).toBe(4_000);
    await vi.advanceTimersByTimeAsync(5_999);
    let settled = false;
    opened.then(() => (settled = true), () => (settled = true));
    await Promise.resolve();
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await outcome;
  });

  it.each([
    ['the opener fails and the fallback fails', 'errors.browser.failed', () => Promise.reject(new Error('no opener'))],
    ['the opener hangs and the fallback fails', 'errors.browser.timeout', never],
  ])('%s', async (_name, key, firstAnswer) => {
    installFakeTransport((cmd) => (cmd === 'plugin:opener|open_url' ? firstAnswer() : Promise.reject(new Error('no browser'))));
    const opened = openExternal('https://example.com');
    const outcome = expect(opened).rejects.toThrow(translate('en', key));
    await vi.advanceTimersByTimeAsync(10_000);
    await outcome;
  });

  it('resolves true when the fallback succeeds', async () => {
    installFakeTransport((cmd) => (cmd === 'plugin:opener|open_url' ? Promise.reject(new Error('x')) : { ok: true }));
    await expect(openExternal('https://example.com')).resolves.toBe(true);
  });
});
