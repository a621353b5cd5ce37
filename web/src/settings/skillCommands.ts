// The core commands of the Skills tab. Without the desktop host each answers nothing, which
// the tab reports with its own "requires the desktop app" text.
import { hasDesktopHost } from '../bridge/bridge';
import { command } from '../bridge/command';
import type { BackendCommandConfig } from '../bridge/authSource';
import { APP_VERSION } from '../stores/buildSettings';

async function hosted<T>(call: () => Promise<T>): Promise<T | undefined> {
  return hasDesktopHost() ? call() : undefined;
}

const skillRequest = (skillId: string) => ({ request: { skillId } });

export const listLocalSkills = () => hosted(() => command('list_local_skills'));
export const listTrashedSkills = () => hosted(() => command('list_trashed_skills'));
export const openSkillFolder = (skillId?: string) =>
  hosted(() => command('open_local_skill_folder', skillId === undefined ? undefined : skillRequest(skillId)));
export const deleteLocalSkill = (skillId: string) => hosted(() => command('delete_local_skill', skillRequest(skillId)));
export const deleteTrashedSkill = (skillId: string) =>
  hosted(() => command('permanently_delete_trashed_skill', skillRequest(skillId)));
export const emptySkillTrash = () => hosted(() => command('empty_skill_trash'));

export const setSkillEnabled = (config: BackendCommandConfig, request: { skillId: string; enabled: boolean; version: string; source: string }) =>
  hosted(() => command('set_local_skill_enabled', { config, request }));

export const zindleCatalog = (config: BackendCommandConfig, channel: string) =>
  hosted(() => command('backend_get_zindle_catalog', { config, channel }));
export const zindleSkill = (config: BackendCommandConfig, skillId: string) =>
  hosted(() => command('backend_get_zindle_skill', { config, skillId }));
export const zindleVersions = (config: BackendCommandConfig, skillId: string) =>
  hosted(() => command('backend_zindle_versions', { config, skillId, kivVersion: APP_VERSION }));
export const zindleManifest = (config: BackendCommandConfig, skillId: string, version: string) =>
  hosted(() => command('backend_get_zindle_manifest', { config, skillId, version }));
export const installZindleSkill = (config: BackendCommandConfig, request: { skillId: string; version: string; archiveSha256: string }) =>
  hosted(() => command('backend_install_zindle_skill', { config, request }));
export const syncZindle = (config: BackendCommandConfig, installed: { skillId: string; version: string; enabled: boolean }[]) =>
  hosted(() => command('backend_sync_zindle', { config, request: { kivVersion: APP_VERSION }, installed }));
