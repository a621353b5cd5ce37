// The Plugins tab's screen state: the lists, the selected plugin and its details, the open
// dialog or consent, the error and busy marks, and how a change to it is written.
import type { MarketplaceEntry } from './pluginMarketplace';
import type { PluginDetails, PluginRecord } from './pluginRules';

export type PluginListTab = 'public' | 'personal';
export type PluginDialog = 'git' | 'preferences' | 'remove';
export type ConsentMode = 'install' | 'mcp' | 'hooks';

export interface PluginsScreen {
  plugins: PluginRecord[];
  market: MarketplaceEntry[];
  listLoading: boolean;
  marketLoading: boolean;
  marketFailed: boolean;
  preview?: MarketplaceEntry;
  selected?: string;
  details?: PluginDetails;
  listTab: PluginListTab;
  search: string;
  dialog?: PluginDialog;
  consent?: ConsentMode;
  errorKey?: string;
  busy: boolean;
  gitUrl: string;
}

export const INITIAL: PluginsScreen = {
  plugins: [],
  market: [],
  listLoading: true,
  marketLoading: true,
  marketFailed: false,
  listTab: 'public',
  search: '',
  busy: false,
  gitUrl: '',
};

export type PluginsScreenPatch = Partial<PluginsScreen> | ((state: PluginsScreen) => Partial<PluginsScreen>);
