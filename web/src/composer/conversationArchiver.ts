// Archiving a conversation (in the store, in the local archive record and on the server)
// and exporting one as Markdown.
import { failureText } from '../bridge/backendError';
import { hasDesktopHost } from '../bridge/host';
import { stampedFailureEvent } from '../engine/runFailure';
import { readArchived, writeArchived } from '../stores/archivedSessions';
import { newConversation, type ConversationSession } from '../stores/conversation';
import { currentLocale } from '../texts/languageStore';
import { perUserKey, removeKey } from '../base/storage';
import type { JsonObject } from '../stores/values';
import { t as text } from '../texts/t';
import { workspaceHooks } from '../contracts/workspaceHooks';
import { swapComposer } from './composerSwap';
import { conversationExportMarkdown } from './conversationExport';
import type { PersistenceCalls, PersistenceState } from './persistenceState';
import { conversationStore } from './storeCommands';
import type { ExportResult } from '../contracts/workspaceState';

// Archives a conversation on the server; resolves to a failure text, or undefined.
export type ServerArchive = (conversation: ConversationSession) => Promise<string | undefined>;

export class ConversationArchiver {

  constructor(
    private readonly shared: PersistenceState,
    private readonly calls: PersistenceCalls,
    private readonly serverArchive: ServerArchive,
  ) {}

  async archiveSession(id: string): Promise<void> {
    const state = this.shared.store.getState();
    const conversation = this.shared.find(id);
    if (!conversation || conversation.status === 'running' || this.shared.readOnlyHere.has(id)) return;
    if (state.activeSessionId === id) {
      const following = state.sessions.find((other) => other.id !== id);
      if (following && following.historyLoaded === false && (await this.calls.loadConversationHistory(following.id))) return this.calls.archiveSession(id);
    }
    if (hasDesktopHost() && !this.shared.store.getState().workspacePersistenceError) {
      const book = this.shared.book(id);
      if (!book.archived) {
        if (book.archiving) return;
        if (!book.savedObject && book.revision === 0) await this.calls.saveConversation(conversation);
        book.archiving = true;
        try {
          await book.chain;
          await conversationStore.archive(book.redirect ?? id, this.shared.account, book.revision);
          book.archived = true;
          book.archiveFailed = false;
          this.shared.clearError('archiveSaveErrors', id);
        } catch (error) {
          book.archiveFailed = true;
          this.shared.setError('archiveSaveErrors', id, failureText(error));
          return;
        } finally {
          book.archiving = false;
        }
      }
    }
    this.removeArchived(this.shared.find(id) ?? conversation);
  }

  private removeArchived(conversation: ConversationSession): void {
    const now = new Date().toISOString();
    const userId = this.shared.account?.kivUserId;
    const record = readArchived(userId);
    record.sessions[conversation.id] = now;
    const backendId = conversation.serverConversationId as string | undefined;
    if (backendId) record.conversations[backendId] = { archivedAt: now, synced: false, sessionId: conversation.id };
    writeArchived(userId, record);
    void workspaceHooks().closeHarnessSession(conversation.id);

    const state = this.shared.store.getState();
    let sessions = state.sessions.filter((other) => other.id !== conversation.id);
    if (sessions.length === 0) sessions = [newConversation(state.settings.modelId, [conversation])];
    const wasActive = state.activeSessionId === conversation.id;
    const nextActive = wasActive ? sessions[0] : sessions.find((other) => other.id === state.activeSessionId) ?? sessions[0];
    const composer = swapComposer(state, wasActive ? undefined : state.activeSessionId, nextActive.id);
    const drafts = { ...composer.composerDrafts };
    delete drafts[conversation.id];
    this.shared.store.setState({
      sessions,
      activeSessionId: nextActive.id,
      state: workspaceHooks().turnStateOf(nextActive),
      pendingRun: nextActive.pendingRun as JsonObject | undefined,
      ...composer,
      composerDrafts: drafts,
    });
    this.shared.clearError('archiveSaveErrors', conversation.id);
    void this.calls.saveWorkspace();
    removeKey(perUserKey.composer(this.shared.accountKey, conversation.id));
    if (backendId) void this.archiveOnServer(conversation, backendId);
  }

  private async archiveOnServer(conversation: ConversationSession, backendId: string): Promise<void> {
    const failure = await this.serverArchive(conversation);
    const userId = this.shared.account?.kivUserId;
    if (failure === undefined) {
      const record = readArchived(userId);
      const entry = record.conversations[backendId];
      if (entry) {
        entry.synced = true;
        writeArchived(userId, record);
      }
      return;
    }
    const state = this.shared.store.getState();
    const now = new Date().toISOString();
    const event = stampedFailureEvent(
      {
        title: text('errors.archiveSync.title'),
        message: text('errors.archiveSync.message', { message: failure }),
        recoveryActions: ['Open Settings', 'Refresh server conversations'],
      },
      now,
    );
    const shown = this.shared.find(state.activeSessionId);
    if (shown) this.shared.replaceConversation({ ...shown, events: [...shown.events, event], updatedAt: now });
    void this.calls.saveWorkspace();
  }

  async exportSession(id: string): Promise<ExportResult | undefined> {
    if (!this.shared.find(id)) return undefined;
    if (!(await this.calls.loadConversationHistory(id))) throw new Error(text('errors.conversationLoad.title'));
    const conversation = this.shared.find(id)!;
    if (!hasDesktopHost()) throw new Error(text('errors.desktop.export'));
    const answer = await conversationStore.exportSession({
      sessionId: (conversation.serverConversationId as string | undefined) ?? conversation.id,
      title: conversation.title,
      content: conversationExportMarkdown(conversation, currentLocale()),
    });
    if (!answer) throw new Error(text('errors.desktop.export'));
    return answer;
  }
}
