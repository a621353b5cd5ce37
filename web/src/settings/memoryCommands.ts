// The core commands of the Memory tab beyond the shared profile and memory file wrappers.
import { DESKTOP_HOST_UNAVAILABLE, hasDesktopHost } from '../bridge/bridge';
import { command } from '../bridge/command';
import { MEMORY_NEEDS_HOST, readUserProfile } from '../bridge/commands';
import { memoryPort } from '../engine/enginePorts';
import type { ProjectNotesPort } from './projectNotes';

function hosted<T>(refusal: string, call: () => Promise<T>): Promise<T> {
  return hasDesktopHost() ? call() : Promise.reject(new Error(refusal));
}

// The memory file names once a memory synchronisation run has ended, so the list shows
// what that run brought in.
export async function listAccountMemory(accountId: string): Promise<string[]> {
  await memoryPort().syncMemory();
  return hosted(MEMORY_NEEDS_HOST, () => command('list_account_memory', { accountId }));
}

export const rememberMemory = (accountId: string, text: string) =>
  hosted(MEMORY_NEEDS_HOST, () => command('remember_memory', { accountId, text, scope: 'account', replaces: null }));

export const craftCandidateCount = (accountId: string) =>
  hosted(DESKTOP_HOST_UNAVAILABLE, () => command('craft_candidate_count', { accountId }));

export const projectNotesPort: ProjectNotesPort = {
  read: () => hosted(DESKTOP_HOST_UNAVAILABLE, () => command('read_settings_project_memory')),
  write: (args) => hosted(DESKTOP_HOST_UNAVAILABLE, () => command('write_settings_project_memory', { ...args })),
};

// The About-you profile; reading it also starts a memory synchronisation run, not awaited.
export function readProfileAndSync(accountId: string): Promise<unknown> {
  void memoryPort().syncMemory().catch(() => undefined);
  return readUserProfile(accountId);
}
