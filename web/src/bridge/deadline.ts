// A promise raced against a timer: what the promise settles with, or TIMED_OUT once `ms`
// have passed (at once for a bound of zero or less). The timer is cleared either way.
export const TIMED_OUT = Symbol('timed out');

export function within<T>(promise: Promise<T>, ms: number): Promise<T | typeof TIMED_OUT> {
  if (ms <= 0) return Promise.resolve(TIMED_OUT);
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => resolve(TIMED_OUT), ms);
    promise.then(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      (error: unknown) => {
        clearTimeout(timer);
        reject(error);
      },
    );
  });
}

// The same, failing with `message` when the time runs out.
export async function withTimeout<T>(promise: Promise<T>, ms: number, message: string): Promise<T> {
  const answer = await within(promise, ms);
  if (answer === TIMED_OUT) throw new Error(message);
  return answer;
}
