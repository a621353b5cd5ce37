// The commands of the settings tabs (plugins, skills, memory, general, advanced): what each
// takes and what the page keeps of its answer. Plugin records, marketplace listings and
// skill lists pass to the readers of their tabs, which keep only what they recognise.
import type { BackendCommandConfig } from '../authSource';
import type { Decoders } from '../commandTypes';
import { asIs, isJson, type Json } from '../decode';

type Config = { config: BackendCommandConfig };
type Named = { name: string };
type SkillRequest = { request: { skillId: string } };

export interface ImageLibrarySettings {
  contribute: boolean;
  scope: 'shared' | 'workspace';
  [other: string]: unknown;
}

export interface CacheStats {
  sizeBytes: number;
  fileCount: number;
}

export const PROJECT_FILES_UNREADABLE = 'The project files setting could not be read.';
export const CACHE_UNREADABLE = 'The attachment cache could not be read.';

function decodeProjectFilesEnabled(value: unknown): boolean {
  if (!isJson(value) || typeof value.projectFilesEnabled !== 'boolean') throw new Error(PROJECT_FILES_UNREADABLE);
  return value.projectFilesEnabled;
}

function decodeCacheStats(value: unknown): CacheStats {
  if (!isJson(value)) throw new Error(CACHE_UNREADABLE);
  return { sizeBytes: Number(value.sizeBytes) || 0, fileCount: Number(value.fileCount) || 0 };
}

// The skills of a skill list, none when the answer holds no list; the Skills tab reads the
// answer whole, the composer's picker only its skills.
export const skillsOf = (value: unknown): unknown[] => (isJson(value) && Array.isArray(value.skills) ? value.skills : []);

const texts = (value: unknown): string[] => (Array.isArray(value) ? value.filter((name): name is string => typeof name === 'string') : []);

export type SettingsCommands = {
  plugin_list: { args: undefined; answer: unknown };
  plugin_details: { args: Named; answer: unknown };
  plugin_install: { args: { source: string; location?: unknown }; answer: unknown };
  plugin_update: { args: Named; answer: unknown };
  plugin_remove: { args: Named; answer: unknown };
  plugin_set_enabled: { args: Named & { enabled: boolean }; answer: unknown };
  plugin_trust_set: { args: Named & ({ mcp: boolean } | { hooks: boolean }); answer: unknown };
  plugin_env_set: { args: Named & { key: string; value: string | null }; answer: unknown };
  backend_get_plugin_marketplace: { args: Config; answer: unknown };
  list_local_skills: { args: undefined; answer: unknown };
  list_trashed_skills: { args: undefined; answer: unknown };
  open_local_skill_folder: { args: SkillRequest | undefined; answer: unknown };
  delete_local_skill: { args: SkillRequest; answer: unknown };
  permanently_delete_trashed_skill: { args: SkillRequest; answer: unknown };
  empty_skill_trash: { args: undefined; answer: unknown };
  set_local_skill_enabled: {
    args: Config & { request: { skillId: string; enabled: boolean; version: string; source: string } } | Named & { enabled: boolean };
    answer: unknown;
  };
  install_local_skill: { args: Json; answer: unknown };
  backend_get_zindle_catalog: { args: Config & { channel: string }; answer: unknown };
  backend_get_zindle_skill: { args: Config & { skillId: string }; answer: unknown };
  backend_zindle_versions: { args: Config & { skillId: string; kivVersion: string }; answer: unknown };
  backend_get_zindle_manifest: { args: Config & { skillId: string; version: string }; answer: unknown };
  backend_install_zindle_skill: { args: Config & { request: { skillId: string; version: string; archiveSha256: string } }; answer: unknown };
  backend_sync_zindle: {
    args: Config & { request: { kivVersion: string }; installed: { skillId: string; version: string; enabled: boolean }[] };
    answer: unknown;
  };
  list_account_memory: { args: { accountId: string }; answer: string[] };
  craft_candidate_count: { args: { accountId: string }; answer: unknown };
  read_settings_project_memory: { args: undefined; answer: unknown };
  write_settings_project_memory: {
    args: { projectRoot: string; projectName: string; projectPath: string; expected: string; text: string };
    answer: unknown;
  };
  backend_image_library_settings: { args: Config & { settings?: ImageLibrarySettings }; answer: ImageLibrarySettings | undefined };
  kiv_files_paths: { args: undefined; answer: boolean };
  set_project_files_enabled: { args: { enabled: boolean }; answer: boolean };
  attachment_cache_stats: { args: undefined; answer: CacheStats };
  clear_attachment_cache: { args: { keepIds: string[] }; answer: unknown };
  export_system_logs: { args: { request: { runtimeStatus: unknown; settings: unknown; sessionId: string } }; answer: unknown };
};

export const settingsDecoders: Decoders<SettingsCommands> = {
  plugin_list: asIs,
  plugin_details: asIs,
  plugin_install: asIs,
  plugin_update: asIs,
  plugin_remove: asIs,
  plugin_set_enabled: asIs,
  plugin_trust_set: asIs,
  plugin_env_set: asIs,
  backend_get_plugin_marketplace: asIs,
  list_local_skills: asIs,
  list_trashed_skills: asIs,
  open_local_skill_folder: asIs,
  delete_local_skill: asIs,
  permanently_delete_trashed_skill: asIs,
  empty_skill_trash: asIs,
  set_local_skill_enabled: asIs,
  install_local_skill: asIs,
  backend_get_zindle_catalog: asIs,
  backend_get_zindle_skill: asIs,
  backend_zindle_versions: asIs,
  backend_get_zindle_manifest: asIs,
  backend_install_zindle_skill: asIs,
  backend_sync_zindle: asIs,
  list_account_memory: texts,
  craft_candidate_count: asIs,
  read_settings_project_memory: asIs,
  write_settings_project_memory: asIs,
  backend_image_library_settings: (value) => (isJson(value) ? (value as ImageLibrarySettings) : undefined),
  kiv_files_paths: decodeProjectFilesEnabled,
  set_project_files_enabled: decodeProjectFilesEnabled,
  attachment_cache_stats: decodeCacheStats,
  clear_attachment_cache: asIs,
  export_system_logs: asIs,
};
