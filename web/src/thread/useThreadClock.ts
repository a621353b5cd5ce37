// The clock behind every elapsed time of the thread: each second while something runs,
// else every 30 seconds.
import { useEffect, useState } from 'react';

export const FAST_TICK_MS = 1000;
export const SLOW_TICK_MS = 30_000;

export function useThreadClock(active: boolean): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), active ? FAST_TICK_MS : SLOW_TICK_MS);
    return () => clearInterval(timer);
  }, [active]);
  return now;
}
