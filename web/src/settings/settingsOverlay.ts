// Whether the settings dialog is open and on which tab: the workspace's `isSettingsOpen`
// plus the tab it was opened on.
import { createStore } from 'zustand/vanilla';
import { useStore } from 'zustand';
import { workspaceStore } from '../stores/workspaceStore';
import type { SettingsTabId } from './settingsTabs';

interface SettingsOverlayState {
  initialTab: SettingsTabId;
  // Changes on every opening, so reopening on the same tab still resets the active tab.
  openCount: number;
}

export const settingsOverlay = createStore<SettingsOverlayState>()(() => ({ initialTab: 'general', openCount: 0 }));

export function openSettings(tab: SettingsTabId = 'general'): void {
  settingsOverlay.setState((state) => ({ initialTab: tab, openCount: state.openCount + 1 }));
  workspaceStore().setState({ isSettingsOpen: true });
}

export function closeSettings(): void {
  workspaceStore().setState({ isSettingsOpen: false });
}

export function useSettingsOverlay<T>(select: (state: SettingsOverlayState) => T): T {
  return useStore(settingsOverlay, select);
}
