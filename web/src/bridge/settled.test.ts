import { describe, expect, it } from 'vitest';
import { createStore } from 'zustand/vanilla';
import { holdPending, trackMethods, trackPending, whenIdle, whenSettled } from './settled';

// Whether the promise settled within a few turns of the event loop: a check that it is still
// waiting (one that should settle is awaited instead).
async function settlesSoon(promise: Promise<unknown>): Promise<boolean> {
  let done = false;
  void promise.then(() => {
    done = true;
  });
  for (let turn = 0; turn < 5; turn += 1) await new Promise((resolve) => setTimeout(resolve, 0));
  return done;
}

function deferred() {
  let resolve!: () => void;
  let reject!: (error: Error) => void;
  const promise = new Promise<void>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

describe('the settled signal', () => {
  it('is idle only once tracked work, held work and work started right after them have ended', async () => {
    await whenIdle();

    const save = deferred();
    trackPending(save.promise);
    const release = holdPending();
    const idle = whenIdle();
    expect(await settlesSoon(idle)).toBe(false);
    // Work that the end of other work starts keeps the page busy.
    const next = deferred();
    void save.promise.catch(() => trackPending(next.promise));
    save.reject(new Error('refused'));
    expect(await settlesSoon(idle)).toBe(false);
    release();
    release();
    expect(await settlesSoon(idle)).toBe(false);
    next.resolve();
    await idle;
  });

  it('tracks every call of the named methods and keeps their answers', async () => {
    const load = deferred();
    const target = {
      calls: 0,
      load(value: number) {
        this.calls += value;
        return load.promise.then(() => value * 2);
      },
    };
    trackMethods(target, ['load']);
    const answer = target.load(3);
    expect(target.calls).toBe(3);
    expect(await settlesSoon(whenIdle())).toBe(false);
    load.resolve();
    expect(await answer).toBe(6);
    await whenIdle();
  });

  it('is settled only once the workspace has loaded', async () => {
    const store = createStore<{ hydrated: boolean }>()(() => ({ hydrated: false }));
    const settled = whenSettled(store);
    expect(await settlesSoon(settled)).toBe(false);
    store.setState({ hydrated: true });
    await settled;
  });
});
