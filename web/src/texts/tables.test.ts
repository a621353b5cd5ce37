import { describe, expect, it } from 'vitest';
import en from './en.json';
import zhCN from './zh-CN.json';

const FAMILY_COUNTS: Record<string, number> = {
  settings: 617, thread: 366, onboarding: 99, billing: 85, errors: 75, workspace: 59, composer: 57, sidebar: 45,
  reference: 37, auth: 36, feedback: 24, quickKiv: 16, plan: 8, common: 7, language: 5, time: 4,
};

const tables: Record<string, Record<string, string>> = { en, 'zh-CN': zhCN };

function placeholders(text: string): string[] {
  return [...new Set([...text.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((m) => m[1]))].sort();
}

describe('text tables', () => {
  it('hold the same 1,540 keys with the family counts', () => {
    expect(Object.keys(zhCN).sort()).toEqual(Object.keys(en).sort());
    const counts: Record<string, number> = {};
    for (const key of Object.keys(en)) {
      const family = key.split('.')[0];
      counts[family] = (counts[family] ?? 0) + 1;
    }
    expect(counts).toEqual(FAMILY_COUNTS);
    expect(Object.keys(en).length).toBe(1540);
  });

  it('have no empty text and the same placeholders in both locales', () => {
    const mismatched = Object.keys(en).filter((key) => JSON.stringify(placeholders(en[key as keyof typeof en])) !== JSON.stringify(placeholders(tables['zh-CN'][key])));
    expect(mismatched).toEqual([]);
    for (const [locale, table] of Object.entries(tables)) {
      const empty = Object.entries(table).filter(([, text]) => text.trim() === '').map(([key]) => `${locale}:${key}`);
      expect(empty).toEqual([]);
    }
  });

  it.each([
    ['en', 'common.loading', 'Loading…'],
    ['en', 'thread.usage.charged', '\u2212{credits} Credits'],
    ['en', 'onboarding.hub.withComp', 'Connected to \u201c{comp}\u201d. Try one of these:'],
    ['en', 'thread.subagent.record.title', '{name}\u2019s record'],
    ['en', 'composer.skill.menuHint', '↑↓ to choose · Enter to insert · Esc to close'],
    ['en', 'language.zh-CN', '简体中文'],
    ['zh-CN', 'language.en', 'English'],
    ['zh-CN', 'thread.storyboard.meta', '{seconds} 秒 · {width}×{height} · {fps} 帧/秒 · {count} 格'],
    ['zh-CN', 'thread.userInput.answerLabel', '你的回答'],
  ])('%s %s keeps its exact characters', (locale, key, text) => {
    expect(tables[locale][key]).toBe(text);
  });
});
