// Keeps the page's conversations and workspace state in the native conversation store:
// hydration, saves with revisions, stale-write resolution through recovery copies, the
// read-only safety mode, archiving and the flush before the window closes.
import type { StoreApi } from 'zustand/vanilla';
import { failureText } from '../bridge/backendError';
import { hasDesktopHost } from '../bridge/host';
import { holdPending, trackMethods } from '../bridge/settled';
import { addCloseTask } from '../base/closeTasks';
import { readArchived, writeArchived } from '../stores/archivedSessions';
import { isEmptyDraft, normaliseComposerDraft, type ComposerDraft } from '../stores/composerDraft';
import {
  newConversation, normaliseConversation, normaliseConversationList, stopRunningAgent, type ConversationSession,
} from '../stores/conversation';
import { currentLocale } from '../texts/languageStore';
import { normaliseComposerDrafts, normaliseSnapshot, type WorkspaceStateSnapshot } from '../stores/snapshot';
import { readSettings, writeSettings } from '../stores/settings';
import { keysWithPrefix, perUserKey, readJson, readText, removeKey, STORAGE_KEYS, writeJson, writeText } from '../base/storage';
import { isObject, randomId, type JsonObject } from '../stores/values';
import type { ExportResult, HydrateOptions, WorkspaceState } from '../workspace/workspaceState';
import { t as text } from '../texts/t';
import { workspaceHooks } from '../workspace/workspaceHooks';
import { composerFields, currentComposer, swapComposer } from './composerSwap';
import { conversationExportMarkdown } from './conversationExport';
import {
  conversationMeta, eventDelta, recoveryCopy, sameConversation, storedEventsOf, withRecoveryMark,
} from './conversationSaves';
import { currentAccountScope, type AccountScope, type PageAccount } from './pageAccount';
import { conversationStore, type StoredConversation } from './storeCommands';

export const SAVE_DEBOUNCE_MS = 1000;
const LOCAL_CONVERSATION_LIMIT = 60;
const CONFLICT = 'conversation_conflict';
const ARCHIVED = 'conversation_archived';
const NOT_FOUND = 'conversation_not_found';
const WORKSPACE_CONFLICT = 'workspace_state_conflict';
export const INVALID_STORED_CONVERSATION = 'Invalid stored conversation';

export type { ExportResult, HydrateOptions } from '../workspace/workspaceState';

// Archives a conversation on the server; resolves to a failure text, or undefined.
export type ServerArchive = (conversation: ConversationSession) => Promise<string | undefined>;

interface Book {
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

type Store = StoreApi<WorkspaceState>;


function interruptedEvent(now: string): JsonObject {
  return {
    type: 'task.failed',
    createdAt: now,
    error: {
      title: text('errors.runInterrupted.title'),
      message: text('errors.runInterrupted.message'),
      recoveryActions: ['Retry', 'Inspect AE state'],
      kind: 'failed',
      completedAt: now,
    },
  };
}

// A run the program restarted under: the conversation shows why it stopped.
export function markInterrupted(conversation: ConversationSession, now = new Date().toISOString()): ConversationSession {
  if (conversation.historyLoaded === false) return { ...conversation, status: 'warning' };
  const marked: ConversationSession = {
    ...conversation,
    status: 'warning',
    responseStatus: 'interrupted',
    events: [...conversation.events, interruptedEvent(now)],
  };
  delete marked.pendingRun;
  delete marked.harnessSessionId;
  return marked;
}

function wasLeftRunning(conversation: ConversationSession): boolean {
  return conversation.status === 'running' || (conversation.pendingRun !== undefined && typeof conversation.harnessSessionId === 'string');
}

export class ConversationPersistence {
  private generation = 0;
  private books = new Map<string, Book>();
  private workspaceRevision = 0;
  private workspaceLock = false;
  private legacyModelId?: string;
  private workspaceChain: Promise<void> = Promise.resolve();
  private debounce?: ReturnType<typeof setTimeout>;
  // A scheduled save counts as pending work until it runs or is dropped.
  private releaseDebounce = () => {};
  private quickMode = false;
  private account: PageAccount | null = null;
  private accountKey = '';
  private lastAccountKey?: string;
  private closeFlushRegistered = false;
  private firstHydration = true;
  private readonly createdHere = new Set<string>();
  private readonly readOnlyHere = new Set<string>();

  constructor(
    private readonly store: Store,
    private readonly writesSettings: boolean,
    private readonly serverArchive: ServerArchive = async () => undefined,
  ) {
    trackMethods(this, ['saveWorkspace', 'saveConversation', 'loadConversationHistory', 'hydrate', 'archiveSession', 'retryConversationSave', 'retryWorkspaceSave']);
  }

