// The Plugins tab's screen state and actions: loading, the busy flag that serialises
// actions, the details of the selected plugin (a newer request or leaving the tab drops a
// late answer), installs, updates, consents and connection values.
import { useCallback, useEffect, useRef, useState } from 'react';
import { openExternal } from '../bridge/openExternal';
import type { WorkspaceSettings } from '../stores/settings';
import { workspaceStore } from '../stores/workspaceStore';
import * as commands from './pluginCommands';
import type { MarketplaceEntry, PluginInstallLocation } from './pluginMarketplace';
import { connectionValueChanges, replacePlugin, type PluginDetails, type PluginRecord } from './pluginRules';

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

const INITIAL: PluginsScreen = {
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

export function usePluginsTab(settings: WorkspaceSettings) {
  const [screen, setScreen] = useState<PluginsScreen>(INITIAL);
  const patch = useCallback((partial: Partial<PluginsScreen> | ((state: PluginsScreen) => Partial<PluginsScreen>)) => {
    setScreen((state) => ({ ...state, ...(typeof partial === 'function' ? partial(state) : partial) }));
  }, []);
  const alive = useRef(true);
  const detailsRequest = useRef(0);
  const busy = useRef(false);
  const marketRef = useRef<MarketplaceEntry[]>([]);
  // Connection values are typed into the form only; this holds them until they are sent,
  // and is emptied after saving, on leaving the details and with the tab.
  const typedValues = useRef<Record<string, string>>({});
  const [typedGeneration, setTypedGeneration] = useState(0);
  const [typedNames, setTypedNames] = useState<string[]>([]);

  const clearTypedValues = useCallback(() => {
    typedValues.current = {};
    setTypedNames([]);
    setTypedGeneration((value) => value + 1);
  }, []);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
      detailsRequest.current += 1;
      typedValues.current = {};
    };
  }, []);

  const settingsRef = useRef(settings);
  settingsRef.current = settings;

  const load = useCallback(() => {
    patch({ errorKey: undefined, listLoading: true, marketLoading: true });
    commands
      .listPlugins()
      .then((plugins) => alive.current && patch({ plugins }))
      .catch(() => alive.current && patch({ errorKey: 'settings.plugins.loadFailed' }))
      .finally(() => alive.current && patch({ listLoading: false }));
    commands
      .readMarketplace(settingsRef.current)
      .then((marketplace) => {
        if (!alive.current) return;
        marketRef.current = marketplace.entries;
        patch({ market: marketplace.entries, marketFailed: false });
      })
      .catch(() => alive.current && patch({ marketFailed: true }))
      .finally(() => alive.current && patch({ marketLoading: false }));
  }, [patch]);

  useEffect(load, [load]);

  const openDetails = useCallback(
    (name: string) => {
      const request = ++detailsRequest.current;
      clearTypedValues();
      patch({ selected: name, details: undefined, errorKey: undefined, preview: undefined });
      const entry = marketRef.current.find((item) => item.name === name);
      commands
        .pluginDetails(name, entry)
        .then((details) => alive.current && request === detailsRequest.current && patch({ details }))
        .catch(() => alive.current && request === detailsRequest.current && patch({ errorKey: 'settings.plugins.detailsFailed' }));
    },
    [patch, clearTypedValues],
  );

  const leaveDetails = useCallback(() => {
    detailsRequest.current += 1;
    clearTypedValues();
    patch({ selected: undefined, details: undefined, consent: undefined, errorKey: undefined });
  }, [patch, clearTypedValues]);

  // One action at a time; a failure shows the action error and leaves the screen as it was.
  const run = useCallback(
    async (action: () => Promise<void>) => {
      if (busy.current) return;
      busy.current = true;
      patch({ busy: true, errorKey: undefined });
      try {
        await action();
      } catch {
        if (alive.current) patch({ errorKey: 'settings.plugins.actionFailed' });
      } finally {
        busy.current = false;
        if (alive.current) patch({ busy: false });
      }
    },
    [patch],
  );

  const keep = useCallback((record: PluginRecord) => patch((state) => ({ plugins: replacePlugin(state.plugins, record) })), [patch]);

  const install = (source: string, location?: PluginInstallLocation) =>
    run(async () => {
      const record = await commands.installPlugin(source.trim(), location);
      if (!alive.current) return;
      patch({ preview: undefined, dialog: undefined, gitUrl: '' });
      keep(record);
      openDetails(record.name);
      patch({ consent: 'install' });
    });

  const update = (name: string) =>
    run(async () => {
      const record = await commands.updatePlugin(name);
      if (!alive.current) return;
      keep(record);
      openDetails(record.name);
      patch({ consent: 'install' });
    });

  const setEnabled = (plugin: PluginRecord) => run(async () => keep(await commands.setPluginEnabled(plugin.name, !plugin.enabled)));

  const remove = (name: string) =>
    run(async () => {
      await commands.removePlugin(name);
      if (!alive.current) return;
      patch((state) => ({ plugins: state.plugins.filter((plugin) => plugin.name !== name), dialog: undefined }));
      leaveDetails();
    });

  const trust = (name: string, choice: commands.PluginTrust, closeConsent = false) =>
    run(async () => {
      keep(await commands.setPluginTrust(name, choice));
      if (closeConsent && alive.current) patch({ consent: undefined });
    });

  const typeValue = (key: string, value: string) => {
    typedValues.current[key] = value;
    setTypedNames((names) => (names.includes(key) ? names : [...names, key]));
  };

  const saveValues = (name: string) =>
    run(async () => {
      for (const change of connectionValueChanges(typedValues.current)) {
        const record = await commands.setPluginValue(name, change.key, change.value);
        if (alive.current) keep(record);
      }
      if (alive.current) clearTypedValues();
    });

  const visitWebsite = (url: string) =>
    run(async () => {
      if (!(await openExternal(url))) window.open(url, '_blank', 'noopener,noreferrer');
    });

  const tryPrompt = (prompt: string) => {
    const workspace = workspaceStore().getState();
    workspace.setComposerDraft(prompt);
    workspace.setSettingsOpen(false);
  };

  const reload = () => (screen.selected ? openDetails(screen.selected) : load());

  return {
    screen,
    patch,
    load,
    reload,
    openDetails,
    leaveDetails,
    install,
    update,
    setEnabled,
    remove,
    trust,
    typeValue,
    typedNames,
    typedGeneration,
    saveValues,
    visitWebsite,
    tryPrompt,
  };
}

export type PluginsTabModel = ReturnType<typeof usePluginsTab>;
