// The page's "nothing pending" signal: saves, loads, syncs and reports register here while
// they run (and a delayed save while it is scheduled), so an end-to-end test can wait until
// the page has done everything it was going to do before it checks that something did not
// happen. Work that only waits on the user or a long stream never registers.

let pending = 0;
let waiters: Array<() => void> = [];

function release(): void {
  pending -= 1;
  if (pending > 0) return;
  const woken = waiters;
  waiters = [];
  for (const wake of woken) wake();
}

// Counts the work as pending until it settles; answers the same promise.
export function trackPending<T>(work: Promise<T>): Promise<T> {
  pending += 1;
  work.then(release, release);
  return work;
}

// Counts scheduled work as pending until the answered function is called (once counts).
export function holdPending(): () => void {
  pending += 1;
  let held = true;
  return () => {
    if (!held) return;
    held = false;
    release();
  };
}

// One turn of the event loop through a message, which runs even while a test holds the
// page's timers still.
function nextTurn(): Promise<void> {
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });
}

// Work that ends often starts the next on a later turn of the event loop: idle means nothing
// pending across two turns in a row.
export function whenIdle(): Promise<void> {
  return new Promise((resolve) => {
    const check = (turnsLeft: number) => {
      if (pending > 0) {
        waiters.push(() => check(2));
        return;
      }
      if (turnsLeft === 0) resolve();
      else void nextTurn().then(() => check(turnsLeft - 1));
    };
    check(2);
  });
}

// Counts every call of the named methods of the object as pending until its promise settles.
export function trackMethods<T extends object>(target: T, names: ReadonlyArray<keyof T>): void {
  for (const name of names) {
    const method = target[name] as unknown as (...args: unknown[]) => unknown;
    (target as Record<keyof T, unknown>)[name] = (...args: unknown[]) => {
      const result = method.apply(target, args);
      return result instanceof Promise ? trackPending(result) : result;
    };
  }
}

interface HydratingStore {
  getState(): { hydrated: boolean };
  subscribe(listener: (state: { hydrated: boolean }) => void): () => void;
}

// The page is settled once its workspace has loaded and it is idle.
export async function whenSettled(store: HydratingStore): Promise<void> {
  for (;;) {
    if (!store.getState().hydrated) {
      await new Promise<void>((resolve) => {
        const stop = store.subscribe((state) => {
          if (!state.hydrated) return;
          stop();
          resolve();
        });
      });
    }
    await whenIdle();
    if (store.getState().hydrated) return;
  }
}
