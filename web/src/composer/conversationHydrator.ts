// Loading: the hydration of the conversation list and workspace state for the signed-in
// account (with the runs the program restarted under marked or re-attached), the history
// of one conversation on demand, and the flush before the window closes.
import { failureText } from '../bridge/backendError';
import { stampedFailureEvent } from '../engine/runFailure';
import { hasDesktopHost } from '../bridge/host';
import { addCloseTask } from '../base/closeTasks';
import { readArchived } from '../stores/archivedSessions';
import { isEmptyDraft, normaliseComposerDraft, type ComposerDraft } from '../stores/composerDraft';
import { newConversation, normaliseConversation, normaliseConversationList, stopRunningAgent, type ConversationSession } from '../stores/conversation';
import { normaliseComposerDrafts, normaliseSnapshot, type WorkspaceStateSnapshot } from '../stores/snapshot';
import { readSettings, type WorkspaceSettings } from '../stores/settings';
import { keysWithPrefix, perUserKey, readJson, readText, STORAGE_KEYS } from '../base/storage';
import { isObject, setOrDelete, type JsonObject } from '../stores/values';
import type { ConversationEvent } from '../stores/conversationEvents';
import { t as text } from '../texts/t';
import { workspaceHooks } from '../contracts/workspaceHooks';
import { composerFields } from './composerSwap';
import { sameConversation, withRecoveryMark } from './conversationSaves';
import { currentAccountScope, type AccountScope } from './pageAccount';
import type { PersistenceCalls, PersistenceState } from './persistenceState';
import { conversationStore } from './storeCommands';
import type { HydrateOptions } from '../contracts/workspaceState';
import type { WorkspaceStateSaver } from './workspaceStateSaver';

export const INVALID_STORED_CONVERSATION = 'Invalid stored conversation';

interface HydrationRead {
  entries: ConversationSession[];
  recoveryCopies: string[];
  snapshot?: WorkspaceStateSnapshot;
  persistenceError?: string;
}

