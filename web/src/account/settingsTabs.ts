// The settings dialog's tabs, how they are grouped, and which one is shown.
import type { SignInUser } from '../stores/signInSession';
import { finiteNumber, isObject, nonBlank } from '../stores/values';

export type SettingsTabId = 'user' | 'usage' | 'general' | 'ae' | 'skills' | 'plugins' | 'memory' | 'archive' | 'advanced';

export interface SettingsTab {
  id: SettingsTabId;
  icon: string;
  descriptionKey?: string;
}

export const SETTINGS_TABS: readonly SettingsTab[] = [
  { id: 'user', icon: 'person', descriptionKey: 'settings.description.account' },
  { id: 'usage', icon: 'toll', descriptionKey: 'settings.description.usage' },
  { id: 'general', icon: 'tune' },
  { id: 'ae', icon: 'motion_photos_on' },
  { id: 'skills', icon: 'extension' },
  { id: 'plugins', icon: 'deployed_code', descriptionKey: 'settings.description.plugins' },
  { id: 'memory', icon: 'psychology', descriptionKey: 'settings.description.memory' },
  { id: 'archive', icon: 'inventory_2', descriptionKey: 'settings.description.archive' },
  { id: 'advanced', icon: 'build' },
];

export const TAB_GROUPS: readonly { labelKey: string; tabs: readonly SettingsTabId[] }[] = [
  { labelKey: 'settings.nav.usage', tabs: ['usage'] },
  { labelKey: 'settings.nav.preferences', tabs: ['general', 'ae', 'skills', 'plugins', 'memory'] },
  { labelKey: 'settings.nav.management', tabs: ['archive', 'advanced'] },
];

export function settingsTab(id: string): SettingsTab {
  return SETTINGS_TABS.find((tab) => tab.id === id) ?? SETTINGS_TABS[0];
}

// The tab whose page is shown: an unknown id shows the Account tab, and so does "usage"
// while nobody is signed in.
export function shownTab(selected: string, signedIn: boolean): SettingsTabId {
  const tab = settingsTab(selected).id;
  return tab === 'usage' && !signedIn ? 'user' : tab;
}

// A balance: a finite number, or a non-blank text that reads as one.
export function balanceValue(value: unknown): number | undefined {
  if (typeof value === 'string') {
    if (value.trim() === '') return undefined;
    return finiteNumber(Number(value));
  }
  return finiteNumber(value);
}

// The Credits balance a profile carries in `credits` or `creditAccount`, directly or in
// its `metadata`.
export function profileBalance(profile: unknown): number | undefined {
  if (!isObject(profile)) return undefined;
  const metadata = isObject(profile.metadata) ? profile.metadata : {};
  for (const holder of [profile.credits, profile.creditAccount, metadata.credits, metadata.creditAccount]) {
    if (!isObject(holder)) continue;
    const balance = balanceValue(holder.balance);
    if (balance !== undefined) return balance;
  }
  return undefined;
}

export interface AccountLabel {
  name: string;
  email?: string;
}

// The account button: the first known name, and the e-mail beneath it when it differs.
export function accountButtonLabel(
  profile: unknown,
  user: SignInUser | undefined,
  signedIn: boolean,
  text: (key: string) => string,
): AccountLabel {
  if (!signedIn) return { name: text('settings.account.signInEntry') };
  const source = isObject(profile) ? profile : {};
  const email = nonBlank(source.email) ?? nonBlank(user?.email);
  const name =
    nonBlank(source.nickname) ?? nonBlank(source.displayName) ?? nonBlank(source.email) ?? nonBlank(user?.displayName) ??
    nonBlank(user?.email) ?? text('settings.account.kivUser');
  const differs = email !== undefined && email.trim().toLowerCase() !== name.trim().toLowerCase();
  return differs ? { name, email } : { name };
}
