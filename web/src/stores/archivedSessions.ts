// The record of archived conversations of one account: local ones by id, backend ones by
// their backend id; each map keeps its newest 2,000 entries.
import { perUserKey, readJson, writeJson } from '../base/storage';
import { isObject } from './values';

export const ARCHIVE_LIMIT = 2000;

export interface ArchivedConversation {
  archivedAt: string;
  synced: boolean;
  sessionId?: string;
}

export interface ArchivedSessions {
  sessions: Record<string, string>;
  conversations: Record<string, ArchivedConversation>;
}

function newest<T>(entries: [string, T][], time: (value: T) => string): [string, T][] {
  if (entries.length <= ARCHIVE_LIMIT) return entries;
  return [...entries].sort((a, b) => Date.parse(time(b[1])) - Date.parse(time(a[1]))).slice(0, ARCHIVE_LIMIT);
}

export function normaliseArchived(value: unknown): ArchivedSessions {
  const record: ArchivedSessions = { sessions: {}, conversations: {} };
  if (!isObject(value)) return record;
  if (isObject(value.sessions)) {
    for (const [id, at] of Object.entries(value.sessions)) if (typeof at === 'string') record.sessions[id] = at;
  }
  if (isObject(value.conversations)) {
    for (const [id, entry] of Object.entries(value.conversations)) {
      if (!isObject(entry) || typeof entry.archivedAt !== 'string') continue;
      const kept: ArchivedConversation = { archivedAt: entry.archivedAt, synced: entry.synced === true };
      if (typeof entry.sessionId === 'string') kept.sessionId = entry.sessionId;
      record.conversations[id] = kept;
    }
  }
  return record;
}

export function readArchived(userId: string | undefined): ArchivedSessions {
  return normaliseArchived(readJson(perUserKey.archivedSessions(userId)));
}

// A failed write is ignored: the archive is rebuilt from the next server list.
export function writeArchived(userId: string | undefined, record: ArchivedSessions): void {
  writeJson(perUserKey.archivedSessions(userId), {
    sessions: Object.fromEntries(newest(Object.entries(record.sessions), (at) => at)),
    conversations: Object.fromEntries(newest(Object.entries(record.conversations), (entry) => entry.archivedAt)),
  });
}
