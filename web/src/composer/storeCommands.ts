// The native conversation store's commands as the page calls them.
import { callCommand } from '../bridge/bridge';
import type { JsonObject } from '../stores/values';
import type { ListedConversation, StoredConversation } from '../contracts/workspaceState';
import type { PageAccount } from './pageAccount';

export type { ListedConversation, StoredConversation } from '../contracts/workspaceState';

type Account = PageAccount | null;

export interface StoredWorkspaceState {
  state: unknown;
  revision: number;
  recoveries: { hash: string; state: unknown }[];
}

export const conversationStore = {
  initialise: (account: Account) => callCommand('initialize_conversation_store', { account }),
  importSnapshot: (account: Account, snapshot: JsonObject) => callCommand('import_local_workspace_snapshot', { account, snapshot }),
  list: (account: Account) => callCommand<ListedConversation[]>('list_conversations', { account }),
  loadWorkspaceState: (account: Account) => callCommand<StoredWorkspaceState>('load_conversation_workspace_state', { account }),
  archivedRecoveries: (account: Account) =>
    callCommand<{ id: string; hash: string; body: unknown }[]>('list_archived_conversation_recoveries', { account }),
  load: (id: string, account: Account) => callCommand<StoredConversation>('load_conversation', { id, account }),
  save: (args: { id: string; account: Account; revision: number; meta: JsonObject; keep: number; events: unknown[] }) =>
    callCommand<number>('save_conversation', args),
  saveWorkspaceState: (account: Account, state: JsonObject, revision: number) =>
    callCommand<number>('save_conversation_workspace_state', { account, state, revision }),
  archive: (id: string, account: Account, revision: number) => callCommand('archive_conversation', { id, account, revision }),
  exportSession: (request: { sessionId: string; title: string; content: string }) =>
    callCommand<{ path?: string; cancelled?: boolean } | null>('export_conversation_session', { request }),
};