function interruptedEvent(now: string): ConversationEvent {
  return stampedFailureEvent(
    { title: text('errors.runInterrupted.title'), message: text('errors.runInterrupted.message'), recoveryActions: ['Retry', 'Inspect AE state'] },
    now,
  );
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

// The conversation list kept in the page's local storage.
function localConversationList(userId: string | undefined, modelId: string): ConversationSession[] {
  return normaliseConversationList(readJson(userId ? perUserKey.sessions(userId) : STORAGE_KEYS.sessions), modelId);
}

function wasLeftRunning(conversation: ConversationSession): boolean {
  return conversation.status === 'running' || (conversation.pendingRun !== undefined && typeof conversation.harnessSessionId === 'string');
}

export class ConversationHydrator {
  private lastAccountKey?: string;
  private closeFlushRegistered = false;
  private firstHydration = true;

  constructor(
    private readonly shared: PersistenceState,
    private readonly calls: PersistenceCalls,
    private readonly workspace: WorkspaceStateSaver,
  ) {}

  private async loadStored(entry: ConversationSession): Promise<ConversationSession> {
    const stored = await conversationStore.load(entry.id, this.shared.account);
    const loaded = normaliseConversation({ ...stored.meta, events: stored.events }, entry.modelId);
    if (!loaded || loaded.id !== entry.id) throw new Error(INVALID_STORED_CONVERSATION);
    const book = this.shared.book(entry.id);
    book.revision = stored.revision;
    book.storedEvents = stored.events;
    const kept: ConversationSession = { ...loaded, title: entry.title, modelId: entry.modelId };
    if (entry.modelUnavailable) kept.modelUnavailable = true;
    else delete kept.modelUnavailable;
    book.savedObject = sameConversation(kept, { ...stored.meta, events: stored.events }) ? kept : undefined;
    return kept;
  }

  async loadConversationHistory(id: string): Promise<boolean> {
    const entry = this.shared.find(id);
    if (!entry) return false;
    if (entry.historyLoaded !== false) return true;
    const generation = this.shared.generation;
    try {
      const loaded = await this.loadStored(entry);
      if (generation !== this.shared.generation) return false;
      const current = this.shared.find(id) ?? entry;
      let next: ConversationSession = { ...loaded };
      for (const key of ['title', 'titleSource', 'serverTitleVersion', 'pendingTitle', 'titleConflict', 'serverConversationId', 'modelId', 'modelUnavailable', 'updatedAt']) {
        setOrDelete(next, key, current[key]);
      }
      if (current.events.length > 0) {
        next = this.withEventsHeldInMemory(next, current);
      } else if (next.status === 'running' && !this.shared.readOnlyHere.has(id)) {
        next = markInterrupted(next);
      }
      const book = this.shared.book(id);
      if (book.savedObject && !sameConversation(book.savedObject, next)) book.savedObject = undefined;
      else if (book.savedObject) book.savedObject = next;
      this.shared.replaceConversation(next);
      if (!book.savedObject) void this.calls.saveConversation(next);
      return true;
    } catch (error) {
      console.warn('Failed to load Kiv conversation', error);
      if (generation === this.shared.generation) this.shared.store.setState({ workspacePersistenceError: failureText(error) });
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
    for (const key of ['status', 'responseStatus', 'harnessSessionId', 'localRunId', 'pendingRun']) setOrDelete(next, key, current[key]);
    return next;
  }

  private registerCloseFlush(): void {
    if (this.closeFlushRegistered) return;
    try {
      addCloseTask(() => this.prepareClose());
      if (typeof window !== 'undefined') {
        window.addEventListener('pagehide', () => {
          workspaceHooks().flushComposerWrites();
          this.calls.flushSoon();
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
    const state = this.shared.store.getState();
    let changed = false;
    const sessions = state.sessions.map((conversation) => {
      if (!conversation.backgroundAgents.some((agent) => agent.status === 'running')) return conversation;
      changed = true;
      return { ...conversation, backgroundAgents: conversation.backgroundAgents.map((agent) => stopRunningAgent(agent, now)) };
    });
    if (changed) this.shared.store.setState({ sessions });
    workspaceHooks().flushComposerWrites();
    if (changed || this.workspace.hasScheduledSave()) void this.calls.saveWorkspace();
    await workspaceHooks().closeAllHarnessSessions();
    await this.calls.whenSaved();
  }

  private async importLocalConversations(scope: AccountScope, settings: WorkspaceSettings): Promise<void> {
    const userId = scope.account?.kivUserId;
    const sessions = localConversationList(userId, settings.modelId);
    if (sessions.length === 0) return;
    const storedActive = readText(userId ? perUserKey.activeSessionId(userId) : STORAGE_KEYS.activeSessionId);
    const snapshot: JsonObject = {
      version: 1,
      savedAt: new Date().toISOString(),
      activeSessionId: sessions.some((conversation) => conversation.id === storedActive) ? storedActive : sessions[0].id,
      sessions,
      settings,
    };
    if (scope.account) snapshot.account = scope.account;
    await conversationStore.importSnapshot(scope.account, snapshot);
  }

  private localRecoveryCopies(): string[] {
    return keysWithPrefix(perUserKey.workspaceRecoveryPrefix(this.shared.accountKey))
      .map((key) => readText(key))
      .filter((value): value is string => value !== null);
  }

  async hydrate(options: HydrateOptions = {}): Promise<void> {
    const host = hasDesktopHost();
    const scope = currentAccountScope();
    const before = this.shared.store.getState();
    if (before.hydrated && before.hydratedAccountId === scope.key && !options.force) return;
    this.shared.quickMode = options.readOnlyRunning === true && host;
    this.registerCloseFlush();
    workspaceHooks().flushComposerWrites();
    this.calls.flushSoon();
    this.shared.generation += 1;
    const generation = this.shared.generation;
    this.shared.books.clear();
    this.workspace.reset();
    workspaceHooks().setQueueDrainAllowed(false);
    if (this.lastAccountKey !== undefined && this.lastAccountKey !== scope.key) {
      workspaceHooks().abortAllRuns();
      void workspaceHooks().closeAllHarnessSessions();
    }
    this.lastAccountKey = scope.key;
    this.shared.account = scope.account;
    this.shared.accountKey = scope.key;

    if (scope.inTransition) {
      const settings = readSettings();
      const fresh = newConversation(settings.modelId, []);
      this.shared.store.setState({ sessions: [fresh], activeSessionId: fresh.id, settings, composerDrafts: {}, ...composerFields(normaliseComposerDraft({})) });
      return;
    }

    const loaded = await this.readStore(scope, host, generation);
    if (!loaded || generation !== this.shared.generation) return;
    await this.finishHydration(loaded, options, generation);
  }

  private async readStore(scope: AccountScope, host: boolean, generation: number): Promise<HydrationRead | undefined> {
    const read: HydrationRead = { entries: [], recoveryCopies: [] };
    const settings = readSettings();
    if (!host) {
      read.entries = localConversationList(scope.account?.kivUserId, settings.modelId);
      return read;
    }
    try {
      if (!this.shared.quickMode) {
        await conversationStore.initialise(scope.account);
        await this.importLocalConversations(scope, settings);
      }
      const [listed, workspace, archived] = await Promise.all([
        conversationStore.list(scope.account),
        conversationStore.loadWorkspaceState(scope.account),
        conversationStore.archivedRecoveries(scope.account),
      ]);
      if (generation !== this.shared.generation) return undefined;
      read.recoveryCopies = [
        ...workspace.recoveries.map((recovery) => JSON.stringify(recovery.state, null, 2)),
        ...archived.map((recovery) => JSON.stringify(recovery.body, null, 2)),
      ];
      this.workspace.revision = workspace.revision;
      const storedState = isObject(workspace.state) ? workspace.state : undefined;
      const storedSettings = isObject(storedState?.settings) ? storedState.settings : undefined;
      this.workspace.legacyModelId = (storedState?.legacyModelId as string | undefined) ?? (storedSettings?.modelId as string | undefined);
      const defaultModel = this.workspace.legacyModelId ?? settings.modelId;
      for (const item of listed) {
        const entry = normaliseConversation({ ...item.meta, events: [], historyLoaded: false }, defaultModel);
        if (!entry) continue;
        if (typeof entry.recoveryOriginalId === 'string') entry.title = withRecoveryMark(entry.title, text('workspace.recoveryCopy'));
        this.shared.book(entry.id).revision = item.revision;
        read.entries.push(entry);
      }
      const owner = isObject(storedState?.account) ? String(storedState.account.kivUserId ?? '').trim() : '';
      if (storedState && read.entries.length > 0 && owner === scope.key) {
        read.snapshot = normaliseSnapshot({ ...storedState, sessions: read.entries, account: scope.account ?? undefined, legacyModelId: this.workspace.legacyModelId });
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
    const archived = readArchived(this.shared.account?.kivUserId);
    let sessions = read.entries.filter((conversation) => !(conversation.id in archived.sessions));
    const snapshot = read.snapshot;
    const settings = snapshot?.settings ?? readSettings();
    const has = (id: string | null | undefined) => id != null && sessions.some((conversation) => conversation.id === id);
    const storedActive = readText(this.shared.account ? perUserKey.activeSessionId(this.shared.account.kivUserId) : STORAGE_KEYS.activeSessionId);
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
    if (generation !== this.shared.generation) return;

    const leftRunning = sessions.filter(wasLeftRunning);
    let reattached: ReadonlySet<string> = new Set();
    if (this.firstHydration && !this.shared.quickMode && leftRunning.length > 0) {
      reattached = await workspaceHooks().reattachRunningConversations(leftRunning);
      if (generation !== this.shared.generation) return;
    }
    this.firstHydration = false;
    for (const conversation of leftRunning) {
      if (reattached.has(conversation.id)) continue;
      if (this.shared.quickMode) this.shared.setReadOnlyHere(conversation.id, true);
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

    this.shared.store.setState({
      hydrated: true,
      hydratedAccountId: this.shared.accountKey,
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
    if (!this.shared.quickMode) void this.calls.saveWorkspace();
    this.shared.store.getState().afterHydration(this.shared.quickMode);
  }

  private hydratedDrafts(snapshot: WorkspaceStateSnapshot | undefined, sessions: readonly ConversationSession[]): Record<string, ComposerDraft> {
    const ids = new Set(sessions.map((conversation) => conversation.id));
    const drafts = normaliseComposerDrafts(snapshot?.composerDrafts, ids);
    if (snapshot && ids.has(snapshot.activeSessionId) && !isEmptyDraft(snapshot.composer)) drafts[snapshot.activeSessionId] = snapshot.composer;
    workspaceHooks().flushComposerWrites();
    for (const id of ids) {
      const stored = readJson(perUserKey.composer(this.shared.accountKey, id));
      if (stored === undefined) continue;
      const draft = normaliseComposerDraft(stored);
      if (isEmptyDraft(draft)) delete drafts[id];
      else drafts[id] = draft;
    }
    return drafts;
  }
}