  isQuickMode(): boolean {
    return this.quickMode;
  }

  isReadOnlyHere(id: string): boolean {
    return this.readOnlyHere.has(id);
  }

  // Marks a conversation the Quick window runs, or lifts the mark; the store lists the
  // marked ones so that its subscribers see the change.
  setReadOnlyHere(id: string, readOnly: boolean): void {
    if (readOnly === this.readOnlyHere.has(id)) return;
    if (readOnly) this.readOnlyHere.add(id);
    else this.readOnlyHere.delete(id);
    this.store.setState({ readOnlySessionIds: [...this.readOnlyHere] });
  }

  isSavedAsListed(id: string): boolean {
    const saved = this.books.get(id)?.savedObject;
    return saved !== undefined && saved === this.find(id);
  }

  hydrationGeneration(): number {
    return this.generation;
  }

  // A conversation another window stored, taken as this window's last saved version of
  // it; undefined when the stored form is not a conversation.
  adoptStored(stored: StoredConversation): ConversationSession | undefined {
    const loaded = normaliseConversation({ ...stored.meta, events: stored.events }, this.store.getState().settings.modelId);
    if (!loaded) return undefined;
    const book = this.book(loaded.id);
    book.revision = stored.revision;
    book.storedEvents = stored.events;
    book.savedObject = loaded;
    return loaded;
  }

  noteCreatedHere(id: string): void {
    this.createdHere.add(id);
  }

  // Every running save of this hydration, settled.
  async whenSaved(): Promise<void> {
    await Promise.allSettled([this.workspaceChain, ...[...this.books.values()].map((book) => book.chain)]);
  }

  private book(id: string): Book {
    let book = this.books.get(id);
    if (!book) {
      book = { revision: 0, chain: Promise.resolve(), serial: 0, conflicts: 0, resolving: false, archived: false, archiving: false, archiveFailed: false };
      this.books.set(id, book);
    }
    return book;
  }

  private find(id: string): ConversationSession | undefined {
    return this.store.getState().sessions.find((conversation) => conversation.id === id);
  }

  // ---- workspace saves ----------------------------------------------------------------

  saveSoon(): void {
    this.dropDebounce();
    this.releaseDebounce = holdPending();
    this.debounce = setTimeout(() => {
      this.debounce = undefined;
      void this.saveWorkspace();
    }, SAVE_DEBOUNCE_MS);
  }

  flushSoon(): void {
    if (this.debounce === undefined) return;
    this.dropDebounce();
    void this.saveWorkspace();
  }

  private dropDebounce(): void {
    if (this.debounce !== undefined) clearTimeout(this.debounce);
    this.debounce = undefined;
    this.releaseDebounce();
  }

  saveWorkspace(composer?: ComposerDraft): Promise<void> {
    // The save is tracked from its start, so the scheduled one it replaces may end now.
    this.dropDebounce();
    const state = this.store.getState();
    const host = hasDesktopHost();
    if (this.writesSettings && !this.quickMode) writeSettings(state.settings);
    if (host && state.workspacePersistenceError) return Promise.resolve();
    if (!host) {
      this.writeLocalConversations(state);
      return Promise.resolve();
    }
    for (const conversation of state.sessions) {
      const book = this.books.get(conversation.id);
      if (book?.savedObject === conversation || book?.queuedObject === conversation) continue;
      void this.saveConversation(conversation);
    }
    if (this.quickMode) return Promise.resolve();
    const generation = this.generation;
    const run = this.workspaceChain.then(() => this.saveWorkspaceState(generation, composer));
    this.workspaceChain = run;
    return run;
  }

  retryWorkspaceSave(): Promise<void> {
    this.workspaceLock = false;
    return this.saveWorkspace();
  }

  private writeLocalConversations(state: WorkspaceState): void {
    const userId = this.account?.kivUserId;
    writeJson(userId ? perUserKey.sessions(userId) : STORAGE_KEYS.sessions, state.sessions.slice(0, LOCAL_CONVERSATION_LIMIT));
    writeText(userId ? perUserKey.activeSessionId(userId) : STORAGE_KEYS.activeSessionId, state.activeSessionId);
  }

