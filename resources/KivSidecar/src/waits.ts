// Open requests of the agent to the desktop, each settled by the line that answers it
// ("tool.result", "host.control.result" or "answer"), by its deadline, or by a cancel.
import type { Json } from "./json.js";

export class WaitCancelled extends Error {
  constructor() {
    super("wait cancelled");
  }
}

// A second wait on an id that another request still waits on: the first keeps its wait.
export class WaitIdInUse extends Error {
  constructor(readonly id: string) {
    super(`another request still waits on the id "${id}"`);
  }
}

export interface Clock {
  now(): number;
  setTimeout(callback: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export const systemClock: Clock = {
  now: () => Date.now(),
  setTimeout: (callback, ms) => setTimeout(callback, ms),
  clearTimeout: (handle) => clearTimeout(handle as NodeJS.Timeout),
};

interface Waiter {
  resolve(output: Json): void;
  reject(error: Error): void;
  timer?: unknown;
  detach?: () => void;
}

export class WaitTable {
  private readonly waiters = new Map<string, Waiter>();

  constructor(private readonly clock: Clock) {}

  // Waits for the answer to `id`. Without an answer by `expireAtMs` (Unix milliseconds) the
  // wait ends with `onExpiry()`; without an expiry it waits until answered or cancelled. An
  // aborted `signal` cancels it, so stopping one turn leaves other work's waits alone. An id
  // that is already waited on is refused (WaitIdInUse): one request's id never ends or takes
  // the answer of another's wait.
  wait(id: string, expireAtMs?: number, onExpiry?: () => Json, signal?: AbortSignal): Promise<Json> {
    if (this.waiters.has(id)) return Promise.reject(new WaitIdInUse(id));
    if (signal?.aborted) return Promise.reject(new WaitCancelled());
    return new Promise<Json>((resolve, reject) => {
      const waiter: Waiter = { resolve, reject };
      if (expireAtMs !== undefined) {
        const delay = Math.max(0, expireAtMs - this.clock.now());
        waiter.timer = this.clock.setTimeout(() => this.settle(id, onExpiry ? onExpiry() : null), delay);
      }
      if (signal) {
        const onAbort = () => {
          if (this.waiters.get(id) === waiter) this.cancel(id);
        };
        signal.addEventListener("abort", onAbort, { once: true });
        waiter.detach = () => signal.removeEventListener("abort", onAbort);
      }
      this.waiters.set(id, waiter);
    });
  }

  has(id: string): boolean {
    return this.waiters.has(id);
  }

  // Hands the answer to the waiter of `id`; false when nothing waits for it.
  settle(id: string, output: Json): boolean {
    const waiter = this.take(id);
    waiter?.resolve(output);
    return waiter !== undefined;
  }

  cancel(id: string): void {
    this.take(id)?.reject(new WaitCancelled());
  }

  cancelAll(): void {
    for (const id of [...this.waiters.keys()]) this.cancel(id);
  }

  private take(id: string): Waiter | undefined {
    const waiter = this.waiters.get(id);
    if (!waiter) return undefined;
    this.waiters.delete(id);
    if (waiter.timer !== undefined) this.clock.clearTimeout(waiter.timer);
    waiter.detach?.();
    return waiter;
  }
}
