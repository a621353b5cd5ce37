// An in-memory stand-in for the native conversation store with its revision rules and
// failure texts, answering through a fake transport's responder.
import type { CommandArgs } from '../bridge/transport';

interface StoredConversation {
  meta: Record<string, unknown>;
  revision: number;
  events: unknown[];
  archived: boolean;
}

interface AccountData {
  conversations: Map<string, StoredConversation>;
  workspace: { state: unknown; revision: number };
}

function accountKey(args: CommandArgs): string {
  const account = args.account as { kivUserId?: string } | null | undefined;
  return account?.kivUserId?.trim() ?? '';
}

export class FakeConversationStore {
  readonly accounts = new Map<string, AccountData>();
  // A failure text the next call of a command answers with.
  readonly failures = new Map<string, string>();
  exportAnswer: unknown = { cancelled: true };

  data(key: string): AccountData {
    let data = this.accounts.get(key);
    if (!data) {
      data = { conversations: new Map(), workspace: { state: null, revision: 0 } };
      this.accounts.set(key, data);
    }
    return data;
  }

  // Stores a conversation as another window would.
  put(key: string, meta: Record<string, unknown>, events: unknown[], revision = 1): void {
    this.data(key).conversations.set(meta.id as string, { meta, revision, events, archived: false });
  }

  handles(cmd: string): boolean {
    return [
      'initialize_conversation_store', 'import_local_workspace_snapshot', 'list_conversations', 'load_conversation_workspace_state',
      'list_archived_conversation_recoveries', 'load_conversation', 'save_conversation', 'save_conversation_workspace_state',
      'archive_conversation', 'export_conversation_session',
    ].includes(cmd);
  }

  answer(cmd: string, args: CommandArgs): unknown {
    const failure = this.failures.get(cmd);
    if (failure !== undefined) {
      this.failures.delete(cmd);
      throw failure;
    }
    const data = this.data(accountKey(args));
    const id = args.id as string;
    const stored = data.conversations.get(id);
    switch (cmd) {
      case 'initialize_conversation_store':
        return null;
      case 'import_local_workspace_snapshot': {
        if (data.conversations.size > 0 || data.workspace.revision > 0) return null;
        const snapshot = args.snapshot as { sessions: Record<string, unknown>[] };
        for (const session of snapshot.sessions) {
          const { events, ...meta } = session;
          this.put(accountKey(args), meta, events as unknown[]);
        }
        data.workspace = { state: { ...snapshot, sessions: undefined }, revision: 1 };
        return null;
      }
      case 'list_conversations':
        return [...data.conversations.values()]
          .filter((item) => !item.archived)
          .sort((a, b) => String(b.meta.updatedAt).localeCompare(String(a.meta.updatedAt)))
          .map((item) => ({ meta: item.meta, revision: item.revision }));
      case 'load_conversation_workspace_state':
        return { state: data.workspace.state, revision: data.workspace.revision, recoveries: [] };
      case 'list_archived_conversation_recoveries':
        return [];
      case 'load_conversation':
        if (!stored || stored.archived) throw `conversation_not_found: ${id}`;
        return { meta: stored.meta, revision: stored.revision, events: stored.events };
      case 'save_conversation': {
        const revision = args.revision as number;
        const keep = args.keep as number;
        if (stored?.archived) throw `conversation_archived: ${id}`;
        if ((stored ? stored.revision : 0) !== revision || (!stored && keep !== 0)) throw `conversation_conflict: ${id}`;
        const before = stored?.events ?? [];
        if (keep > before.length) throw 'invalid conversation keep';
        data.conversations.set(id, { meta: args.meta as Record<string, unknown>, revision: revision + 1, events: [...before.slice(0, keep), ...(args.events as unknown[])], archived: false });
        return revision + 1;
      }
      case 'save_conversation_workspace_state':
        if (args.revision !== data.workspace.revision) throw 'workspace_state_conflict';
        data.workspace = { state: args.state, revision: data.workspace.revision + 1 };
        return data.workspace.revision;
      case 'archive_conversation':
        if (!stored) return null;
        if (stored.archived) throw `conversation_archived: ${id}`;
        if (stored.revision !== args.revision) throw `conversation_conflict: ${id}`;
        data.conversations.set(id, { ...stored, archived: true, events: [], revision: stored.revision + 1 });
        return null;
      case 'export_conversation_session':
        return this.exportAnswer;
      default:
        throw new Error(`not a conversation store command: ${cmd}`);
    }
  }
}
