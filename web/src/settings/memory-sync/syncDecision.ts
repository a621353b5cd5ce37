// What one synced object becomes after a synchronisation, decided from the item both sides
// last agreed on, the local content and the backend record. Null means no content.
import { normalizeDockText, utf8Length } from '../../engine/dock/dockDocument';
import { mergeObject, profileText } from './objectMerge';

export const MEMORY_EXCEEDS_LIMITS = 'Memory exceeds local limits';
export const MAX_OBJECT_BYTES = 1024 * 1024;
export const MAX_PROFILE_TEXT_LENGTH = 2000;

export interface SyncItem {
  name: string;
  version: number;
  base: string | null;
}

export interface BackendRecord {
  kind: string;
  version: number;
  content: string | null;
}

export interface DecisionInput {
  name: string;
  item: SyncItem | undefined;
  local: string | null;
  remote: BackendRecord;
  // A deletion of this memory file on this computer is queued.
  deletionQueued: boolean;
}

export interface Decision {
  result: string | null;
  deletedLocally: boolean;
}

function decideDock({ item, local, remote }: DecisionInput): string {
  for (const text of [item?.base ?? null, local, remote.content]) if (text !== null) normalizeDockText(text);
  const base = item?.base ?? null;
  let result: string;
  if (local === base) result = remote.content ?? '{}';
  else if (remote.version === (item?.version ?? 0)) result = local ?? '{}';
  else result = mergeObject('dock', base, local ?? '{}', remote.content ?? '{}');
  return normalizeDockText(result);
}

function decideText({ name, item, local, remote }: DecisionInput, deletedLocally: boolean): string | null {
  const base = item?.base ?? null;
  const syncedVersion = item?.version ?? 0;
  // A deletion here goes to the backend only while the backend still holds the version both
  // sides agreed on; an edit made there since comes back instead of being lost.
  if (deletedLocally) return remote.version === syncedVersion ? null : remote.content;
  // A deletion on the backend removes the file here only when it was not edited since;
  // otherwise the local text is sent back.
  if (remote.content === null && remote.version > syncedVersion) return local === base ? null : local;
  if (local === base) return remote.content;
  if (remote.version === syncedVersion || remote.content === null) return local;
  if (local === null) return remote.content;
  return mergeObject(name, base, local, remote.content);
}

export function decide(input: DecisionInput): Decision {
  if (input.name === 'dock') return { result: decideDock(input), deletedLocally: false };
  const deletedLocally = input.deletionQueued || (input.local === null && (input.item?.base ?? null) !== null);
  return { result: decideText(input, deletedLocally), deletedLocally };
}

export function checkLimits(name: string, result: string): void {
  if (utf8Length(result) > MAX_OBJECT_BYTES) throw new Error(MEMORY_EXCEEDS_LIMITS);
  if (name === 'profile' && profileText(result).length > MAX_PROFILE_TEXT_LENGTH) throw new Error(MEMORY_EXCEEDS_LIMITS);
}
