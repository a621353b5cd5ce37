// The native conversation store's commands as the page calls them.
import { command } from '../bridge/command';
import type { JsonObject } from '../stores/values';
import type { PageAccount } from './pageAccount';

export type { ListedConversation, StoredConversation, StoredWorkspaceState } from '../bridge/commands/conversationStore';

type Account = PageAccount | null;

export const conversationStore = {
  initialise: (account: Account) => command('initialize_conversation_store', { account }),
  importSnapshot: (account: Account, snapshot: JsonObject) => command('import_local_workspace_snapshot', { account, snapshot }),
  list: (account: Account) => command('list_conversations', { account }),
  loadWorkspaceState: (account: Account) => command('load_conversation_workspace_state', { account }),
  archivedRecoveries: (account: Account) => command('list_archived_conversation_recoveries', { account }),
  load: (id: string, account: Account) => command('load_conversation', { id, account }),
  save: (args: { id: string; account: Account; revision: number; meta: JsonObject; keep: number; events: unknown[] }) =>
    command('save_conversation', args),
  saveWorkspaceState: (account: Account, state: JsonObject, revision: number) =>
    command('save_conversation_workspace_state', { account, state, revision }),
  archive: (id: string, account: Account, revision: number) => command('archive_conversation', { id, account, revision }),
  exportSession: (request: { sessionId: string; title: string; content: string }) => command('export_conversation_session', { request }),
};
