// The core and backend commands of the General tab.
import { callBackendCommand, callCommand, hasDesktopHost } from '../bridge/bridge';
import type { BackendCommandConfig } from '../bridge/authSource';
import { isObject } from '../stores/values';

export interface ImageLibrarySettings {
  contribute: boolean;
  scope: 'shared' | 'workspace';
  [other: string]: unknown;
}

export async function imageLibrarySettings(config: BackendCommandConfig, settings?: ImageLibrarySettings): Promise<ImageLibrarySettings | undefined> {
  if (!hasDesktopHost()) return undefined;
  const args: Record<string, unknown> = { config };
  if (settings) args.settings = settings;
  const reply = await callBackendCommand<unknown>('backend_image_library_settings', args);
  return isObject(reply) ? (reply as ImageLibrarySettings) : undefined;
}

async function projectFilesEnabledOf(reply: Promise<unknown>): Promise<boolean> {
  const value = await reply;
  if (!isObject(value) || typeof value.projectFilesEnabled !== 'boolean') throw new Error('The project files setting could not be read.');
  return value.projectFilesEnabled;
}

export const readProjectFilesEnabled = () => projectFilesEnabledOf(callCommand('kiv_files_paths', {}));
export const setProjectFilesEnabled = (enabled: boolean) => projectFilesEnabledOf(callCommand('set_project_files_enabled', { enabled }));

export interface CacheStats {
  sizeBytes: number;
  fileCount: number;
}

export async function attachmentCacheStats(): Promise<CacheStats> {
  const reply = await callCommand<unknown>('attachment_cache_stats');
  if (!isObject(reply)) throw new Error('The attachment cache could not be read.');
  return { sizeBytes: Number(reply.sizeBytes) || 0, fileCount: Number(reply.fileCount) || 0 };
}
