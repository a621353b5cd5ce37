// The Plugins tab's actions on one plugin, each run through the tab's one-at-a-time runner:
// install, update, switch, remove, trust, save connection values, visit the website, and
// try an example prompt in the composer.
import type { MutableRefObject } from 'react';
import { openExternal } from '../bridge/openExternal';
import { workspaceStore } from '../contracts/workspaceStore';
import * as commands from './pluginCommands';
import type { PluginInstallLocation } from './pluginMarketplace';
import { connectionValueChanges, type PluginRecord } from './pluginRules';
import type { PluginTypedValues } from './usePluginTypedValues';
import type { PluginsScreenPatch } from './pluginsScreen';

export interface PluginActionDeps {
  alive: MutableRefObject<boolean>;
  patch: (partial: PluginsScreenPatch) => void;
  run: (action: () => Promise<void>) => Promise<void>;
  keep: (record: PluginRecord) => void;
  openDetails: (name: string) => void;
  leaveDetails: () => void;
  typed: PluginTypedValues;
}

export function pluginActions({ alive, patch, run, keep, openDetails, leaveDetails, typed }: PluginActionDeps) {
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

  const saveValues = (name: string) =>
    run(async () => {
      for (const change of connectionValueChanges(typed.values.current)) {
        const record = await commands.setPluginValue(name, change.key, change.value);
        if (alive.current) keep(record);
      }
      if (alive.current) typed.clear();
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

  return { install, update, setEnabled, remove, trust, saveValues, visitWebsite, tryPrompt };
}
