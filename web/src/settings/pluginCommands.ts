// The core and backend commands of the Plugins tab. Commands that change a plugin answer
// its updated record, read by value names only.
import { command } from '../bridge/command';
import type { BackendCommandConfig } from '../bridge/authSource';
import { buildBackendConfig } from '../stores/backendConfig';
import { DEFAULT_MODEL_ID } from '../stores/modelId';
import type { WorkspaceSettings } from '../stores/settings';
import { parseMarketplace, type Marketplace, type MarketplaceEntry, type PluginInstallLocation } from './pluginMarketplace';
import { readPluginDetails, readPluginList, readPluginRecord, type PluginDetails, type PluginRecord } from './pluginRules';

async function recordOf(reply: Promise<unknown>): Promise<PluginRecord> {
  const record = readPluginRecord(await reply);
  if (!record) throw new Error('Invalid plugin record');
  return record;
}

export const listPlugins = async (): Promise<PluginRecord[]> => readPluginList(await command('plugin_list'));

export async function pluginDetails(name: string, entry: MarketplaceEntry | undefined): Promise<PluginDetails> {
  return readPluginDetails(await command('plugin_details', { name }), entry);
}

export function installPlugin(source: string, location?: PluginInstallLocation): Promise<PluginRecord> {
  return recordOf(command('plugin_install', location ? { source, location } : { source }));
}

export const updatePlugin = (name: string) => recordOf(command('plugin_update', { name }));
export const removePlugin = (name: string) => command('plugin_remove', { name });
export const setPluginEnabled = (name: string, enabled: boolean) => recordOf(command('plugin_set_enabled', { name, enabled }));

export type PluginTrust = { mcp: boolean } | { hooks: boolean };
export const setPluginTrust = (name: string, trust: PluginTrust) => recordOf(command('plugin_trust_set', { name, ...trust }));

// `value` null clears the saved value.
export const setPluginValue = (name: string, key: string, value: string | null) => recordOf(command('plugin_env_set', { name, key, value }));

// The marketplace is public: the workspace's base URL and installation id with the default
// model, and no tokens, so it reads while signed out.
export function marketplaceConfig(settings: WorkspaceSettings): BackendCommandConfig {
  const { baseUrl, installationId } = buildBackendConfig(settings);
  return { baseUrl, installationId, modelId: DEFAULT_MODEL_ID };
}

export async function readMarketplace(settings: WorkspaceSettings): Promise<Marketplace> {
  return parseMarketplace(await command('backend_get_plugin_marketplace', { config: marketplaceConfig(settings) }));
}
