// The core and backend commands of the General tab.
import { hasDesktopHost } from '../bridge/bridge';
import type { BackendCommandConfig } from '../bridge/authSource';
import { command } from '../bridge/command';
import type { ImageLibrarySettings } from '../bridge/commands/settings';

export type { CacheStats, ImageLibrarySettings } from '../bridge/commands/settings';

export async function imageLibrarySettings(config: BackendCommandConfig, settings?: ImageLibrarySettings): Promise<ImageLibrarySettings | undefined> {
  if (!hasDesktopHost()) return undefined;
  return command('backend_image_library_settings', settings ? { config, settings } : { config });
}

export const readProjectFilesEnabled = () => command('kiv_files_paths');
export const setProjectFilesEnabled = (enabled: boolean) => command('set_project_files_enabled', { enabled });

export const attachmentCacheStats = () => command('attachment_cache_stats');
