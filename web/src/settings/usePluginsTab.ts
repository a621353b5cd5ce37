// The Plugins tab's screen state and actions: loading, the busy flag that serialises
// actions, the details of the selected plugin (a newer request or leaving the tab drops a
// late answer), installs, updates, consents and connection values.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { WorkspaceSettings } from '../stores/settings';
import { pluginActions } from './pluginActions';
import * as commands from './pluginCommands';
import type { MarketplaceEntry } from './pluginMarketplace';
import { replacePlugin, type PluginRecord } from './pluginRules';
import { usePluginTypedValues } from './usePluginTypedValues';
import { INITIAL, type PluginsScreen, type PluginsScreenPatch } from './pluginsScreen';

export type { ConsentMode, PluginListTab } from './pluginsScreen';

export function usePluginsTab(settings: WorkspaceSettings) {
  const [screen, setScreen] = useState<PluginsScreen>(INITIAL);
  const patch = useCallback((partial: PluginsScreenPatch) => {
    setScreen((state) => ({ ...state, ...(typeof partial === 'function' ? partial(state) : partial) }));
  }, []);
  const alive = useRef(true);
  const detailsRequest = useRef(0);
  const busy = useRef(false);
  const marketRef = useRef<MarketplaceEntry[]>([]);
  const typed = usePluginTypedValues();
  const clearTypedValues = typed.clear;

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
      detailsRequest.current += 1;
      typed.values.current = {};
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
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
  const actions = pluginActions({ alive, patch, run, keep, openDetails, leaveDetails, typed });
  const reload = () => (screen.selected ? openDetails(screen.selected) : load());

  return {
    screen,
    patch,
    load,
    reload,
    openDetails,
    leaveDetails,
    ...actions,
    typeValue: typed.type,
    typedNames: typed.names,
    typedGeneration: typed.generation,
  };
}

export type PluginsTabModel = ReturnType<typeof usePluginsTab>;
