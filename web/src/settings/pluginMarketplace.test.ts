import { describe, expect, it } from 'vitest';
import { INVALID_MANIFEST, parseMarketplace } from './pluginMarketplace';

const REPO = 'https://git.example.com/kiv/market.git';
const manifest = (plugins: unknown[], extra: Record<string, unknown> = {}) => ({
  name: 'kiv-market',
  owner: { name: 'Kiv' },
  plugins,
  kiv: { repository: REPO },
  ...extra,
});
const SHA = 'a'.repeat(40);

describe('parseMarketplace entries', () => {
  // Each row: the entry's source (and manifest extras) → its install record, or rejected.
  it.each([
    ['github repo', { source: 'github', repo: 'acme/tool' }, {}, { source: 'https://github.com/acme/tool.git' }],
    ['github repo already ending in .git', { source: 'github', repo: 'acme/tool.git' }, {}, { source: 'https://github.com/acme/tool.git' }],
    ['github repo with three parts', { source: 'github', repo: 'acme/tool/x' }, {}, null],
    ['github repo named ..', { source: 'github', repo: 'acme/..' }, {}, null],
    ['git-subdir with owner/name url and path', { source: 'git-subdir', url: 'acme/tools', path: 'plugins/x' }, {},
      { source: 'https://github.com/acme/tools.git', pluginPath: 'plugins/x' }],
    ['git-subdir without path', { source: 'git-subdir', url: 'acme/tools' }, {}, null],
    ['url with ref and sha', { source: 'url', url: 'https://git.example.com/a/b.git', ref: 'v1.2', sha: SHA }, {},
      { source: 'https://git.example.com/a/b.git', gitRef: 'v1.2', gitSha: SHA }],
    ['https url with a user name', { source: 'url', url: 'https://me@git.example.com/a/b.git' }, {}, null],
    ['https url with a query', { source: 'url', url: 'https://git.example.com/a/b.git?x=1' }, {}, null],
    ['https url with a fragment', { source: 'url', url: 'https://git.example.com/a/b.git#main' }, {}, null],
    ['ssh url with a password', { source: 'url', url: 'ssh://git:pw@git.example.com/a/b.git' }, {}, null],
    ['http url', { source: 'url', url: 'http://git.example.com/a/b.git' }, {}, null],
    ['ssh short form with organisation path', { source: 'url', url: 'git@git.example.com:org/team/repo.git' }, {},
      { source: 'git@git.example.com:org/team/repo.git' }],
    ['ref beginning with -', { source: 'url', url: REPO, ref: '-x' }, {}, null],
    ['ref with a space', { source: 'url', url: REPO, ref: 'a b' }, {}, null],
    ['short sha', { source: 'url', url: REPO, sha: 'abc' }, {}, null],
    ['unsupported kind', { source: 'npm', url: REPO }, {}, null],
    ['path with ..', { source: 'url', url: REPO, path: 'a/../b' }, {}, null],
    ['path with a colon', { source: 'url', url: REPO, path: 'c:/x' }, {}, null],
    ['absolute path', { source: 'url', url: REPO, path: '/x' }, {}, null],
    ['text source under the plugin root', 'tools/x', { metadata: { pluginRoot: 'plugins' } }, { source: REPO, pluginPath: 'plugins/tools/x' }],
    ['./ text source ignores the plugin root', './tools/x', { metadata: { pluginRoot: 'plugins' } }, { source: REPO, pluginPath: 'tools/x' }],
    ['text source without a root', 'tools/x', {}, { source: REPO, pluginPath: 'tools/x' }],
    ['"." is the repository root', '.', {}, { source: REPO }],
    ['text source without a marketplace repository', './x', { kiv: {} }, null],
  ])('%s', (_name, source, extra, expected) => {
    const parsed = parseMarketplace(manifest([{ name: 'tool', source }], extra));
    if (expected === null) {
      expect(parsed).toEqual({ entries: [], rejected: 1 });
    } else {
      expect(parsed.rejected).toBe(0);
      expect(parsed.entries[0].install).toEqual({ expectedName: 'tool', ...expected });
    }
  });

  it('leaves out "kiv", upper-case and repeated names and keeps the others in order', () => {
    const source = { source: 'github', repo: 'acme/tool' };
    const parsed = parseMarketplace(
      manifest([
        { name: ' alpha ', source },
        { name: 'kiv', source },
        { name: 'Beta', source },
        { name: 'alpha', source },
        { name: 'gamma-2', source },
        { name: 'x'.repeat(129), source },
      ]),
    );
    expect(parsed.entries.map((entry) => entry.name)).toEqual(['alpha', 'gamma-2']);
    expect(parsed.rejected).toBe(4);
  });

  it('builds the entry from the kiv object first, at most three non-blank prompts, exact booleans', () => {
    const [entry] = parseMarketplace(
      JSON.stringify(
        manifest([
          {
            name: 'tool',
            source: { source: 'github', repo: 'acme/tool' },
            displayName: 'Plain',
            category: 'plain',
            author: { name: 'Acme' },
            version: '1.0.0',
            kiv: { displayName: 'Fancy', category: 'Design', iconUrl: 'https://cdn.example.com/i.png', prompts: ['one', ' ', 'two', 3, 'three', 'four'], hot: true, isNew: 'yes' },
          },
        ]),
      ),
    ).entries;
    expect(entry).toMatchObject({ displayName: 'Fancy', category: 'Design', author: 'Acme', version: '1.0.0', prompts: ['one', 'two', 'three'], hot: true, isNew: false });
    const plain = parseMarketplace(manifest([{ name: 'tool', source: '.' }])).entries[0];
    expect(plain).toMatchObject({ displayName: 'tool', prompts: [], hot: false });
    expect(parseMarketplace(manifest([{ name: 'tool', source: '.', kiv: { iconUrl: 'http://cdn.example.com/i.png' } }])).rejected).toBe(1);
  });

  it.each([
    ['not JSON', '{'],
    ['bad name', { ...manifest([]), name: '-market' }],
    ['name with ..', { ...manifest([]), name: 'a..b' }],
    ['blank owner', { ...manifest([]), owner: { name: ' ' } }],
    ['plugins not an array', { ...manifest([]), plugins: {} }],
    ['metadata not an object', { ...manifest([]), metadata: 'x' }],
  ])('fails the whole manifest: %s', (_name, value) => {
    expect(() => parseMarketplace(value)).toThrow(INVALID_MANIFEST);
  });
});
