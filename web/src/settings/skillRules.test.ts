import { describe, expect, it } from 'vitest';
import { translate } from '../texts/translate';
import { hoverPreview, previewImages, previewImageUrls } from './skillDetailsRules';
import {
  catalogOf,
  compareVersions,
  filterCatalog,
  filterInstalled,
  formatSize,
  installChoice,
  installedSkills,
  keptCategory,
  shownVersion,
  updateAvailable,
  versionBadge,
  withBuiltinNames,
  zindleReport,
  zindleSwitches,
  type CatalogSkill,
  type InstalledSkill,
  type ZindleVersion,
} from './skillRules';

const en = (key: string) => translate('en', key);
const entry = (fields: Record<string, unknown> = {}): CatalogSkill => ({ id: 'glow', latestVersion: '1.2.0', archiveSha256: 'entrysum', ...fields });

describe('version order', () => {
  it.each([
    ['v1.10', '1.9', 1],
    ['1.2', '1.2.0', 0],
    ['2.0-beta', '2.0', 0],
    ['2.0-beta', '2', 0],
    ['V3', 'v2.99', 1],
    ['1.2.3+build7', '1.2.3', 0],
    ['1.2.3_4', '1.2.3', 1],
    ['beta', '0', 0],
    [' 0.9 ', '1.0', -1],
  ])('%s against %s', (a, b, order) => {
    expect(compareVersions(a, b)).toBe(order);
    expect(compareVersions(b, a)).toBe(-order || 0);
  });

  it('offers an update only for an older Zindle skill with a catalogue latest version', () => {
    const zindle: InstalledSkill = { id: 'glow', name: 'glow', source: 'zindle', enabled: true, version: '1.9' };
    expect(updateAvailable(zindle, entry({ latestVersion: 'v1.10' }))).toBe(true);
    expect(updateAvailable(zindle, entry({ latestVersion: '1.9.0' }))).toBe(false);
    expect(updateAvailable({ ...zindle, source: 'local' }, entry({ latestVersion: '2' }))).toBe(false);
    expect(updateAvailable({ ...zindle, version: undefined }, entry({ latestVersion: '2' }))).toBe(false);
    expect(updateAvailable(zindle, undefined)).toBe(false);
  });
});

describe('install version choice', () => {
  const older: ZindleVersion = { version: '1.1.0', compatible: true, archiveSha256: 'oldsum' };
  const latest: ZindleVersion = { version: '1.2.0', archiveSha256: 'latestsum' };
  const newer: ZindleVersion = { version: '1.3.0', compatible: false, archiveSha256: 'newsum' };
  it.each<[string, ZindleVersion[] | undefined, CatalogSkill, { version: string; archiveSha256: string } | undefined]>([
    ['latest compatible, though an older one comes first', [newer, older, latest], entry(), { version: '1.2.0', archiveSha256: 'latestsum' }],
    ['latest without its own checksum falls to another compatible one', [{ version: '1.2.0' }, older], entry(), { version: '1.1.0', archiveSha256: 'oldsum' }],
    ['the entry checksum never lends itself to a listed version', [{ version: '1.2.0' }], entry(), undefined],
    ['only incompatible versions', [newer], entry(), undefined],
    ['no version list: the latest with the entry checksum', undefined, entry(), { version: '1.2.0', archiveSha256: 'entrysum' }],
    ['an empty version list counts as none', [], entry(), { version: '1.2.0', archiveSha256: 'entrysum' }],
    ['no version list and no entry checksum', undefined, entry({ archiveSha256: undefined }), undefined],
    ['no version list and no latest version', undefined, entry({ latestVersion: ' ' }), undefined],
  ])('%s', (_name, versions, skill, choice) => {
    expect(installChoice(versions, skill)).toEqual(choice);
  });

  it('details show the preferred compatible version, else the first compatible, else the first', () => {
    expect(shownVersion([newer, older, latest], '1.2.0')).toBe(latest);
    expect(shownVersion([newer, older, latest], '1.3.0')).toBe(older);
    expect(shownVersion([newer], '1.2.0')).toBe(newer);
    expect(shownVersion([], '1.2.0')).toBeUndefined();
  });
});

