import { afterEach, describe, expect, it } from 'vitest';
import { installAuthSource } from '../bridge/authSource';
import { installStorage, memoryStorage } from '../base/storage';
import { installFakeTransport, removeTransport } from '../testing/fakeTransport';
import { createCraftSyncLoop } from './craftSync';

function signedIn(userId: string | undefined) {
  installAuthSource({
    accessToken: () => 'access',
    refreshToken: () => 'refresh',
    userId: () => userId,
    refreshSession: async () => undefined,
  });
}

function deferred() {
  let resolve!: () => void;
  const promise = new Promise<void>((r) => (resolve = r));
  return { promise, resolve };
}

describe('craft synchronisation loop', () => {
  afterEach(() => {
    removeTransport();
    installAuthSource(null);
    installStorage(undefined);
  });

  it('runs one call at a time and folds every trigger during a run into one follow-up', async () => {
    installStorage(memoryStorage());
    signedIn('user-1');
    const gates = [deferred(), deferred()];
    let active = 0;
    let maxActive = 0;
    const fake = installFakeTransport(async () => {
      active += 1;
      maxActive = Math.max(maxActive, active);
      await gates[fake.calls.length - 1]?.promise;
      active -= 1;
      return null;
    });
    const loop = createCraftSyncLoop();
    const first = loop.trigger();
    void loop.trigger();
    void loop.trigger();
    gates[0].resolve();
    await Promise.resolve();
    gates[1].resolve();
    await first;
    expect(fake.calls.length).toBe(2);
    expect(maxActive).toBe(1);
    expect(fake.calls[0]).toMatchObject({ cmd: 'sync_craft_candidates', args: { accountId: 'user-1' } });
    expect(fake.calls[0].args.config).toMatchObject({ authorizationToken: 'access', modelId: 'kiv-lite' });
  });

  it('ignores a failure, stops without a signed-in user and after stop, and sends nothing without a host', async () => {
    installStorage(memoryStorage());
    signedIn('user-1');
    const fake = installFakeTransport(() => Promise.reject(new Error('backend down')));
    const loop = createCraftSyncLoop();
    await expect(loop.trigger()).resolves.toBeUndefined();
    signedIn(undefined);
    await loop.trigger();
    loop.stop();
    signedIn('user-1');
    await loop.trigger();
    expect(fake.calls.length).toBe(1);
    removeTransport();
    await createCraftSyncLoop().trigger();
  });
});
