// Merging Kiv-Server's conversation list into the page's list: ownership, matching,
// title versions (pending titles, conflicts), archives both ways and the order.
import type { ArchivedSessions } from '../stores/archivedSessions';
import { newConversation, type ConversationSession } from '../stores/conversation';
import { isObject, safeInteger, type JsonObject } from '../stores/values';

export const UNTITLED_CONVERSATION = 'Untitled conversation';
const JSON_TITLE_LIMIT = 34;

// The fields a titles-only refresh compares before it changes anything.
export const LISTED_FIELDS = [
  'id', 'title', 'titleSource', 'serverTitleVersion', 'serverConversationId', 'createdAt', 'updatedAt', 'status',
  'backendTraceStatus', 'pendingTitle', 'titleConflict',
] as const;

export interface MergeContext {
  userId: string;
  archived: ArchivedSessions;
  modelId: string;
}

export interface MergeResult {
  sessions: ConversationSession[];
  archived: ArchivedSessions;
}

const str = (value: unknown): string | undefined => (typeof value === 'string' ? value : undefined);

export function isOwnConversation(conversation: JsonObject, userId: string): boolean {
  const owner = str(conversation.kivUserId) ?? str(conversation.userId) ?? str(conversation.ownerUserId);
  return owner === undefined || owner === userId;
}

export function localIdOf(conversation: JsonObject): string {
  const metadata = isObject(conversation.metadata) ? conversation.metadata : {};
  const clientId = str(metadata.clientSessionId);
  if (metadata.source === 'api.messages' && clientId) return clientId;
  return `server:${str(conversation.id) ?? ''}`;
}

function clientSessionIdOf(conversation: JsonObject): string | undefined {
  return isObject(conversation.metadata) ? str(conversation.metadata.clientSessionId) : undefined;
}

// The title a backend conversation shows.
export function backendTitle(value: unknown): string {
  const title = str(value) ?? '';
  if (title.trim() === '') return UNTITLED_CONVERSATION;
  let parsed: unknown;
  try {
    parsed = JSON.parse(title);
  } catch {
    return title;
  }
  if (!isObject(parsed)) return title;
  const inner = [parsed.content, parsed.title, parsed.text].find((item) => typeof item === 'string') as string | undefined;
  if (inner === undefined) return title;
  const collapsed = inner.replace(/\s+/g, ' ').trim();
  if (collapsed === '') return 'New Conversation';
  const characters = Array.from(collapsed);
  return characters.length > JSON_TITLE_LIMIT ? `${characters.slice(0, JSON_TITLE_LIMIT).join('')}...` : collapsed;
}

function matches(local: ConversationSession, remote: JsonObject): boolean {
  const backendId = str(remote.id);
  if (backendId && local.serverConversationId === backendId) return true;
  if (local.id === `server:${backendId}`) return true;
  const clientId = clientSessionIdOf(remote);
  return clientId !== undefined && local.id === clientId;
}

function localTitleVersion(local: ConversationSession): number {
  const pending = local.pendingTitle as { expectedVersion?: number } | undefined;
  const conflict = local.titleConflict as { version?: number } | undefined;
  return Math.max(safeInteger(local.serverTitleVersion) ?? -1, pending?.expectedVersion ?? -1, conflict?.version ?? -1);
}

function statusFor(remote: JsonObject): string {
  return remote.status === 'archived' ? 'idle' : 'done';
}

