// "just now", "12s ago", "5 min ago", "3 h ago", and the clock label that switches to the
// time of day after an hour.
import type { Locale } from './tables';
import { translate } from './translate';

const HOUR_MS = 3_600_000;

function toMillis(time: Date | string | number): number {
  return time instanceof Date ? time.getTime() : typeof time === 'number' ? time : Date.parse(time);
}

export function formatRelativeTime(locale: Locale, then: Date | string | number, now: Date | string | number): string {
  const seconds = Math.max(0, Math.round((toMillis(now) - toMillis(then)) / 1000));
  if (seconds < 5) return translate(locale, 'time.justNow');
  if (seconds < 60) return translate(locale, 'time.secondsAgo', { count: seconds });
  const minutes = Math.round(seconds / 60);
  if (minutes < 60) return translate(locale, 'time.minutesAgo', { count: minutes });
  return translate(locale, 'time.hoursAgo', { count: Math.round(minutes / 60) });
}

export function formatClockLabel(
  locale: Locale,
  time: Date | string | number | null | undefined,
  now: Date | string | number,
): string | undefined {
  if (time === null || time === undefined) return undefined;
  const at = toMillis(time);
  if (!Number.isFinite(at) || at <= 0) return undefined;
  if (toMillis(now) - at < HOUR_MS) return formatRelativeTime(locale, at, now);
  const date = new Date(at);
  const two = (n: number) => String(n).padStart(2, '0');
  return `${two(date.getHours())}:${two(date.getMinutes())}`;
}
