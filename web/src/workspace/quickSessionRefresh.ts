// The main window's side of the Quick window hand-over: each announcement reloads the
// announced conversation from the shared store, keeps it read-only while the Quick window
// runs it, and shows it once the user came back for it and no task runs here.
import type { StoreApi } from 'zustand/vanilla';
import { failureText } from '../bridge/backendError';
import { swapComposer } from '../composer/composerSwap';
import type { StoredConversation } from '../composer/storeCommands';
import type { ConversationSession } from '../stores/conversation';
import { isObject, type JsonObject } from '../stores/values';
import type { WorkspaceState } from '../contracts/workspaceState';

export const INVALID_QUICK_CONVERSATION = 'Invalid stored Quick Kiv conversation';

export interface QuickAnnouncement {
  sessionId: string;
  accountId: string;
  completed?: boolean;
  persisted?: boolean;
  handoff?: boolean;
}

export interface QuickSessionFlags {
  completed?: boolean;
  handoff?: boolean;
  accountId?: string;
  persisted?: boolean;
}

// An announcement as received over the bus, or undefined when it must be ignored.
export function parseQuickAnnouncement(payload: unknown): QuickAnnouncement | undefined {
  if (!isObject(payload) || typeof payload.sessionId !== 'string' || typeof payload.accountId !== 'string') return undefined;
  const sessionId = payload.sessionId.trim();
  if (sessionId === '') return undefined;
  const announcement: QuickAnnouncement = { sessionId, accountId: payload.accountId };
  for (const flag of ['completed', 'persisted', 'handoff'] as const) {
    if (typeof payload[flag] === 'boolean') announcement[flag] = payload[flag] as boolean;
  }
  return announcement;
}

export interface QuickLinkPorts {
  store: StoreApi<WorkspaceState>;
  hasHost(): boolean;
  // This window's account key and hydration generation: a result is applied only while
  // both are the ones it started under.
  accountKey(): string;
  generation(): number;
  load(id: string): Promise<StoredConversation>;
  // The stored conversation, taken as this window's last saved version of it.
  adopt(stored: StoredConversation): ConversationSession | undefined;
  turnStateOf(conversation: ConversationSession): JsonObject;
}

interface QuickBook {
  handoffRequested: boolean;
  endedSaved: boolean;
  ended: boolean;
  endedLoaded: boolean;
  refreshes: number;
}

export class QuickSessionLink {
  private readonly books = new Map<string, QuickBook>();

  constructor(private readonly ports: QuickLinkPorts) {}

  private book(id: string): QuickBook {
    let book = this.books.get(id);
    if (!book) {
      book = { handoffRequested: false, endedSaved: false, ended: false, endedLoaded: false, refreshes: 0 };
      this.books.set(id, book);
    }
    return book;
  }

  private state(): WorkspaceState {
    return this.ports.store.getState();
  }

  async refresh(id: string, flags: QuickSessionFlags): Promise<void> {
    if (!this.ports.hasHost()) return;
    if (flags.accountId !== undefined && flags.accountId !== this.ports.accountKey()) return;
    const account = this.ports.accountKey();
    const generation = this.ports.generation();
    const book = this.book(id);
    if (flags.handoff) book.handoffRequested = true;
    if (flags.completed && flags.persisted !== false) book.endedSaved = true;
    if (flags.completed && !book.endedLoaded) {
      book.ended = true;
      this.state().setConversationReadOnly(id, true);
      this.markListedDone(id);
    }
    if (flags.persisted === false || (!flags.completed && book.ended && !book.endedLoaded)) {
      if (!book.endedSaved) book.refreshes += 1;
      return;
    }
    book.refreshes += 1;
    const refresh = book.refreshes;
    const stored = await this.ports.load(id);
    if (this.ports.generation() !== generation || this.ports.accountKey() !== account || book.refreshes !== refresh) return;
    const loaded = stored.meta.id === id ? this.ports.adopt(stored) : undefined;
    if (!loaded || loaded.id !== id) throw new Error(INVALID_QUICK_CONVERSATION);
    if (book.ended) book.endedLoaded = true;
    this.state().setConversationReadOnly(id, !book.ended);
    this.place(loaded, book);
    if (book.ended && typeof loaded.recoveryOriginalId === 'string') await this.reloadOriginal(loaded.recoveryOriginalId, generation, account, refresh, id);
  }

  // The list shows an ended Quick task as done before its stored version arrives.
  private markListedDone(id: string): void {
    const { sessions } = this.state();
    if (!sessions.some((conversation) => conversation.id === id && conversation.status === 'running')) return;
    this.ports.store.setState({
      sessions: sessions.map((conversation) => (conversation.id === id ? { ...conversation, status: 'done', responseStatus: 'completed' } : conversation)),
    });
  }

  private place(loaded: ConversationSession, book: QuickBook): void {
    const state = this.state();
    const listed = state.sessions.some((conversation) => conversation.id === loaded.id);
    const sessions = listed
      ? state.sessions.map((conversation) => (conversation.id === loaded.id ? loaded : conversation))
      : [loaded, ...state.sessions];
    if (book.ended && state.isRunning) book.handoffRequested = false;
    if (!book.ended || !book.handoffRequested || state.isRunning) {
      const shownHere = state.activeSessionId === loaded.id && !state.isRunning;
      this.ports.store.setState({
        sessions,
        ...(shownHere ? { state: this.ports.turnStateOf(loaded), pendingRun: loaded.pendingRun as JsonObject | undefined } : {}),
      });
      return;
    }
    book.handoffRequested = false;
    this.ports.store.setState({
      sessions,
      activeSessionId: loaded.id,
      state: this.ports.turnStateOf(loaded),
      pendingRun: loaded.pendingRun as JsonObject | undefined,
      ...swapComposer(state, state.activeSessionId, loaded.id),
    });
  }

  // A recovery copy ended: the conversation it copies, still read-only here, is read again
  // and applied only when nothing changed meanwhile.
  private async reloadOriginal(originalId: string, generation: number, account: string, refresh: number, copyId: string): Promise<void> {
    const state = this.state();
    if (!state.isConversationReadOnly(originalId)) return;
    const original = this.book(originalId);
    const originalRefresh = original.refreshes;
    const listedBefore = state.sessions.find((conversation) => conversation.id === originalId);
    const { isRunning, activeSessionId } = state;
    try {
      const stored = await this.ports.load(originalId);
      const now = this.state();
      const unchanged =
        this.ports.generation() === generation && this.ports.accountKey() === account &&
        this.book(copyId).refreshes === refresh && original.refreshes === originalRefresh &&
        now.sessions.find((conversation) => conversation.id === originalId) === listedBefore &&
        now.isRunning === isRunning && now.activeSessionId === activeSessionId;
      if (!unchanged || stored.meta.id !== originalId) return;
      const loaded = this.ports.adopt(stored);
      if (!loaded || loaded.status === 'running') return;
      this.ports.store.setState({
        sessions: now.sessions.map((conversation) => (conversation.id === originalId ? loaded : conversation)),
        ...(now.activeSessionId === originalId ? { state: this.ports.turnStateOf(loaded) } : {}),
      });
      now.setConversationReadOnly(originalId, false);
    } catch (error) {
      console.warn('Failed to reload the copied Quick Kiv conversation', failureText(error));
    }
  }
}
