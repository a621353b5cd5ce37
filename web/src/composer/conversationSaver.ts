// Saving one conversation: queued per conversation, written as an event delta against the
// stored revision, and, when another writer got there first, resolved through recovery
// copies (a running conversation keeps streaming here while it is stored under a new id).
import { failureText } from '../bridge/backendError';
import { hasDesktopHost } from '../bridge/host';
import { isEmptyDraft } from '../stores/composerDraft';
import { newConversation, normaliseConversation, type ConversationSession } from '../stores/conversation';
import { randomId, type JsonObject } from '../stores/values';
import { t as text } from '../texts/t';
import { workspaceHooks } from '../contracts/workspaceHooks';
import { currentComposer, swapComposer } from './composerSwap';
import { conversationMeta, eventDelta, recoveryCopy, sameConversation, storedEventsOf } from './conversationSaves';
import type { Book, PersistenceCalls, PersistenceState } from './persistenceState';
import { conversationStore, type StoredConversation } from './storeCommands';

const CONFLICT = 'conversation_conflict';
const ARCHIVED = 'conversation_archived';
const NOT_FOUND = 'conversation_not_found';

export class ConversationSaver {

  constructor(
    private readonly shared: PersistenceState,
    private readonly calls: PersistenceCalls,
  ) {}

  saveConversation(conversation: ConversationSession): Promise<void> {
    if (!this.maySave(conversation)) return Promise.resolve();
    const book = this.shared.book(conversation.id);
    book.queuedObject = conversation;
    book.serial += 1;
    const serial = book.serial;
    const generation = this.shared.generation;
    const conflicts = book.conflicts;
    const run = book.chain.then(() => this.runSave(conversation, generation, conflicts, serial, true));
    book.chain = run;
    return run;
  }

  private maySave(conversation: ConversationSession): boolean {
    if (!hasDesktopHost() || this.shared.store.getState().workspacePersistenceError) return false;
    if (this.shared.quickMode && !this.shared.createdHere.has(conversation.id)) return false;
    if (this.shared.readOnlyHere.has(conversation.id) || conversation.historyLoaded === false) return false;
    const book = this.shared.books.get(conversation.id);
    return !book?.resolving && !book?.archiving;
  }

  private storedForm(conversation: ConversationSession, book: Book): { id: string; meta: JsonObject } {
    if (!book.redirect) return { id: conversation.id, meta: conversationMeta(conversation) };
    const copy = recoveryCopy(conversation, book.redirect, text('workspace.recoveryCopy'));
    return { id: book.redirect, meta: { ...conversationMeta(copy), recoveryOriginalId: conversation.id } };
  }

  private async runSave(conversation: ConversationSession, generation: number, conflicts: number, serial: number, mayRetry: boolean): Promise<void> {
    const book = this.shared.book(conversation.id);
    if (generation !== this.shared.generation || book.conflicts !== conflicts || book.resolving || book.archiving) return;
    const stored = storedEventsOf(conversation.events);
    const delta = eventDelta(book.storedEvents, stored);
    const { id, meta } = this.storedForm(conversation, book);
    try {
      const revision = await conversationStore.save({ id, account: this.shared.account, revision: book.revision, meta, keep: delta.keep, events: delta.events });
      if (generation !== this.shared.generation) return;
      book.revision = revision;
      book.storedEvents = stored;
      book.savedObject = conversation;
      this.shared.clearError('conversationSaveErrors', conversation.id);
      if (this.shared.quickMode) workspaceHooks().announceQuickConversation(conversation, conversation.status === 'running' ? 'saved' : 'completed');
    } catch (error) {
      if (generation !== this.shared.generation) return;
      const message = failureText(error);
      if (message.includes(ARCHIVED) || message.includes(CONFLICT)) {
        try {
          await this.resolveConflict(conversation.id, message, generation);
        } catch (inner) {
          this.shared.setError('conversationSaveErrors', conversation.id, failureText(inner));
        }
        return;
      }
      this.shared.setError('conversationSaveErrors', conversation.id, message);
      const current = this.shared.find(conversation.id);
      const untouched = book.serial === serial && !book.archiving && !book.archiveFailed && !book.archived;
      if (mayRetry && untouched && current && current !== conversation && current.historyLoaded !== false) {
        book.queuedObject = current;
        await this.runSave(current, generation, conflicts, serial, false);
      }
    }
  }

