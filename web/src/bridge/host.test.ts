import { afterEach, describe, expect, it } from 'vitest';
import { backendUrlOverride, installTransport, type HostKind } from './host';
import type { Transport } from './transport';

const carrier = {} as Transport;
const query = (backend: string) => `?backend=${encodeURIComponent(backend)}`;

describe('the backend the page address names', () => {
  afterEach(() => installTransport(null));

  // [backend, desktop shell's answer, development host's answer]
  const cases: [string, string | undefined, string | undefined][] = [
    ['http://127.0.0.1:40123', 'http://127.0.0.1:40123', 'http://127.0.0.1:40123'],
    ['http://127.0.0.1:40123/', 'http://127.0.0.1:40123', 'http://127.0.0.1:40123'],
    ['http://localhost:9000/api/', 'http://localhost:9000/api', 'http://localhost:9000'],
    ['http://[::1]:7000', 'http://[::1]:7000', 'http://[::1]:7000'],
    ['http://127.8.9.10:7000', 'http://127.8.9.10:7000', undefined],
    ['https://kiv.example.com/base', 'https://kiv.example.com/base', undefined],
    ['http://kiv.example.com', undefined, undefined],
    ['http://192.168.1.4:8787', undefined, undefined],
    ['https://user:secret@kiv.example.com', undefined, undefined],
    ['http://user@127.0.0.1:1', undefined, undefined],
    ['https://kiv.example.com/?a=1', undefined, undefined],
    ['ftp://127.0.0.1', undefined, undefined],
    ['not a url', undefined, undefined],
  ];

  it.each(cases)('%s: desktop %s, development host %s', (backend, desktop, devHost) => {
    const answers = (['native', 'http'] as HostKind[]).map((kind) => {
      installTransport(carrier, kind);
      return backendUrlOverride(query(backend));
    });
    expect(answers).toEqual([desktop, devHost]);
  });

  it('names none without a host or without the query', () => {
    installTransport(null);
    expect(backendUrlOverride(query('http://127.0.0.1:1'))).toBeUndefined();
    installTransport(carrier, 'native');
    expect(backendUrlOverride('?mode=quick-kiv')).toBeUndefined();
    expect(backendUrlOverride(`?mode=quick-kiv&backend=${encodeURIComponent('https://kiv.example.com')}`)).toBe('https://kiv.example.com');
  });
});
