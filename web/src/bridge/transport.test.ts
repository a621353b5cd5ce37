import { describe, expect, it, vi } from 'vitest';
import { createHttpTransport, createNativeTransport, hasNativeHost, type NativeHost } from './transport';

describe('native transport', () => {
  function fakeHost() {
    const posted: string[] = [];
    const host: NativeHost = { webkit: { messageHandlers: { kiv: { postMessage: (m: string) => posted.push(m) } } } };
    return { host, posted };
  }

  it('matches each answer to its call, in any order', async () => {
    const { host, posted } = fakeHost();
    expect(hasNativeHost(host)).toBe(true);
    const transport = createNativeTransport(host, 'main');
    const first = transport.invoke('set_ui_locale', { locale: 'en' });
    const second = transport.invoke('harness_status', {});
    const [a, b] = posted.map((m) => JSON.parse(m));
    expect(a).toEqual({ id: 1, cmd: 'set_ui_locale', args: { locale: 'en' } });
    host.__kivBridge!.settle(b.id, false, 'Command harness_status not allowed by ACL');
    host.__kivBridge!.settle(a.id, true, 'en');
    host.__kivBridge!.settle(a.id, true, 'again');
    await expect(first).resolves.toBe('en');
    await expect(second).rejects.toBe('Command harness_status not allowed by ACL');
  });

  it('delivers events with their source window to listeners until they unlisten', () => {
    const { host } = fakeHost();
    const transport = createNativeTransport(host, 'main');
    const seen: unknown[] = [];
    const stop = transport.listen('kiv-memory-changed', (r) => seen.push(r));
    host.__kivBridge!.event('kiv-memory-changed', { accountId: 'u1', name: 'dock' }, 'quick-kiv');
    host.__kivBridge!.event('kiv-memory-changed', null);
    host.__kivBridge!.event('other', 1);
    stop();
    host.__kivBridge!.event('kiv-memory-changed', {});
    expect(seen).toEqual([
      { event: 'kiv-memory-changed', payload: { accountId: 'u1', name: 'dock' }, windowLabel: 'quick-kiv' },
      { event: 'kiv-memory-changed', payload: null },
    ]);
    expect(hasNativeHost({})).toBe(false);
  });

  it('routes channel messages to the handler the channel was made for', () => {
    const { host } = fakeHost();
    const transport = createNativeTransport(host, 'main');
    const presses: unknown[] = [];
    const id = transport.channel((m) => presses.push(m));
    const other = transport.channel(() => presses.push('wrong'));
    expect(id).not.toBe(other);
    host.__kivBridge!.channel(id, { shortcut: 'Alt+Space', state: 'Pressed' });
    host.__kivBridge!.channel(999, 'nobody');
    expect(presses).toEqual([{ shortcut: 'Alt+Space', state: 'Pressed' }]);
  });
});

describe('http transport', () => {
  it('posts the call with the token and the window label and maps the answer', async () => {
    const fetch = vi.fn(async (_url: string, init: RequestInit) => {
      const body = JSON.parse(init.body as string);
      const answer = body.cmd === 'set_ui_locale' ? { ok: true, value: 'zh-CN' } : { ok: false, error: 'not implemented: x' };
      return new Response(JSON.stringify(answer));
    });
    const transport = createHttpTransport({ origin: 'http://127.0.0.1:9', token: 't0k', window: 'quick-kiv', fetch: fetch as never });
    await expect(transport.invoke('set_ui_locale', { locale: 'zh' })).resolves.toBe('zh-CN');
    await expect(transport.invoke('list_conversations', {})).rejects.toBe('not implemented: x');
    const [url, init] = fetch.mock.calls[0];
    expect(url).toBe('http://127.0.0.1:9/__kiv/invoke');
    expect((init.headers as Record<string, string>).Authorization).toBe('Bearer t0k');
    expect(JSON.parse(init.body as string)).toEqual({ cmd: 'set_ui_locale', args: { locale: 'zh' }, window: 'quick-kiv' });
  });

  it('opens one event stream for its window and routes events and channel messages', () => {
    const sources: { url: string; onData: (data: string) => void }[] = [];
    const transport = createHttpTransport({
      origin: 'http://127.0.0.1:9',
      token: 'a b',
      window: 'main',
      fetch: vi.fn() as never,
      openEvents: (url, onData) => sources.push({ url, onData }),
    });
    const seen: unknown[] = [];
    transport.listen('kiv-memory-changed', (r) => seen.push(r));
    transport.listen('kiv-deep-link', () => seen.push('wrong'));
    const channel = transport.channel((m) => seen.push(m));
    expect(sources.map((s) => s.url)).toEqual(['http://127.0.0.1:9/__kiv/events?token=a%20b&window=main']);
    sources[0].onData(JSON.stringify({ event: 'kiv-memory-changed', payload: { a: 1 }, source: 'quick-kiv' }));
    sources[0].onData(JSON.stringify({ channel, message: { shortcut: 'Alt+K', state: 'Pressed' } }));
    expect(seen).toEqual([
      { event: 'kiv-memory-changed', payload: { a: 1 }, windowLabel: 'quick-kiv' },
      { shortcut: 'Alt+K', state: 'Pressed' },
    ]);
  });
});
