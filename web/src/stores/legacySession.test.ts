import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installFakeTransport, removeTransport } from '../testing/fakeTransport';
import { migrateLegacySession } from './legacySession';
import { installStorage, memoryStorage, type KeyValueStorage } from './storage';

const KEY = 'kiv.desktop.session.v1';
const stored = JSON.stringify({ accessToken: ' a ', refreshToken: 'r', tokenType: 'Bearer', user: { id: 'u1' }, extra: 'x' });
let storage: KeyValueStorage;

beforeEach(() => {
  storage = memoryStorage();
  installStorage(storage);
});
afterEach(() => {
  removeTransport();
  installStorage(undefined);
});

describe('moving a session kept in local storage into the native store', () => {
  it('writes it to an empty native store and removes the key', async () => {
    storage.setItem(KEY, stored);
    const fake = installFakeTransport((cmd) =>
      cmd === 'load_kiv_session' ? { nativeSessionGeneration: 4, session: null } : { ok: true, nativeSessionGeneration: 5 },
    );
    await expect(migrateLegacySession()).resolves.toBe('moved');
    expect(fake.calls[1]).toEqual({
      cmd: 'save_kiv_session',
      args: { request: { session: { accessToken: 'a', refreshToken: 'r', tokenType: 'Bearer', user: { id: 'u1' } }, newLogin: true, expectedNativeSessionGeneration: 4 } },
    });
    expect(storage.getItem(KEY)).toBeNull();
  });

  it.each([
    ['the native store already holds a session', stored, () => ({ nativeSessionGeneration: 1, session: { accessToken: 'n' } }), 'dropped', null],
    ['the value does not parse', '{oops', () => null, 'nothing', null],
    ['the value lacks a token', JSON.stringify({ accessToken: 'a' }), () => null, 'dropped', null],
    ['the native write is refused', stored, (cmd: string) => (cmd === 'load_kiv_session' ? { nativeSessionGeneration: 1 } : { ok: false }), 'nothing', stored],
  ])('%s', async (_name, value, responder, result, left) => {
    storage.setItem(KEY, value);
    installFakeTransport(responder);
    await expect(migrateLegacySession()).resolves.toBe(result);
    expect(storage.getItem(KEY)).toBe(left);
  });

  it('removes it without the desktop host, where nothing could use it', async () => {
    storage.setItem(KEY, stored);
    await expect(migrateLegacySession()).resolves.toBe('dropped');
    expect(storage.getItem(KEY)).toBeNull();
  });
});
