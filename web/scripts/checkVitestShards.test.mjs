import { describe, expect, it } from 'vitest';
import { shardFindings } from './checkVitestShards.mjs';

const SUITE = ['src/a.test.ts', 'src/b.test.ts', 'src/c.test.tsx'];

describe('Vitest shard check', () => {
  it.each([
    ['every file once', [['src/a.test.ts'], ['src/c.test.tsx', 'src/b.test.ts']], []],
    ['a file no shard ran', [['src/a.test.ts'], ['src/c.test.tsx']], ['src/b.test.ts: run by no shard']],
    ['a file two shards ran', [['src/a.test.ts', 'src/b.test.ts'], ['src/b.test.ts', 'src/c.test.tsx']], ['src/b.test.ts: run by 2 shards']],
    ['a file outside the suite', [SUITE, ['src/old.test.ts']], ['src/old.test.ts: run by a shard but not part of the suite']],
    ['no shard at all', [], SUITE.map((file) => `${file}: run by no shard`)],
  ])('%s', (_, reports, findings) => {
    expect(shardFindings(SUITE, reports)).toEqual(findings);
  });
});