  private snapshot(composer: ComposerDraft | undefined): JsonObject {
    const state = this.store.getState();
    const ids = new Set(state.sessions.map((conversation) => conversation.id));
    const snapshot: JsonObject = {
      version: 1,
      savedAt: new Date().toISOString(),
      activeSessionId: state.activeSessionId,
      composer: composer ?? currentComposer(state),
      composerDrafts: normaliseComposerDrafts(state.composerDrafts, ids),
      settings: state.settings,
    };
    if (this.account) snapshot.account = this.account;
    if (state.pendingRun) snapshot.pendingRun = state.pendingRun;
    if (this.legacyModelId) snapshot.legacyModelId = this.legacyModelId;
    return snapshot;
  }

  private async saveWorkspaceState(generation: number, composer: ComposerDraft | undefined): Promise<void> {
    if (generation !== this.generation || this.workspaceLock) return;
    try {
      const revision = await conversationStore.saveWorkspaceState(this.account, this.snapshot(composer), this.workspaceRevision);
      if (generation !== this.generation) return;
      this.workspaceRevision = revision;
      this.store.setState({ workspaceSaveError: undefined });
    } catch (error) {
      if (generation !== this.generation) return;
      const message = failureText(error);
      if (message.includes(WORKSPACE_CONFLICT)) await this.keepOtherWorkspaceState(generation);
      if (generation === this.generation) this.store.setState({ workspaceSaveError: message });
    }
  }

  // The other writer's state stays readable as a recovery copy; this page adopts its
  // revision. Without a place to keep the copy, saving stays locked until a retry.
  private async keepOtherWorkspaceState(generation: number): Promise<void> {
    this.workspaceLock = true;
    try {
      const stored = await conversationStore.loadWorkspaceState(this.account);
      if (generation !== this.generation) return;
      const copy = JSON.stringify(stored.state, null, 2);
      if (!writeText(perUserKey.workspaceRecovery(this.accountKey, stored.revision), copy)) return;
      const copies = this.store.getState().recoveryCopies;
      if (!copies.includes(copy)) this.store.setState({ recoveryCopies: [...copies, copy] });
      this.workspaceRevision = stored.revision;
      this.workspaceLock = false;
    } catch (error) {
      console.warn('Kiv: the stored workspace state could not be kept', error);
    }
  }

  // ---- conversation saves -------------------------------------------------------------

  private maySave(conversation: ConversationSession): boolean {
    if (!hasDesktopHost() || this.store.getState().workspacePersistenceError) return false;
    if (this.quickMode && !this.createdHere.has(conversation.id)) return false;
    if (this.readOnlyHere.has(conversation.id) || conversation.historyLoaded === false) return false;
    const book = this.books.get(conversation.id);
    return !book?.resolving && !book?.archiving;
  }

  saveConversation(conversation: ConversationSession): Promise<void> {
    if (!this.maySave(conversation)) return Promise.resolve();
    const book = this.book(conversation.id);
    book.queuedObject = conversation;
    book.serial += 1;
    const serial = book.serial;
    const generation = this.generation;
    const conflicts = book.conflicts;
    const run = book.chain.then(() => this.runSave(conversation, generation, conflicts, serial, true));
    book.chain = run;
    return run;
  }

  private storedForm(conversation: ConversationSession, book: Book): { id: string; meta: JsonObject } {
    if (!book.redirect) return { id: conversation.id, meta: conversationMeta(conversation) };
    const copy = recoveryCopy(conversation, book.redirect, text('workspace.recoveryCopy'));
    return { id: book.redirect, meta: { ...conversationMeta(copy), recoveryOriginalId: conversation.id } };
  }

  private async runSave(conversation: ConversationSession, generation: number, conflicts: number, serial: number, mayRetry: boolean): Promise<void> {
    const book = this.book(conversation.id);
    if (generation !== this.generation || book.conflicts !== conflicts || book.resolving || book.archiving) return;
    const stored = storedEventsOf(conversation.events);
    const delta = eventDelta(book.storedEvents, stored);
    const { id, meta } = this.storedForm(conversation, book);
    try {
      const revision = await conversationStore.save({ id, account: this.account, revision: book.revision, meta, keep: delta.keep, events: delta.events });
      if (generation !== this.generation) return;
      book.revision = revision;
      book.storedEvents = stored;
      book.savedObject = conversation;
      this.clearError('conversationSaveErrors', conversation.id);
      if (this.quickMode) workspaceHooks().announceQuickConversation(conversation, conversation.status === 'running' ? 'saved' : 'completed');
    } catch (error) {
      if (generation !== this.generation) return;
      const message = failureText(error);
      if (message.includes(ARCHIVED) || message.includes(CONFLICT)) {
        try {
          await this.resolveConflict(conversation.id, message, generation);
        } catch (inner) {
          this.setError('conversationSaveErrors', conversation.id, failureText(inner));
        }
        return;
      }
      this.setError('conversationSaveErrors', conversation.id, message);
      const current = this.find(conversation.id);
      const untouched = book.serial === serial && !book.archiving && !book.archiveFailed && !book.archived;
      if (mayRetry && untouched && current && current !== conversation && current.historyLoaded !== false) {
        book.queuedObject = current;
        await this.runSave(current, generation, conflicts, serial, false);
      }
    }
  }

