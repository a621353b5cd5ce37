// "Credits updated": every balance display reloads when a payment or a turn changed the
// balance. The turn preparation keeps short-lived caches of the credits and readiness
// answers; it installs the hook that clears them (and reads them again when signed in).
export const CREDITS_UPDATED_EVENT = 'kiv-credits-updated';

let clearTurnCaches: () => void = () => {};

export function installCreditsCacheReset(reset: (() => void) | null): void {
  clearTurnCaches = reset ?? (() => {});
}

// Tells every balance display; the caller has already refreshed what it caches.
export function dispatchCreditsUpdated(balance?: number): void {
  if (typeof window !== 'undefined') window.dispatchEvent(new CustomEvent(CREDITS_UPDATED_EVENT, { detail: { balance } }));
}

export function announceCreditsChanged(balance?: number): void {
  clearTurnCaches();
  dispatchCreditsUpdated(balance);
}

// Subscribes to the announcement; returns the removal.
export function onCreditsChanged(handler: (balance: number | undefined) => void): () => void {
  if (typeof window === 'undefined') return () => {};
  const listener = (event: Event) => {
    const detail = (event as CustomEvent<{ balance?: number }>).detail;
    handler(typeof detail?.balance === 'number' ? detail.balance : undefined);
  };
  window.addEventListener(CREDITS_UPDATED_EVENT, listener);
  return () => window.removeEventListener(CREDITS_UPDATED_EVENT, listener);
}