describe('catalogue', () => {
  it('reads skills from `skills` or `data` and keeps a category only while it is used', () => {
    const first = catalogOf({ skills: [{ id: 'a', category: 'motion' }, { title: 'no id' }], categories: [{ id: 'motion', count: 1 }] });
    expect(first.skills.map((skill) => skill.id)).toEqual(['a']);
    expect(keptCategory('motion', first.skills)).toBe('motion');
    const reloaded = catalogOf({ data: [{ id: 'b', category: 'type' }] });
    expect(reloaded.categories).toEqual([]);
    expect(keptCategory('motion', reloaded.skills)).toBe('all');
    expect(keptCategory('all', [])).toBe('all');
  });

  it.each([
    [{ zindle: { enabled: false, channel: 'beta' } }, { enabled: false, channel: 'beta' }],
    [{ zindle: { enabled: 'no', channel: '  ' } }, { enabled: true, channel: 'alpha' }],
    [{ zindle: { channel: ' beta ' } }, { enabled: true, channel: 'beta' }],
    [undefined, { enabled: true, channel: 'alpha' }],
  ])('switches %#', (config, switches) => {
    expect(zindleSwitches(config)).toEqual(switches);
  });

  it('filters by enabled copy, category and search text', () => {
    const skills = [entry({ id: 'a', title: 'Glow Kit', category: 'light' }), entry({ id: 'b', title: 'Type', category: 'text', tags: ['Kinetic'] })];
    const installed: InstalledSkill[] = [{ id: 'b', name: 'b', source: 'zindle', enabled: true }];
    const ids = (options: Partial<Parameters<typeof filterCatalog>[1]>) =>
      filterCatalog(skills, { search: '', onlyEnabled: false, category: 'all', installed, ...options }).map((skill) => skill.id);
    expect(ids({})).toEqual(['a', 'b']);
    expect(ids({ onlyEnabled: true })).toEqual(['b']);
    expect(ids({ category: 'light' })).toEqual(['a']);
    expect(ids({ search: '  kinetic ' })).toEqual(['b']);
  });
});

describe('installed skills', () => {
  const reply = {
    skills: [
      { id: 'dock', name: 'kiv-dock', source: 'bundled', enabled: true, description: 'raw', toolCount: 3 },
      { id: 'glow', name: 'glow', source: 'zindle', enabled: false, version: '1.0', domains: ['Light', 4], requiredTools: ['render'] },
      { id: 'mine', name: 'kiv-dock', source: 'local', enabled: true },
      { name: 'no id' },
    ],
  };

  it('shows bundled skills of the table by their built-in names only', () => {
    const skills = installedSkills(reply).map((skill) => withBuiltinNames(skill, en));
    expect(skills.map((skill) => skill.displayName)).toEqual(['Panel Buttons', undefined, undefined]);
    expect(skills[0].description).toBe(en('settings.skills.builtin.dock.summary'));
    expect(skills[1].domains).toEqual(['Light']);
  });

  it('searches every listed field, and reports Zindle skills with the app version for a missing one', () => {
    const skills = installedSkills(reply);
    const ids = (search: string, onlyEnabled = false) =>
      filterInstalled(skills, { search, onlyEnabled, toolCountText: (count) => `${count} tools` }).map((skill) => skill.id);
    expect(ids('RENDER')).toEqual(['glow']);
    expect(ids('3 tools')).toEqual(['dock']);
    expect(ids('', true)).toEqual(['dock', 'mine']);
    expect(zindleReport([...skills, { id: 'x', name: 'x', source: 'zindle', enabled: true }], '0.4.0')).toEqual([
      { skillId: 'glow', version: '1.0', enabled: false },
      { skillId: 'x', version: '0.4.0', enabled: true },
    ]);
  });
});

describe('card facts', () => {
  it.each([
    ['1.2', 'v1.2'],
    ['V2', 'V2'],
    [' ', undefined],
    [3, undefined],
  ])('badge %s', (version, badge) => {
    expect(versionBadge(version)).toBe(badge);
  });

  it.each([
    [1_048_576, '1.0 MB'],
    [1_600_000, '1.5 MB'],
    [1_024, '1 KB'],
    [1_535, '1 KB'],
    [1_023, '1023 B'],
    [0, undefined],
    ['12', undefined],
  ])('size %s', (bytes, shown) => {
    expect(formatSize(bytes)).toBe(shown);
  });
});

describe('preview images', () => {
  it('reads texts and objects, adds local examples and drops repeats', () => {
    const entry = { previewImages: ['a.png', { url: 'b.png' }, { dataUrl: 'data:c' }, { mimeType: 'image/png' }, ' ', 'a.png'] };
    const local: InstalledSkill = { id: 'x', name: 'x', source: 'local', enabled: true, previewExamples: [{ dataUrl: 'data:c' }, { dataUrl: 'data:d', animated: true }] };
    expect(previewImageUrls(entry, local)).toEqual(['a.png', 'b.png', 'data:c', 'data:d']);
    expect(previewImageUrls(undefined)).toEqual([]);
  });

  it.each([
    ['an animated example other than the cover', [{ dataUrl: 'data:still' }, { dataUrl: 'data:moving', animated: true }], 'data:still', 'data:moving'],
    ['none when the only animated image is the cover', [{ dataUrl: 'data:moving', animated: true }], 'data:moving', undefined],
    ['none without an animated image', [{ dataUrl: 'data:still' }], undefined, undefined],
    ['the first of several', [{ url: 'one.gif', animated: true }, { url: 'two.gif', animated: true }], 'cover.png', 'one.gif'],
  ])('the hover preview: %s', (_name, images, cover, expected) => {
    expect(hoverPreview(previewImages({ previewImages: images }), cover)).toBe(expected);
  });
});
