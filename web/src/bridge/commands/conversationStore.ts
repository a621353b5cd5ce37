// The native conversation store's commands: what each takes and what the page keeps of its
// answer. A store answer of the wrong form fails the call as the store's own failure would.
import type { Decoders } from '../commandTypes';
import { asIs, isJson, objects, safeInteger, text, type Json } from '../decode';

// The account a store call is scoped to, as the page names it; null outside an account.
type Account = object | null;

export interface ListedConversation {
  meta: Json;
  revision: number;
}

export interface StoredConversation extends ListedConversation {
  events: unknown[];
}

export interface StoredWorkspaceState {
  state: unknown;
  revision: number;
  recoveries: { hash: string; state: unknown }[];
}

export type ArchivedRecovery = { id: string; hash: string; body: unknown };
export type ExportAnswer = { path?: string; cancelled?: boolean } | null;

export function malformedAnswer(command: string): Error {
  return new Error(`${command} answered in an unexpected form`);
}

function listed(value: unknown): ListedConversation | undefined {
  const revision = safeInteger(value && (value as Json).revision);
  if (!isJson(value) || !isJson(value.meta) || revision === undefined) return undefined;
  return { ...value, meta: value.meta, revision };
}

function decodeStored(value: unknown): StoredConversation {
  const entry = listed(value);
  if (!entry || !Array.isArray((value as Json).events)) throw malformedAnswer('load_conversation');
  return { ...entry, events: (value as Json).events as unknown[] };
}

function decodeWorkspaceState(value: unknown): StoredWorkspaceState {
  const revision = safeInteger(isJson(value) ? value.revision : undefined);
  if (!isJson(value) || revision === undefined) throw malformedAnswer('load_conversation_workspace_state');
  const recoveries = objects(value.recoveries).flatMap((entry) => {
    const hash = text(entry.hash);
    return hash === undefined ? [] : [{ hash, state: entry.state }];
  });
  return { state: value.state, revision, recoveries };
}

function decodeRecoveries(value: unknown): ArchivedRecovery[] {
  return objects(value).flatMap((entry) => {
    const id = text(entry.id);
    const hash = text(entry.hash);
    return id === undefined || hash === undefined ? [] : [{ id, hash, body: entry.body }];
  });
}

const revisionOf = (command: string) => (value: unknown): number => {
  const revision = safeInteger(value);
  if (revision === undefined) throw malformedAnswer(command);
  return revision;
};

function decodeExport(value: unknown): ExportAnswer {
  if (!isJson(value)) return null;
  const answer: { path?: string; cancelled?: boolean } = {};
  if (typeof value.path === 'string') answer.path = value.path;
  if (typeof value.cancelled === 'boolean') answer.cancelled = value.cancelled;
  return answer;
}

export type ConversationStoreCommands = {
  initialize_conversation_store: { args: { account: Account }; answer: unknown };
  import_local_workspace_snapshot: { args: { account: Account; snapshot: Json }; answer: unknown };
  list_conversations: { args: { account: Account }; answer: ListedConversation[] };
  load_conversation_workspace_state: { args: { account: Account }; answer: StoredWorkspaceState };
  list_archived_conversation_recoveries: { args: { account: Account }; answer: ArchivedRecovery[] };
  load_conversation: { args: { id: string; account: Account }; answer: StoredConversation };
  save_conversation: {
    args: { id: string; account: Account; revision: number; meta: Json; keep: number; events: unknown[] };
    answer: number;
  };
  save_conversation_workspace_state: { args: { account: Account; state: Json; revision: number }; answer: number };
  archive_conversation: { args: { id: string; account: Account; revision: number }; answer: unknown };
  export_conversation_session: { args: { request: { sessionId: string; title: string; content: string } }; answer: ExportAnswer };
};

export const conversationStoreDecoders: Decoders<ConversationStoreCommands> = {
  initialize_conversation_store: asIs,
  import_local_workspace_snapshot: asIs,
  list_conversations: (value) => objects(value).flatMap((entry) => listed(entry) ?? []),
  load_conversation_workspace_state: decodeWorkspaceState,
  list_archived_conversation_recoveries: decodeRecoveries,
  load_conversation: decodeStored,
  save_conversation: revisionOf('save_conversation'),
  save_conversation_workspace_state: revisionOf('save_conversation_workspace_state'),
  archive_conversation: asIs,
  export_conversation_session: decodeExport,
};