function mergeOne(local: ConversationSession, remote: JsonObject): ConversationSession {
  const remoteVersion = safeInteger(remote.titleVersion) ?? 0;
  if (localTitleVersion(local) > remoteVersion) return local;
  const next: ConversationSession = { ...local };
  const pending = local.pendingTitle as { title: string; expectedVersion: number } | undefined;
  const remoteTitle = str(remote.title) ?? '';
  const remoteManual = remote.titleSource === 'manual';
  if (pending || (local.titleSource === undefined && remote.titleSource === 'legacy')) next.title = local.title;
  else if (remoteTitle.trim() !== '') next.title = backendTitle(remoteTitle);
  const takeRemoteVersion = () => {
    if (typeof remote.titleSource === 'string') next.titleSource = remote.titleSource;
    else delete next.titleSource;
    next.serverTitleVersion = remoteVersion;
  };
  if (!pending) {
    takeRemoteVersion();
  } else if (remoteManual && remoteVersion !== pending.expectedVersion && remoteTitle === pending.title) {
    // The server already holds this title: the rename reached it.
    delete next.pendingTitle;
    takeRemoteVersion();
  } else if (!remoteManual) {
    next.pendingTitle = { title: pending.title, expectedVersion: remoteVersion };
  } else if (remoteVersion !== pending.expectedVersion) {
    next.titleConflict = { title: remoteTitle, version: remoteVersion };
  }
  if (typeof remote.createdAt === 'string') next.createdAt = remote.createdAt;
  if (typeof remote.updatedAt === 'string') next.updatedAt = remote.updatedAt;
  next.serverConversationId = str(remote.id);
  next.backendTraceStatus = local.backendTraceStatus ?? 'synced';
  if (local.historyLoaded !== false && local.events.length === 0) next.status = statusFor(remote);
  return next;
}

function entryFor(remote: JsonObject, modelId: string): ConversationSession {
  const base = newConversation(modelId, []);
  const entry: ConversationSession = {
    ...base,
    id: localIdOf(remote),
    title: backendTitle(remote.title),
    status: statusFor(remote),
    serverConversationId: str(remote.id),
    serverTitleVersion: safeInteger(remote.titleVersion) ?? 0,
    backendTraceStatus: 'synced',
  };
  if (typeof remote.titleSource === 'string') entry.titleSource = remote.titleSource;
  if (typeof remote.createdAt === 'string') entry.createdAt = remote.createdAt;
  if (typeof remote.updatedAt === 'string') entry.updatedAt = remote.updatedAt;
  return entry;
}

function copyArchived(record: ArchivedSessions): ArchivedSessions {
  return { sessions: { ...record.sessions }, conversations: { ...record.conversations } };
}

export function mergeServerConversations(local: readonly ConversationSession[], backend: readonly unknown[], context: MergeContext): MergeResult {
  const archived = copyArchived(context.archived);
  const own = backend.filter(isObject).filter((remote) => typeof remote.id === 'string' && isOwnConversation(remote, context.userId));
  const active = own.filter((remote) => remote.status !== 'archived');
  const archivedRemote = own.filter((remote) => remote.status === 'archived');
  for (const remote of active) {
    const entry = archived.conversations[remote.id as string];
    if (entry?.synced) delete archived.conversations[remote.id as string];
  }
  const isArchivedHere = (conversation: ConversationSession) =>
    conversation.id in archived.sessions ||
    (typeof conversation.serverConversationId === 'string' && conversation.serverConversationId in archived.conversations);
  let sessions = local.filter((conversation) => !isArchivedHere(conversation) && !archivedRemote.some((remote) => matches(conversation, remote)));
  const added: ConversationSession[] = [];
  for (const remote of active) {
    if (remote.id as string in archived.conversations) continue;
    const index = sessions.findIndex((conversation) => matches(conversation, remote));
    if (index >= 0) sessions[index] = mergeOne(sessions[index], remote);
    else added.push(entryFor(remote, context.modelId));
  }
  sessions = [...sessions, ...added].sort((a, b) => Date.parse(b.updatedAt) - Date.parse(a.updatedAt));
  if (sessions.length === 0) sessions = [newConversation(context.modelId, local)];
  return { sessions, archived };
}

// True when both lists show the same conversations in every listed field.
export function sameListing(a: readonly ConversationSession[], b: readonly ConversationSession[]): boolean {
  if (a.length !== b.length) return false;
  return a.every((conversation, index) =>
    LISTED_FIELDS.every((field) => JSON.stringify(conversation[field]) === JSON.stringify(b[index][field])),
  );
}
