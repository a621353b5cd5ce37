import { describe, expect, it } from 'vitest';
import {
  connectionValueChanges,
  installedMatches,
  marketMatches,
  pluginFeatures,
  readPluginDetails,
  readPluginRecord,
  replacePlugin,
  requiredValueNames,
  serverCommandLine,
  softwareIcon,
  tryPrompt,
  websiteUrl,
  type PluginServer,
} from './pluginRules';
import type { MarketplaceEntry } from './pluginMarketplace';

const server = (fields: Partial<PluginServer>): PluginServer => ({ name: 'srv', args: [], requiredEnv: [], ...fields });

describe('plugin records', () => {
  it('keeps only the names of saved connection values, never a value', () => {
    const env = Object.create({ INHERITED: 'x' }) as Record<string, string>;
    env.API_KEY = 'secret-value';
    env.TOKEN = '';
    const record = readPluginRecord({ name: 'p', enabled: true, mcpConfirmed: true, env });
    expect(record?.envNames).toEqual(['API_KEY', 'TOKEN']);
    expect(JSON.stringify(record)).not.toContain('secret-value');
  });

  it('moves an answered record to the end in place of the old one', () => {
    const a = readPluginRecord({ name: 'a' })!;
    const b = readPluginRecord({ name: 'b' })!;
    const newA = readPluginRecord({ name: 'a', enabled: true })!;
    expect(replacePlugin([a, b], newA)).toEqual([b, newA]);
  });

  it('fills category and prompts from the marketplace entry only where the details have none', () => {
    const entry = { category: 'Design', prompts: ['market prompt'] } as never;
    expect(readPluginDetails({ category: '', prompts: [] }, entry)).toMatchObject({ category: 'Design', prompts: ['market prompt'] });
    expect(readPluginDetails({ category: 'Own', prompts: ['own'] }, entry)).toMatchObject({ category: 'Own', prompts: ['own'] });
  });

  it('lists each needed value once, in order of first appearance, and sends null for an emptied field', () => {
    const details = readPluginDetails({ servers: [{ name: 'a', requiredEnv: ['B', 'A'] }, { name: 'b', requiredEnv: ['A', 'C'] }] }, undefined);
    expect(requiredValueNames(details)).toEqual(['B', 'A', 'C']);
    expect(connectionValueChanges({ A: 'new', B: '' })).toEqual([
      { key: 'A', value: 'new' },
      { key: 'B', value: null },
    ]);
  });
});

describe('serverCommandLine', () => {
  it.each([
    [server({ command: 'node', args: ['server.js', '--port', '3000'] }), 'node server.js --port 3000'],
    [server({ command: 'C:\\Program Files\\tool.exe', args: ['a b', 'c'] }), '"C:\\\\Program Files\\\\tool.exe" "a b" c'],
    [server({ command: 'run', args: ['tab\there'] }), 'run "tab\\there"'],
    [server({ url: 'https://mcp.example.com/sse' }), 'https://mcp.example.com/sse'],
    [server({}), ''],
  ])('%#', (value, line) => {
    expect(serverCommandLine(value)).toBe(line);
  });
});

describe('softwareIcon', () => {
  it.each([
    [{ software: 'Adobe After Effects', name: 'x' }, 'adobeaftereffects'],
    [{ name: 'Cinema 4D' }, 'cinema4d'],
    [{ name: 'bridge', command: 'C:\\Tools\\Blender.exe' }, 'blender'],
    [{ name: 'bridge', command: '/usr/bin/figma.cmd' }, 'figma'],
    [{ software: 'davinci-resolve', name: 'figma' }, 'davinciresolve'],
    [{ name: 'photoshop helper', command: 'node' }, 'extension'],
  ])('%#', (value, icon) => {
    expect(softwareIcon(value)).toBe(icon);
  });
});

it.each([
  ['https://example.com', 'https://example.com'],
  ['HTTP://example.com/x', 'HTTP://example.com/x'],
  ['javascript:alert(1)', undefined],
  ['file:///etc/passwd', undefined],
  ['example.com', undefined],
])('website %s', (homepage, url) => {
  expect(websiteUrl(homepage)).toBe(url);
});

describe('search, features and the try prompt', () => {
  const installed = readPluginRecord({ name: 'render-kit', displayName: 'Render Kit', description: 'Previews', category: 'Output', author: { name: 'Kiv Labs' } })!;
  const entry = { name: 'render-kit', displayName: 'Render Kit', description: 'Previews', category: 'Output', author: 'Kiv Labs' } as MarketplaceEntry;

  it.each([
    ['render', true, true],
    ['KIT', true, true],
    ['previews', true, true],
    ['output', true, true],
    ['kiv labs', true, false],
    ['render-kit', true, true],
    ['missing', false, false],
  ])('"%s" matches installed %s, marketplace %s', (query, inInstalled, inMarket) => {
    expect(installedMatches(installed, query)).toBe(inInstalled);
    expect(marketMatches(entry, query)).toBe(inMarket);
  });

  it('names the kinds a plugin has, in order', () => {
    const details = readPluginDetails({ skills: [{ name: 's' }], servers: [{ name: 'x' }], hooks: [{ actions: [] }] }, undefined);
    expect(pluginFeatures(details)).toEqual(['skills', 'connections', 'hooks']);
    expect(pluginFeatures(readPluginDetails({}, undefined))).toEqual([]);
  });

  it('tries the first example prompt, else the generic one with the display name', () => {
    const text = (key: string, values?: Record<string, unknown>) => `${key}:${String(values?.name)}`;
    expect(tryPrompt(readPluginDetails({ prompts: ['first', 'second'] }, undefined), 'Render Kit', text)).toBe('first');
    expect(tryPrompt(readPluginDetails({}, undefined), 'Render Kit', text)).toBe('settings.plugins.tryPrompt:Render Kit');
  });
});
