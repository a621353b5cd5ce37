// The core commands of the Memory tab beyond the shared profile and memory file wrappers.
import { callCommand, DESKTOP_HOST_UNAVAILABLE, hasDesktopHost } from '../bridge/bridge';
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
  const names = await hosted(MEMORY_NEEDS_HOST, () => callCommand<unknown>('list_account_memory', { accountId }));
  return Array.isArray(names) ? names.filter((name): name is string => typeof name === 'string') : [];
}

export const rememberMemory = (accountId: string, text: string) =>
  hosted(MEMORY_NEEDS_HOST, () => callCommand<unknown>('remember_memory', { accountId, text, scope: 'account', replaces: null }));

export const craftCandidateCount = (accountId: string) =>
  hosted(DESKTOP_HOST_UNAVAILABLE, () => callCommand<unknown>('craft_candidate_count', { accountId }));

export const projectNotesPort: ProjectNotesPort = {
  read: () => hosted(DESKTOP_HOST_UNAVAILABLE, () => callCommand<unknown>('read_settings_project_memory')),
  write: (args) => hosted(DESKTOP_HOST_UNAVAILABLE, () => callCommand<unknown>('write_settings_project_memory', { ...args })),
};

// The About-you profile; reading it also starts a memory synchronisation run, not awaited.
export function readProfileAndSync(accountId: string): Promise<unknown> {
  void memoryPort().syncMemory().catch(() => undefined);
  return readUserProfile(accountId);
}
