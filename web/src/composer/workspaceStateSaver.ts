// Saving the workspace state (the active conversation, composer drafts, settings) after a
// short pause, one save after another; a stale write keeps the other writer's state as a
// recovery copy. Without the desktop host the conversations go to local storage instead.
import { failureText } from '../bridge/backendError';
import { hasDesktopHost } from '../bridge/host';
import { holdPending } from '../bridge/settled';
import { normaliseComposerDrafts } from '../stores/snapshot';
import type { ComposerDraft } from '../stores/composerDraft';
import { writeSettings } from '../stores/settings';
import { perUserKey, STORAGE_KEYS, writeJson, writeText } from '../base/storage';
import type { JsonObject } from '../stores/values';
import type { WorkspaceState } from '../contracts/workspaceState';
import { currentComposer } from './composerSwap';
import type { PersistenceCalls, PersistenceState } from './persistenceState';
import { conversationStore } from './storeCommands';

export const SAVE_DEBOUNCE_MS = 1000;
const LOCAL_CONVERSATION_LIMIT = 60;
const WORKSPACE_CONFLICT = 'workspace_state_conflict';

export class WorkspaceStateSaver {
  revision = 0;
  legacyModelId?: string;
  private locked = false;
  private chain: Promise<void> = Promise.resolve();
  private debounce?: ReturnType<typeof setTimeout>;
  // A scheduled save counts as pending work until it runs or is dropped.
  private releaseDebounce = () => {};

  constructor(
    private readonly shared: PersistenceState,
    private readonly calls: PersistenceCalls,
    private readonly writesSettings: boolean,
  ) {}

  // A new hydration starts from the revision it reads.
  reset(): void {
    this.revision = 0;
    this.locked = false;
    this.legacyModelId = undefined;
    this.chain = Promise.resolve();
  }

  hasScheduledSave(): boolean {
    return this.debounce !== undefined;
  }

  whenSaved(): Promise<void> {
    return this.chain;
  }

  saveSoon(): void {
    this.dropDebounce();
    this.releaseDebounce = holdPending();
    this.debounce = setTimeout(() => {
      this.debounce = undefined;
      void this.calls.saveWorkspace();
    }, SAVE_DEBOUNCE_MS);
  }

  flushSoon(): void {
    if (this.debounce === undefined) return;
    this.dropDebounce();
    void this.calls.saveWorkspace();
  }

  private dropDebounce(): void {
    if (this.debounce !== undefined) clearTimeout(this.debounce);
    this.debounce = undefined;
    this.releaseDebounce();
  }

  saveWorkspace(composer?: ComposerDraft): Promise<void> {
    // The save is tracked from its start, so the scheduled one it replaces may end now.
    this.dropDebounce();
    const state = this.shared.store.getState();
    const host = hasDesktopHost();
    if (this.writesSettings && !this.shared.quickMode) writeSettings(state.settings);
    if (host && state.workspacePersistenceError) return Promise.resolve();
    if (!host) {
      this.writeLocalConversations(state);
      return Promise.resolve();
    }
    for (const conversation of state.sessions) {
      const book = this.shared.books.get(conversation.id);
      if (book?.savedObject === conversation || book?.queuedObject === conversation) continue;
      void this.calls.saveConversation(conversation);
    }
    if (this.shared.quickMode) return Promise.resolve();
    const generation = this.shared.generation;
    const run = this.chain.then(() => this.saveWorkspaceState(generation, composer));
    this.chain = run;
    return run;
  }

  retryWorkspaceSave(): Promise<void> {
    this.locked = false;
    return this.calls.saveWorkspace();
  }

  private writeLocalConversations(state: WorkspaceState): void {
    const userId = this.shared.account?.kivUserId;
    writeJson(userId ? perUserKey.sessions(userId) : STORAGE_KEYS.sessions, state.sessions.slice(0, LOCAL_CONVERSATION_LIMIT));
    writeText(userId ? perUserKey.activeSessionId(userId) : STORAGE_KEYS.activeSessionId, state.activeSessionId);
  }

  private snapshot(composer: ComposerDraft | undefined): JsonObject {
    const state = this.shared.store.getState();
    const ids = new Set(state.sessions.map((conversation) => conversation.id));
    const snapshot: JsonObject = {
      version: 1,
      savedAt: new Date().toISOString(),
      activeSessionId: state.activeSessionId,
      composer: composer ?? currentComposer(state),
      composerDrafts: normaliseComposerDrafts(state.composerDrafts, ids),
      settings: state.settings,
    };
    if (this.shared.account) snapshot.account = this.shared.account;
    if (state.pendingRun) snapshot.pendingRun = state.pendingRun;
    if (this.legacyModelId) snapshot.legacyModelId = this.legacyModelId;
    return snapshot;
  }

  private async saveWorkspaceState(generation: number, composer: ComposerDraft | undefined): Promise<void> {
    if (generation !== this.shared.generation || this.locked) return;
    try {
      const revision = await conversationStore.saveWorkspaceState(this.shared.account, this.snapshot(composer), this.revision);
      if (generation !== this.shared.generation) return;
      this.revision = revision;
      this.shared.store.setState({ workspaceSaveError: undefined });
    } catch (error) {
      if (generation !== this.shared.generation) return;
      const message = failureText(error);
      if (message.includes(WORKSPACE_CONFLICT)) await this.keepOtherWorkspaceState(generation);
      if (generation === this.shared.generation) this.shared.store.setState({ workspaceSaveError: message });
    }
  }

  // The other writer's state stays readable as a recovery copy; this page adopts its
  // revision. Without a place to keep the copy, saving stays locked until a retry.
  private async keepOtherWorkspaceState(generation: number): Promise<void> {
    this.locked = true;
    try {
      const stored = await conversationStore.loadWorkspaceState(this.shared.account);
      if (generation !== this.shared.generation) return;
      const copy = JSON.stringify(stored.state, null, 2);
      if (!writeText(perUserKey.workspaceRecovery(this.shared.accountKey, stored.revision), copy)) return;
      const copies = this.shared.store.getState().recoveryCopies;
      if (!copies.includes(copy)) this.shared.store.setState({ recoveryCopies: [...copies, copy] });
      this.revision = stored.revision;
      this.locked = false;
    } catch (error) {
      console.warn('Kiv: the stored workspace state could not be kept', error);
    }
  }
}