  private async resolveConflict(id: string, message: string, generation: number): Promise<void> {
    const book = this.book(id);
    book.resolving = true;
    book.conflicts += 1;
    try {
      this.flushSoon();
      let archivedElsewhere = message.includes(ARCHIVED);
      let stored: StoredConversation | undefined;
      if (!archivedElsewhere) {
        try {
          stored = await conversationStore.load(book.redirect ?? id, this.account);
        } catch (error) {
          if (!failureText(error).includes(NOT_FOUND)) throw error;
          archivedElsewhere = true;
        }
      }
      if (generation !== this.generation) return;
      const state = this.store.getState();
      const current = this.find(id);
      if (!current) return;
      const activeWithDraft = state.activeSessionId === id && !isEmptyDraft(currentComposer(state));
      if (archivedElsewhere && !activeWithDraft && current === book.savedObject) {
        this.removeFromList(id);
        this.books.delete(id);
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
        await this.saveConversation(this.find(id) ?? current);
        return;
      }
      const copy = this.replaceWithStored(current, stored, storedVersion);
      book.resolving = false;
      await this.saveConversation(copy);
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
    this.store.setState({ recoveryCopies: [...this.store.getState().recoveryCopies, copy] });
  }

  // The stored version takes the conversation's place and the local one follows it as a
  // recovery copy; answers the copy.
  private replaceWithStored(current: ConversationSession, stored: StoredConversation | undefined, storedVersion: ConversationSession | undefined): ConversationSession {
    const state = this.store.getState();
    const copy = recoveryCopy(current, randomId(), text('workspace.recoveryCopy'));
    this.createdHere.add(copy.id);
    const index = state.sessions.findIndex((conversation) => conversation.id === current.id);
    const replacement = stored && storedVersion ? [storedVersion, copy] : [copy];
    const sessions = [...state.sessions.slice(0, index), ...replacement, ...state.sessions.slice(index + 1)];
    const book = this.book(current.id);
    if (stored && storedVersion) {
      book.revision = stored.revision;
      book.storedEvents = stored.events;
      book.savedObject = storedVersion;
    } else {
      this.books.delete(current.id);
    }
    const wasActive = state.activeSessionId === current.id;
    this.store.setState({ sessions, ...(wasActive ? { activeSessionId: copy.id, state: workspaceHooks().turnStateOf(copy) } : {}) });
    return copy;
  }

  private removeFromList(id: string): void {
    const state = this.store.getState();
    let sessions = state.sessions.filter((conversation) => conversation.id !== id);
    if (state.activeSessionId !== id) {
      this.store.setState({ sessions });
      return;
    }
    let next = sessions.find((conversation) => conversation.historyLoaded !== false);
    if (!next) {
      next = newConversation(state.settings.modelId, sessions);
      sessions = [next, ...sessions];
    }
    this.store.setState({ sessions, activeSessionId: next.id, state: workspaceHooks().turnStateOf(next), pendingRun: next.pendingRun as JsonObject | undefined, ...swapComposer(state, undefined, next.id) });
  }

  private setError(field: 'conversationSaveErrors' | 'archiveSaveErrors', id: string, message: string): void {
    this.store.setState({ [field]: { ...this.store.getState()[field], [id]: message } } as Partial<WorkspaceState>);
  }

  private clearError(field: 'conversationSaveErrors' | 'archiveSaveErrors', id: string): void {
    const errors = this.store.getState()[field];
    if (!(id in errors)) return;
    const next = { ...errors };
    delete next[id];
    this.store.setState({ [field]: next } as Partial<WorkspaceState>);
  }

  retryConversationSave(id: string): Promise<void> {
    if (this.books.get(id)?.archiveFailed) return this.archiveSession(id);
    const conversation = this.find(id);
    return conversation ? this.saveConversation(conversation) : Promise.resolve();
  }

  // ---- loading --------------------------------------------------------------------------

  private async loadStored(entry: ConversationSession): Promise<ConversationSession> {
    const stored = await conversationStore.load(entry.id, this.account);
    const loaded = normaliseConversation({ ...stored.meta, events: stored.events }, entry.modelId);
    if (!loaded || loaded.id !== entry.id) throw new Error(INVALID_STORED_CONVERSATION);
    const book = this.book(entry.id);
    book.revision = stored.revision;
    book.storedEvents = stored.events;
    const kept: ConversationSession = { ...loaded, title: entry.title, modelId: entry.modelId };
    if (entry.modelUnavailable) kept.modelUnavailable = true;
    else delete kept.modelUnavailable;
    book.savedObject = sameConversation(kept, { ...stored.meta, events: stored.events }) ? kept : undefined;
    return kept;
  }

  async loadConversationHistory(id: string): Promise<boolean> {
    const entry = this.find(id);
    if (!entry) return false;
    if (entry.historyLoaded !== false) return true;
    const generation = this.generation;
    try {
      const loaded = await this.loadStored(entry);
      if (generation !== this.generation) return false;
      const current = this.find(id) ?? entry;
      let next: ConversationSession = { ...loaded };
      for (const key of ['title', 'titleSource', 'serverTitleVersion', 'pendingTitle', 'titleConflict', 'serverConversationId', 'modelId', 'modelUnavailable', 'updatedAt']) {
        if (current[key] === undefined) delete next[key];
        else next[key] = current[key];
      }
      if (current.events.length > 0) {
        next = this.withEventsHeldInMemory(next, current);
      } else if (next.status === 'running' && !this.readOnlyHere.has(id)) {
        next = markInterrupted(next);
      }
      const book = this.book(id);
      if (book.savedObject && !sameConversation(book.savedObject, next)) book.savedObject = undefined;
      else if (book.savedObject) book.savedObject = next;
      this.replaceConversation(next);
      if (!book.savedObject) void this.saveConversation(next);
      return true;
    } catch (error) {
      console.warn('Failed to load Kiv conversation', error);
      if (generation === this.generation) this.store.setState({ workspacePersistenceError: failureText(error) });
      return false;
    }
  }

  // A run of this page went on while the history was not loaded: its events follow the
  // stored ones (questions already stored are not repeated) and its run state is kept.
  private withEventsHeldInMemory(loaded: ConversationSession, current: ConversationSession): ConversationSession {
    const storedQuestions = new Set(
      loaded.events.filter((event) => isObject(event) && event.type === 'user_input.requested').map((event) => JSON.stringify((event as JsonObject).request)),
    );
    const extra = current.events.filter(
      (event) => !(isObject(event) && event.type === 'user_input.requested' && storedQuestions.has(JSON.stringify(event.request))),
    );
    const next: ConversationSession = { ...loaded, events: [...loaded.events, ...extra] };
    for (const key of ['status', 'responseStatus', 'harnessSessionId', 'localRunId', 'pendingRun']) {
      if (current[key] === undefined) delete next[key];
      else next[key] = current[key];
    }
    return next;
  }

  private replaceConversation(next: ConversationSession): void {
    const state = this.store.getState();
    const sessions = state.sessions.map((conversation) => (conversation.id === next.id ? next : conversation));
    this.store.setState({ sessions, ...(state.activeSessionId === next.id ? { state: workspaceHooks().turnStateOf(next) } : {}) });
  }

  // ---- hydration ------------------------------------------------------------------------

  private registerCloseFlush(): void {
    if (this.closeFlushRegistered) return;
    try {
      addCloseTask(() => this.prepareClose());
      if (typeof window !== 'undefined') {
        window.addEventListener('pagehide', () => {
          workspaceHooks().flushComposerWrites();
          this.flushSoon();
        });
      }
      this.closeFlushRegistered = true;
    } catch (error) {
      console.warn('Failed to register Kiv composer close flush', error);
    }
  }

  // Before the window closes: stop running background agents, write everything pending,
  // close the harness sessions and wait for every save.
  async prepareClose(): Promise<void> {
    const now = new Date().toISOString();
    const state = this.store.getState();
    let changed = false;
    const sessions = state.sessions.map((conversation) => {
      if (!conversation.backgroundAgents.some((agent) => agent.status === 'running')) return conversation;
      changed = true;
      return { ...conversation, backgroundAgents: conversation.backgroundAgents.map((agent) => stopRunningAgent(agent, now)) };
    });
    if (changed) this.store.setState({ sessions });
    workspaceHooks().flushComposerWrites();
    if (changed || this.debounce !== undefined) void this.saveWorkspace();
    await workspaceHooks().closeAllHarnessSessions();
    await this.whenSaved();
  }

  private async importLocalConversations(scope: AccountScope): Promise<void> {
    const userId = scope.account?.kivUserId;
    const sessions = normaliseConversationList(readJson(userId ? perUserKey.sessions(userId) : STORAGE_KEYS.sessions), readSettings().modelId);
    if (sessions.length === 0) return;
    const storedActive = readText(userId ? perUserKey.activeSessionId(userId) : STORAGE_KEYS.activeSessionId);
    const snapshot: JsonObject = {
      version: 1,
      savedAt: new Date().toISOString(),
      activeSessionId: sessions.some((conversation) => conversation.id === storedActive) ? storedActive : sessions[0].id,
      sessions,
      settings: readSettings(),
    };
    if (scope.account) snapshot.account = scope.account;
    await conversationStore.importSnapshot(scope.account, snapshot);
  }

  private localRecoveryCopies(): string[] {
    return keysWithPrefix(perUserKey.workspaceRecoveryPrefix(this.accountKey))
      .map((key) => readText(key))
      .filter((value): value is string => value !== null);
  }

  async hydrate(options: HydrateOptions = {}): Promise<void> {
    const host = hasDesktopHost();
    const scope = currentAccountScope();
    const before = this.store.getState();
    if (before.hydrated && before.hydratedAccountId === scope.key && !options.force) return;
    this.quickMode = options.readOnlyRunning === true && host;
    this.registerCloseFlush();
    workspaceHooks().flushComposerWrites();
    this.flushSoon();
    this.generation += 1;
    const generation = this.generation;
    this.books.clear();
    this.workspaceRevision = 0;
    this.workspaceLock = false;
    this.legacyModelId = undefined;
    this.workspaceChain = Promise.resolve();
    workspaceHooks().setQueueDrainAllowed(false);
    if (this.lastAccountKey !== undefined && this.lastAccountKey !== scope.key) {
      workspaceHooks().abortAllRuns();
      void workspaceHooks().closeAllHarnessSessions();
    }
    this.lastAccountKey = scope.key;
    this.account = scope.account;
    this.accountKey = scope.key;

    if (scope.inTransition) {
      const settings = readSettings();
      const fresh = newConversation(settings.modelId, []);
      this.store.setState({ sessions: [fresh], activeSessionId: fresh.id, settings, composerDrafts: {}, ...composerFields(normaliseComposerDraft({})) });
      return;
    }

    const loaded = await this.readStore(scope, host, generation);
    if (!loaded || generation !== this.generation) return;
    await this.finishHydration(loaded, options, generation);
  }

  private async readStore(scope: AccountScope, host: boolean, generation: number): Promise<HydrationRead | undefined> {
    const read: HydrationRead = { entries: [], recoveryCopies: [] };
    const settings = readSettings();
    if (!host) {
      const userId = scope.account?.kivUserId;
      read.entries = normaliseConversationList(readJson(userId ? perUserKey.sessions(userId) : STORAGE_KEYS.sessions), settings.modelId);
      return read;
    }
    try {
      if (!this.quickMode) {
        await conversationStore.initialise(scope.account);
        await this.importLocalConversations(scope);
      }
      const [listed, workspace, archived] = await Promise.all([
        conversationStore.list(scope.account),
        conversationStore.loadWorkspaceState(scope.account),
        conversationStore.archivedRecoveries(scope.account),
      ]);
      if (generation !== this.generation) return undefined;
      read.recoveryCopies = [
        ...workspace.recoveries.map((recovery) => JSON.stringify(recovery.state, null, 2)),
        ...archived.map((recovery) => JSON.stringify(recovery.body, null, 2)),
      ];
      this.workspaceRevision = workspace.revision;
      const storedState = isObject(workspace.state) ? workspace.state : undefined;
      const storedSettings = isObject(storedState?.settings) ? storedState.settings : undefined;
      this.legacyModelId = (storedState?.legacyModelId as string | undefined) ?? (storedSettings?.modelId as string | undefined);
      const defaultModel = this.legacyModelId ?? settings.modelId;
      for (const item of listed) {
        const entry = normaliseConversation({ ...item.meta, events: [], historyLoaded: false }, defaultModel);
        if (!entry) continue;
        if (typeof entry.recoveryOriginalId === 'string') entry.title = withRecoveryMark(entry.title, text('workspace.recoveryCopy'));
        this.book(entry.id).revision = item.revision;
        read.entries.push(entry);
      }
      const owner = isObject(storedState?.account) ? String(storedState.account.kivUserId ?? '').trim() : '';
      if (storedState && read.entries.length > 0 && owner === scope.key) {
        read.snapshot = normaliseSnapshot({ ...storedState, sessions: read.entries, account: scope.account ?? undefined, legacyModelId: this.legacyModelId });
      }
    } catch (error) {
      console.warn('Failed to hydrate Kiv conversations', error);
      read.persistenceError = failureText(error);
    }
    read.recoveryCopies.push(...this.localRecoveryCopies());
    return read;
  }

  private async loadForHydration(entry: ConversationSession, read: HydrationRead): Promise<ConversationSession | undefined> {
    try {
      return await this.loadStored(entry);
    } catch (error) {
      console.warn('Failed to load Kiv conversation', error);
      read.persistenceError ??= failureText(error);
      return undefined;
    }
  }

  private async finishHydration(read: HydrationRead, options: HydrateOptions, generation: number): Promise<void> {
    const archived = readArchived(this.account?.kivUserId);
    let sessions = read.entries.filter((conversation) => !(conversation.id in archived.sessions));
    const snapshot = read.snapshot;
    const settings = snapshot?.settings ?? readSettings();
    const has = (id: string | null | undefined) => id != null && sessions.some((conversation) => conversation.id === id);
    const storedActive = readText(this.account ? perUserKey.activeSessionId(this.account.kivUserId) : STORAGE_KEYS.activeSessionId);
    let activeId = [options.preferredActiveSessionId, snapshot?.activeSessionId, storedActive].find(has) ?? sessions[0]?.id;

    const replace = (next: ConversationSession) => {
      sessions = sessions.map((conversation) => (conversation.id === next.id ? next : conversation));
    };
    const active = sessions.find((conversation) => conversation.id === activeId);
    if (active && active.historyLoaded === false) {
      const loaded = await this.loadForHydration(active, read);
      if (loaded) replace(loaded);
      else {
        let fallback = sessions.find((conversation) => conversation.historyLoaded !== false);
        if (!fallback) {
          fallback = newConversation(settings.modelId, sessions);
          sessions = [fallback, ...sessions];
        }
        activeId = fallback.id;
      }
    }
    for (const entry of sessions.filter((conversation) => conversation.status === 'running' && conversation.historyLoaded === false)) {
      const loaded = await this.loadForHydration(entry, read);
      if (loaded) replace(loaded);
    }
    if (generation !== this.generation) return;

    const leftRunning = sessions.filter(wasLeftRunning);
    let reattached: ReadonlySet<string> = new Set();
    if (this.firstHydration && !this.quickMode && leftRunning.length > 0) {
      reattached = await workspaceHooks().reattachRunningConversations(leftRunning);
      if (generation !== this.generation) return;
    }
    this.firstHydration = false;
    for (const conversation of leftRunning) {
      if (reattached.has(conversation.id)) continue;
      if (this.quickMode) this.setReadOnlyHere(conversation.id, true);
      else replace(markInterrupted(conversation));
    }

    if (sessions.length === 0) {
      const fresh = newConversation(settings.modelId, []);
      sessions = [fresh];
    }
    if (!has(activeId)) activeId = sessions[0].id;
    const shown = sessions.find((conversation) => conversation.id === activeId)!;
    const drafts = this.hydratedDrafts(snapshot, sessions);
    const composer = drafts[shown.id] ?? normaliseComposerDraft({});
    delete drafts[shown.id];

    this.store.setState({
      hydrated: true,
      hydratedAccountId: this.accountKey,
      workspacePersistenceError: read.persistenceError,
      conversationSaveErrors: {},
      archiveSaveErrors: {},
      workspaceSaveError: undefined,
      recoveryCopies: read.recoveryCopies,
      sessions,
      activeSessionId: shown.id,
      state: workspaceHooks().turnStateOf(shown),
      pendingRun: (shown.pendingRun as JsonObject | undefined) ?? snapshot?.pendingRun,
      ...composerFields(composer),
      composerDrafts: drafts,
      settings,
    });
    if (!this.quickMode) void this.saveWorkspace();
    this.store.getState().afterHydration(this.quickMode);
  }

  private hydratedDrafts(snapshot: WorkspaceStateSnapshot | undefined, sessions: readonly ConversationSession[]): Record<string, ComposerDraft> {
    const ids = new Set(sessions.map((conversation) => conversation.id));
    const drafts = normaliseComposerDrafts(snapshot?.composerDrafts, ids);
    if (snapshot && ids.has(snapshot.activeSessionId) && !isEmptyDraft(snapshot.composer)) drafts[snapshot.activeSessionId] = snapshot.composer;
    workspaceHooks().flushComposerWrites();
    for (const id of ids) {
      const stored = readJson(perUserKey.composer(this.accountKey, id));
      if (stored === undefined) continue;
      const draft = normaliseComposerDraft(stored);
      if (isEmptyDraft(draft)) delete drafts[id];
      else drafts[id] = draft;
    }
    return drafts;
  }

  // ---- archive and export ---------------------------------------------------------------

  async archiveSession(id: string): Promise<void> {
    const state = this.store.getState();
    const conversation = this.find(id);
    if (!conversation || conversation.status === 'running' || this.readOnlyHere.has(id)) return;
    if (state.activeSessionId === id) {
      const following = state.sessions.find((other) => other.id !== id);
      if (following && following.historyLoaded === false && (await this.loadConversationHistory(following.id))) return this.archiveSession(id);
    }
    if (hasDesktopHost() && !this.store.getState().workspacePersistenceError) {
      const book = this.book(id);
      if (!book.archived) {
        if (book.archiving) return;
        if (!book.savedObject && book.revision === 0) await this.saveConversation(conversation);
        book.archiving = true;
        try {
          await book.chain;
          await conversationStore.archive(book.redirect ?? id, this.account, book.revision);
          book.archived = true;
          book.archiveFailed = false;
          this.clearError('archiveSaveErrors', id);
        } catch (error) {
          book.archiveFailed = true;
          this.setError('archiveSaveErrors', id, failureText(error));
          return;
        } finally {
          book.archiving = false;
        }
      }
    }
    this.removeArchived(this.find(id) ?? conversation);
  }

  private removeArchived(conversation: ConversationSession): void {
    const now = new Date().toISOString();
    const userId = this.account?.kivUserId;
    const record = readArchived(userId);
    record.sessions[conversation.id] = now;
    const backendId = conversation.serverConversationId as string | undefined;
    if (backendId) record.conversations[backendId] = { archivedAt: now, synced: false, sessionId: conversation.id };
    writeArchived(userId, record);
    void workspaceHooks().closeHarnessSession(conversation.id);

    const state = this.store.getState();
    let sessions = state.sessions.filter((other) => other.id !== conversation.id);
    if (sessions.length === 0) sessions = [newConversation(state.settings.modelId, [conversation])];
    const wasActive = state.activeSessionId === conversation.id;
    const nextActive = wasActive ? sessions[0] : sessions.find((other) => other.id === state.activeSessionId) ?? sessions[0];
    const composer = swapComposer(state, wasActive ? undefined : state.activeSessionId, nextActive.id);
    const drafts = { ...composer.composerDrafts };
    delete drafts[conversation.id];
    this.store.setState({
      sessions,
      activeSessionId: nextActive.id,
      state: workspaceHooks().turnStateOf(nextActive),
      pendingRun: nextActive.pendingRun as JsonObject | undefined,
      ...composer,
      composerDrafts: drafts,
    });
    this.clearError('archiveSaveErrors', conversation.id);
    void this.saveWorkspace();
    removeKey(perUserKey.composer(this.accountKey, conversation.id));
    if (backendId) void this.archiveOnServer(conversation, backendId);
  }

  private async archiveOnServer(conversation: ConversationSession, backendId: string): Promise<void> {
    const failure = await this.serverArchive(conversation);
    const userId = this.account?.kivUserId;
    if (failure === undefined) {
      const record = readArchived(userId);
      const entry = record.conversations[backendId];
      if (entry) {
        entry.synced = true;
        writeArchived(userId, record);
      }
      return;
    }
    const state = this.store.getState();
    const now = new Date().toISOString();
    const event: JsonObject = {
      type: 'task.failed',
      createdAt: now,
      error: {
        title: text('errors.archiveSync.title'),
        message: text('errors.archiveSync.message', { message: failure }),
        recoveryActions: ['Open Settings', 'Refresh server conversations'],
        kind: 'failed',
        completedAt: now,
      },
    };
    const shown = this.find(state.activeSessionId);
    if (shown) this.replaceConversation({ ...shown, events: [...shown.events, event], updatedAt: now });
    void this.saveWorkspace();
  }

  async exportSession(id: string): Promise<ExportResult | undefined> {
    if (!this.find(id)) return undefined;
    if (!(await this.loadConversationHistory(id))) throw new Error(text('errors.conversationLoad.title'));
    const conversation = this.find(id)!;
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

interface HydrationRead {
  entries: ConversationSession[];
  recoveryCopies: string[];
  snapshot?: WorkspaceStateSnapshot;
  persistenceError?: string;
}
