// What the parts of conversation persistence share: the store, the signed-in account, the
// hydration generation (a newer hydration makes older work moot), the save book of each
// conversation, and the conversations this window created or only shows.
import type { StoreApi } from 'zustand/vanilla';
import type { ComposerDraft } from '../stores/composerDraft';
import type { ConversationSession } from '../stores/conversation';
import type { WorkspaceState } from '../contracts/workspaceState';
import { workspaceHooks } from '../contracts/workspaceHooks';
import type { PageAccount } from './pageAccount';

export type Store = StoreApi<WorkspaceState>;

// How far one conversation's saves have come.
export interface Book {
  revision: number;
  storedEvents?: unknown[];
  savedObject?: ConversationSession;
  queuedObject?: ConversationSession;
  chain: Promise<void>;
  serial: number;
  conflicts: number;
  resolving: boolean;
  redirect?: string;
  archived: boolean;
  archiving: boolean;
  archiveFailed: boolean;
}

// The persistence's public operations, as the parts call one another: through the
// persistence object, so each call counts as pending work like a caller's.
export interface PersistenceCalls {
  saveConversation(conversation: ConversationSession): Promise<void>;
  saveWorkspace(composer?: ComposerDraft): Promise<void>;
  flushSoon(): void;
  loadConversationHistory(id: string): Promise<boolean>;
  archiveSession(id: string): Promise<void>;
  whenSaved(): Promise<void>;
}

export class PersistenceState {
  generation = 0;
  readonly books = new Map<string, Book>();
  quickMode = false;
  account: PageAccount | null = null;
  accountKey = '';
  readonly createdHere = new Set<string>();
  readonly readOnlyHere = new Set<string>();

  constructor(readonly store: Store) {}

  book(id: string): Book {
    let book = this.books.get(id);
    if (!book) {
      book = { revision: 0, chain: Promise.resolve(), serial: 0, conflicts: 0, resolving: false, archived: false, archiving: false, archiveFailed: false };
      this.books.set(id, book);
    }
    return book;
  }

  find(id: string): ConversationSession | undefined {
    return this.store.getState().sessions.find((conversation) => conversation.id === id);
  }

  // Marks a conversation the Quick window runs, or lifts the mark; the store lists the
  // marked ones so that its subscribers see the change.
  setReadOnlyHere(id: string, readOnly: boolean): void {
    if (readOnly === this.readOnlyHere.has(id)) return;
    if (readOnly) this.readOnlyHere.add(id);
    else this.readOnlyHere.delete(id);
    this.store.setState({ readOnlySessionIds: [...this.readOnlyHere] });
  }

  setError(field: 'conversationSaveErrors' | 'archiveSaveErrors', id: string, message: string): void {
    this.store.setState({ [field]: { ...this.store.getState()[field], [id]: message } } as Partial<WorkspaceState>);
  }

  clearError(field: 'conversationSaveErrors' | 'archiveSaveErrors', id: string): void {
    const errors = this.store.getState()[field];
    if (!(id in errors)) return;
    const next = { ...errors };
    delete next[id];
    this.store.setState({ [field]: next } as Partial<WorkspaceState>);
  }

  replaceConversation(next: ConversationSession): void {
    const state = this.store.getState();
    const sessions = state.sessions.map((conversation) => (conversation.id === next.id ? next : conversation));
    this.store.setState({ sessions, ...(state.activeSessionId === next.id ? { state: workspaceHooks().turnStateOf(next) } : {}) });
  }
}
