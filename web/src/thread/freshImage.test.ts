import { describe, expect, it } from 'vitest';
import { freshImageArguments } from './freshImage';

describe('fresh image arguments', () => {
  it.each([
    ['without earlier reuse settings', { prompt: 'a fox', size: '1024x1024' }, { prompt: 'a fox', size: '1024x1024', reuse: { fresh: true, excludeItemIds: ['item-9'] } }],
    ['keeping the earlier settings and exclusions, without repeats', { prompt: 'a fox', reuse: { allow: true, excludeItemIds: ['item-1', 'item-9', 3] } },
      { prompt: 'a fox', reuse: { allow: true, fresh: true, excludeItemIds: ['item-9', 'item-1'] } }],
  ])('%s', (_name, args, expected) => {
    expect(freshImageArguments(args, 'item-9')).toEqual(expected);
  });

  it('excludes at most 100 items, the reused one first', () => {
    const before = Array.from({ length: 120 }, (_, index) => `old-${index}`);
    const ids = freshImageArguments({ reuse: { excludeItemIds: before } }, 'new').reuse as { excludeItemIds: string[] };
    expect(ids.excludeItemIds).toHaveLength(100);
    expect(ids.excludeItemIds.slice(0, 2)).toEqual(['new', 'old-0']);
  });
});