  private async resolveConflict(id: string, message: string, generation: number): Promise<void> {
    const book = this.shared.book(id);
    book.resolving = true;
    book.conflicts += 1;
    try {
      this.calls.flushSoon();
      let archivedElsewhere = message.includes(ARCHIVED);
      let stored: StoredConversation | undefined;
      if (!archivedElsewhere) {
        try {
          stored = await conversationStore.load(book.redirect ?? id, this.shared.account);
        } catch (error) {
          if (!failureText(error).includes(NOT_FOUND)) throw error;
          archivedElsewhere = true;
        }
      }
      if (generation !== this.shared.generation) return;
      const state = this.shared.store.getState();
      const current = this.shared.find(id);
      if (!current) return;
      const activeWithDraft = state.activeSessionId === id && !isEmptyDraft(currentComposer(state));
      if (archivedElsewhere && !activeWithDraft && current === book.savedObject) {
        this.removeFromList(id);
        this.shared.books.delete(id);
        return;
      }
      const storedVersion = stored
        ? normaliseConversation({ ...stored.meta, events: stored.events }, state.settings.modelId)
        : undefined;
      if (stored && storedVersion && sameConversation(storedVersion, current)) {
        book.revision = stored.revision;
        book.storedEvents = stored.events;
        book.savedObject = current;
        return;
      }
      if (current.status === 'running') {
        this.redirect(current, book);
        book.resolving = false;
        await this.calls.saveConversation(this.shared.find(id) ?? current);
        return;
      }
      const copy = this.replaceWithStored(current, stored, storedVersion);
      book.resolving = false;
      await this.calls.saveConversation(copy);
    } finally {
      book.resolving = false;
    }
  }

  // A running conversation keeps streaming here while it is stored under a new id.
  private redirect(current: ConversationSession, book: Book): void {
    book.redirect = randomId();
    book.revision = 0;
    book.storedEvents = [];
    const copy = JSON.stringify({ ...recoveryCopy(current, book.redirect, text('workspace.recoveryCopy')), recoveryOriginalId: current.id }, null, 2);
    this.shared.store.setState({ recoveryCopies: [...this.shared.store.getState().recoveryCopies, copy] });
  }

  // The stored version takes the conversation's place and the local one follows it as a
  // recovery copy; answers the copy.
  private replaceWithStored(current: ConversationSession, stored: StoredConversation | undefined, storedVersion: ConversationSession | undefined): ConversationSession {
    const state = this.shared.store.getState();
    const copy = recoveryCopy(current, randomId(), text('workspace.recoveryCopy'));
    this.shared.createdHere.add(copy.id);
    const index = state.sessions.findIndex((conversation) => conversation.id === current.id);
    const replacement = stored && storedVersion ? [storedVersion, copy] : [copy];
    const sessions = [...state.sessions.slice(0, index), ...replacement, ...state.sessions.slice(index + 1)];
    const book = this.shared.book(current.id);
    if (stored && storedVersion) {
      book.revision = stored.revision;
      book.storedEvents = stored.events;
      book.savedObject = storedVersion;
    } else {
      this.shared.books.delete(current.id);
    }
    const wasActive = state.activeSessionId === current.id;
    this.shared.store.setState({ sessions, ...(wasActive ? { activeSessionId: copy.id, state: workspaceHooks().turnStateOf(copy) } : {}) });
    return copy;
  }

  private removeFromList(id: string): void {
    const state = this.shared.store.getState();
    let sessions = state.sessions.filter((conversation) => conversation.id !== id);
    if (state.activeSessionId !== id) {
      this.shared.store.setState({ sessions });
      return;
    }
    let next = sessions.find((conversation) => conversation.historyLoaded !== false);
    if (!next) {
      next = newConversation(state.settings.modelId, sessions);
      sessions = [next, ...sessions];
    }
    this.shared.store.setState({ sessions, activeSessionId: next.id, state: workspaceHooks().turnStateOf(next), pendingRun: next.pendingRun as JsonObject | undefined, ...swapComposer(state, undefined, next.id) });
  }
}
