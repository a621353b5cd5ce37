// One small wrapper per command the page calls. Without the desktop host a wrapper sends
// nothing and resolves to nothing, except those that reject with the texts below.
import type { BackendCommandConfig } from './authSource';
import { callCommand, DESKTOP_HOST_UNAVAILABLE, hasDesktopHost } from './bridge';
import { command } from './command';

export const MEMORY_NEEDS_HOST = 'Memory requires the desktop host';
export const PROFILES_NEED_HOST = 'User profiles require the desktop host';
export const IMAGE_REUSE_NEEDS_HOST = 'Kiv Desktop is required';
export const DOCK_EDIT_NEEDS_HOST = '请在 Kiv 中修改按钮。';

async function whenHosted<T>(call: () => Promise<T>): Promise<T | undefined> {
  if (!hasDesktopHost()) return undefined;
  return call();
}

async function requireHost<T>(refusal: string, call: () => Promise<T>): Promise<T> {
  if (!hasDesktopHost()) throw new Error(refusal);
  return call();
}

export const setUiLocale = (locale: string) => whenHosted(() => command('set_ui_locale', { locale }));

export const syncCraftCandidates = (accountId: string, config: BackendCommandConfig) =>
  whenHosted(() => command('sync_craft_candidates', { accountId, config }));

export async function showQuickWindow(): Promise<boolean> {
  if (!hasDesktopHost()) return false;
  await command('show_quick_kiv');
  return true;
}

export async function showMainWindow(): Promise<boolean> {
  if (!hasDesktopHost()) return false;
  await command('show_main_window');
  return true;
}

export const openExternalUrlCommand = (url: string) => command('open_external_url', { url });

export const getAppConfig = (config: BackendCommandConfig) =>
  whenHosted(() => command('backend_get_app_config', { config }));

export const getModels = (config: BackendCommandConfig) =>
  whenHosted(() => command('backend_get_models', { config }));

export const registerInstallation = (config: BackendCommandConfig, request: Record<string, unknown>) =>
  whenHosted(() => command('backend_register_installation', { config, request }));

export const postAppConfigState = (config: BackendCommandConfig, request: Record<string, unknown>) =>
  whenHosted(() => command('backend_post_app_config_state', { config, request }));

export const setLocalSkillEnabled = (name: string, enabled: boolean) =>
  whenHosted(() => command('set_local_skill_enabled', { name, enabled }));

// The wrappers that refuse without the desktop host.
export const installLocalSkill = (args: Record<string, unknown>) =>
  requireHost(DESKTOP_HOST_UNAVAILABLE, () => command('install_local_skill', args));
export const openDeliveryFile = (args: Record<string, unknown>) =>
  requireHost(DESKTOP_HOST_UNAVAILABLE, () => command('open_local_delivery_file', args));
export const readDeliveryExpression = (args: Record<string, unknown>) =>
  requireHost(DESKTOP_HOST_UNAVAILABLE, () => command('read_local_delivery_expression', args));
export const clearAttachmentCache = (keepIds: string[]) =>
  requireHost(DESKTOP_HOST_UNAVAILABLE, () => command('clear_attachment_cache', { keepIds }));
export const readAccountMemory = (accountId: string, name: string) =>
  requireHost(MEMORY_NEEDS_HOST, () => command('read_account_memory', { accountId, name }));
export const writeAccountMemory = (args: Record<string, unknown>) =>
  requireHost(MEMORY_NEEDS_HOST, () => command('write_account_memory', args));
export const readUserProfile = (accountId: string) =>
  // The Memory tab checks the whole record (its one text member and its bound); the turn's
  // header reads only its text, through the command table.
  requireHost(PROFILES_NEED_HOST, () => callCommand('read_user_profile', { accountId }));
export const writeUserProfile = (args: Record<string, unknown>) =>
  requireHost(PROFILES_NEED_HOST, () => command('write_user_profile', args));
export const rejectImageReuse = (args: Record<string, unknown>) =>
  requireHost(IMAGE_REUSE_NEEDS_HOST, () => command('backend_reject_image_reuse', args));
// The Dock is the account memory file "dock"; its editor reads and writes it here.
export const readDock = (accountId: string) =>
  requireHost(DOCK_EDIT_NEEDS_HOST, () => command('read_account_memory', { accountId, name: 'dock' }));
export const writeDock = (accountId: string, content: string, expected: string) =>
  requireHost(DOCK_EDIT_NEEDS_HOST, () =>
    command('write_account_memory', { accountId, name: 'dock', content, expected }));
// A staged storyboard's page and key-shot images, read from its folder.
export const readStoryboard = (directory: string, imagePaths: string[]) =>
  requireHost(DESKTOP_HOST_UNAVAILABLE, () =>
    command('read_storyboard', { directory, imagePaths }));
export const openStoryboard = (directory: string) =>
  requireHost(DESKTOP_HOST_UNAVAILABLE, () => command('open_storyboard', { directory }));
