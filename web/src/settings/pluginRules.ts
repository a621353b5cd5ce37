// The Plugins tab's rules: installed records and details as the page reads them, search,
// server command lines and icons, the connection values a plugin needs, and the features
// and website shown in its details.
import { isObject, nonBlank, type JsonObject } from '../stores/values';
import type { MarketplaceEntry } from './pluginMarketplace';

export interface PluginRecord {
  name: string;
  displayName?: string;
  description?: string;
  category?: string;
  author?: { name?: string };
  version?: string;
  enabled: boolean;
  sourceKind?: 'git' | 'local' | string;
  mcpConfirmed: boolean;
  hooksEnabled: boolean;
  // Only the names of the saved connection values; their values never reach the page's state.
  envNames: string[];
}

export interface PluginServer {
  name: string;
  software?: string;
  command?: string;
  args: string[];
  url?: string;
  requiredEnv: string[];
}

export interface PluginHook {
  actions: { command?: string }[];
}

export interface PluginDetails {
  displayName?: string;
  category?: string;
  prompts: string[];
  skills: { name: string; displayName?: string; description?: string }[];
  commands: unknown[];
  servers: PluginServer[];
  hooks: PluginHook[];
  homepage?: string;
}

const text = (value: unknown) => (typeof value === 'string' ? value : undefined);
const texts = (value: unknown) => (Array.isArray(value) ? value.filter((item): item is string => typeof item === 'string') : []);
const objects = (value: unknown) => (Array.isArray(value) ? value.filter(isObject) : []);

// A record from the core. `env` is read for its own member names only, so a value the
// core might still send is never kept.
export function readPluginRecord(value: unknown): PluginRecord | undefined {
  if (!isObject(value) || typeof value.name !== 'string') return undefined;
  const env = isObject(value.env) ? value.env : {};
  return {
    name: value.name,
    displayName: text(value.displayName),
    description: text(value.description),
    category: text(value.category),
    author: isObject(value.author) ? { name: text(value.author.name) } : undefined,
    version: text(value.version),
    enabled: value.enabled === true,
    sourceKind: text(value.sourceKind),
    mcpConfirmed: value.mcpConfirmed === true,
    hooksEnabled: value.hooksEnabled === true,
    envNames: Object.keys(env).filter((key) => Object.prototype.hasOwnProperty.call(env, key)),
  };
}

export function readPluginList(value: unknown): PluginRecord[] {
  if (!Array.isArray(value)) throw new Error('Invalid plugin list');
  return value.map(readPluginRecord).filter((record): record is PluginRecord => record !== undefined);
}

function readServer(value: JsonObject): PluginServer {
  return {
    name: text(value.name) ?? '',
    software: text(value.software),
    command: text(value.command),
    args: texts(value.args),
    url: text(value.url),
    requiredEnv: texts(value.requiredEnv),
  };
}

// The details, with the marketplace entry's category and prompts where the plugin has none.
export function readPluginDetails(value: unknown, entry: MarketplaceEntry | undefined): PluginDetails {
  const source = isObject(value) ? value : {};
  const prompts = texts(source.prompts);
  return {
    displayName: text(source.displayName),
    category: nonBlank(source.category) ?? entry?.category,
    prompts: prompts.length > 0 ? prompts : entry?.prompts ?? [],
    skills: objects(source.skills).map((skill) => ({
      name: text(skill.name) ?? '',
      displayName: text(skill.displayName),
      description: text(skill.description),
    })),
    commands: Array.isArray(source.commands) ? source.commands : [],
    servers: objects(source.servers).map(readServer),
    hooks: objects(source.hooks).map((hook) => ({ actions: objects(hook.actions).map((action) => ({ command: text(action.command) })) })),
    homepage: text(source.homepage),
  };
}

// After an action the answered record replaces the one of the same name, at the end.
export function replacePlugin(list: readonly PluginRecord[], record: PluginRecord): PluginRecord[] {
  return [...list.filter((plugin) => plugin.name !== record.name), record];
}

export const pluginDisplayName = (plugin: { name: string; displayName?: string }) => nonBlank(plugin.displayName) ?? plugin.name;

function includesQuery(parts: (string | undefined)[], query: string): boolean {
  const needle = query.toLowerCase();
  return parts.filter(Boolean).join(' ').toLowerCase().includes(needle);
}

export function installedMatches(plugin: PluginRecord, query: string): boolean {
  return includesQuery([pluginDisplayName(plugin), plugin.name, plugin.description, plugin.category, plugin.author?.name], query);
}

export function marketMatches(entry: MarketplaceEntry, query: string): boolean {
  return includesQuery([entry.displayName, entry.name, entry.description, entry.category], query);
}

// A server's command line: each part holding white space as a JSON string; the URL when
// the server has no command.
export function serverCommandLine(server: PluginServer): string {
  if (!server.command) return server.url ?? '';
  return [server.command, ...server.args].map((part) => (/\s/.test(part) ? JSON.stringify(part) : part)).join(' ');
}

export const SOFTWARE_ICONS = [
  'adobeaftereffects',
  'adobeillustrator',
  'adobephotoshop',
  'adobepremierepro',
  'blender',
  'cinema4d',
  'davinciresolve',
  'figma',
] as const;

export type SoftwareIcon = (typeof SOFTWARE_ICONS)[number] | 'extension';

const reduced = (value: string | undefined) => (value ?? '').toLowerCase().replace(/[^a-z0-9]/g, '');

function commandFileName(command: string | undefined): string {
  const file = (command ?? '').split(/[\\/]/).pop() ?? '';
  return file.replace(/\.(exe|cmd|bat)$/i, '');
}

export function softwareIcon(server: Pick<PluginServer, 'software' | 'name' | 'command'>): SoftwareIcon {
  const candidates = [reduced(server.software), reduced(server.name), reduced(commandFileName(server.command))].filter(Boolean);
  return SOFTWARE_ICONS.find((icon) => candidates.includes(icon)) ?? 'extension';
}

// Every connection value the plugin's servers need, once, in order of first appearance.
export function requiredValueNames(details: PluginDetails | undefined): string[] {
  const names: string[] = [];
  for (const server of details?.servers ?? []) {
    for (const name of server.requiredEnv) if (!names.includes(name)) names.push(name);
  }
  return names;
}

// The values to send: every name typed into; an emptied field clears the saved value.
export function connectionValueChanges(typed: Readonly<Record<string, string>>): { key: string; value: string | null }[] {
  return Object.entries(typed).map(([key, value]) => ({ key, value: value === '' ? null : value }));
}

export type PluginFeature = 'skills' | 'commands' | 'connections' | 'hooks';

export function pluginFeatures(details: PluginDetails): PluginFeature[] {
  const features: PluginFeature[] = [];
  if (details.skills.length > 0) features.push('skills');
  if (details.commands.length > 0) features.push('commands');
  if (details.servers.length > 0) features.push('connections');
  if (details.hooks.length > 0) features.push('hooks');
  return features;
}

// A website the opener may show: an http or https address.
export function websiteUrl(homepage: string | undefined): string | undefined {
  if (homepage === undefined) return undefined;
  try {
    const protocol = new URL(homepage.trim()).protocol;
    return protocol === 'http:' || protocol === 'https:' ? homepage.trim() : undefined;
  } catch {
    return undefined;
  }
}

// The prompt of the main try button: the first example, else the generic one.
export function tryPrompt(details: PluginDetails | undefined, displayName: string, text: (key: string, values?: Record<string, unknown>) => string): string {
  return details?.prompts[0] ?? text('settings.plugins.tryPrompt', { name: displayName });
}
