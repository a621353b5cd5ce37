import { describe, expect, it } from 'vitest';
import { resolveLocale, parseLanguagePreference } from './locale';
import { formatClockLabel, formatRelativeTime } from './relativeTime';
import { lookupText, translate, translateCount } from './translate';

const tables = {
  en: { 'a.only': 'English only', 'a.both': 'Both {name}', 'a.count': '{count} files', 'a.twice': '{a} and {b}' },
  'zh-CN': { 'a.both': '两者 {name}', 'a.count': '{count} 个文件', 'a.twice': '{a} 和 {b}' },
};

describe('lookup', () => {
  it.each([
    ['a key missing in Chinese falls back to English', 'zh-CN', 'a.only', undefined, 'English only'],
    ['a key missing from both is the key', 'zh-CN', 'a.none', undefined, 'a.none'],
    ['without parameters the placeholder stays', 'en', 'a.both', undefined, 'Both {name}'],
    ['a count of 0 is written', 'zh-CN', 'a.count', { count: 0 }, '0 个文件'],
    ['a missing parameter stays a placeholder', 'en', 'a.twice', { a: 'x' }, 'x and {b}'],
    ['a value holding a placeholder is left unfilled', 'en', 'a.twice', { a: '{b}', b: 'y' }, '{b} and y'],
  ])('%s', (_name, locale, key, params, expected) => {
    expect(lookupText(tables, locale as 'en' | 'zh-CN', key, params)).toBe(expected);
  });

  it('sidebar.copyIdFailed keeps {error} without parameters and ends with the error on its own line', () => {
    expect(translate('en', 'sidebar.copyIdFailed')).toContain('{error}');
    for (const locale of ['en', 'zh-CN'] as const) {
      expect(translate(locale, 'sidebar.copyIdFailed', { error: 'denied' })).toMatch(/\ndenied$/);
    }
  });
});

describe('locale', () => {
  it.each([
    ['stored fr counts as system', parseLanguagePreference('fr'), { languages: ['en-US'] }, 'en'],
    ['system with zh-TW', 'system', { languages: ['zh-TW', 'en'] }, 'zh-CN'],
    ['system with a tag that only begins with the letters zh', 'system', { languages: ['zha'] }, 'en'],
    ['system with bare zh', 'system', { languages: ['ZH'] }, 'zh-CN'],
    ['system without a list uses the single language', 'system', { language: 'zh-Hans' }, 'zh-CN'],
    ['system without languages is English', 'system', undefined, 'en'],
    ['an explicit choice wins', parseLanguagePreference('en'), { languages: ['zh-CN'] }, 'en'],
    ['explicit zh-CN', parseLanguagePreference('zh-CN'), { languages: ['en'] }, 'zh-CN'],
  ])('%s', (_name, preference, nav, expected) => {
    expect(resolveLocale(preference as 'system', nav)).toBe(expected);
  });
});

describe('relative time and clock labels', () => {
  const now = Date.parse('2026-03-01T12:00:00Z');
  it.each([
    ['in the future', now + 60_000, 'just now'],
    ['4.4 s ago', now - 4_400, 'just now'],
    ['5 s ago', now - 5_000, '5s ago'],
    ['59 s ago', now - 59_000, '59s ago'],
    ['89 s ago', now - 89_000, '1 min ago'],
    ['59 min 29 s ago', now - (59 * 60 + 29) * 1000, '59 min ago'],
    ['59 min 31 s ago', now - (59 * 60 + 31) * 1000, '1 h ago'],
    ['150 min ago', now - 150 * 60_000, '3 h ago'],
  ])('%s', (_name, then, expected) => {
    expect(formatRelativeTime('en', then, now)).toBe(expected);
  });

  it.each([
    ['missing', undefined, undefined],
    ['not a time', 'yesterday-ish', undefined],
    ['the epoch', 0, undefined],
    ['within the hour', now - 30 * 60_000, '30 min ago'],
  ])('clock label: %s', (_name, time, expected) => {
    expect(formatClockLabel('en', time as never, now)).toBe(expected);
  });

  it('clock label after an hour is the local 24-hour time', () => {
    const time = new Date(2026, 2, 1, 7, 5).getTime();
    expect(formatClockLabel('zh-CN', time, time + 2 * 3_600_000)).toBe('07:05');
  });
});

describe('counted texts', () => {
  it.each([
    ['en', 'thread.tools.steps', 1, '1 step'],
    ['en', 'thread.tools.steps', 0, '0 steps'],
    ['en', 'thread.tools.steps', 2, '2 steps'],
    ['en', 'thread.todo.tools', 1, '1 tool'],
    ['en', 'settings.toolCount', '—', '— tools'],
    ['zh-CN', 'thread.tools.steps', 1, '1 个步骤'],
    ['zh-CN', 'thread.todo.tools', 3, '3 个工具'],
    // A key without a form for one keeps its own text.
    ['en', 'time.hoursAgo', 1, '1 h ago'],
  ] as const)('%s %s with %s reads %s', (locale, key, count, text) => {
    expect(translateCount(locale, key, count)).toBe(text);
  });
});
