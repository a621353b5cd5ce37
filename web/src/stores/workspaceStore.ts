// `WorkspaceStore`: the conversations, the composer, the settings and the backend data the
// workspace shows. Actions of later parts of the page join it as they are built.
import { createStore } from 'zustand/vanilla';
import { ConversationPersistence, type ExportResult, type HydrateOptions } from '../composer/conversationPersistence';
import type { StoredConversation } from '../composer/storeCommands';
import { conversationListActions, type ConversationListActions } from '../workspace/conversationListActions';
import { pollRuntimeStatus, RuntimeStatusRefresher, type PollingEnvironment, type RuntimeStatusCommands } from '../engine/runtimeStatus';
import { ServerConversations } from '../workspace/serverConversations';
import { performWorkspaceAction, type WorkspaceAction } from '../workspace/workspaceActions';
import { workspaceHooks, type RunTaskRequest } from '../workspace/workspaceHooks';
import { refreshModelCatalog, refreshRemoteAppConfig, syncProductState } from './backendRefresh';
import { trackPending } from '../bridge/settled';
import type { JsonObject } from './values';
import { useStore } from 'zustand';
import { translate } from '../texts/translate';
import { currentLocale } from '../texts/languageStore';
import { newConversation, type ConversationSession } from './conversation';
import type { ComposerDraft, SkillToken } from './composerDraft';
import { readCatalogCache } from './modelCatalogCache';
import { DEFAULT_MODEL_ID, type ModelCatalogEntry } from './modelId';
import { defaultSettings, toolExecutionFor, type WorkspaceSettings } from './settings';
import type { SettingsTab } from '../workspace/workspaceSlots';
import { composerActions, type ComposerActions } from '../composer/editor/composerActions';
import type { ComposerSkill } from '../composer/editor/composerSkills';
import { referenceActions, type ReferenceActions } from '../composer/references/referenceActions';
import type { TimeComp } from '../composer/references/timeRange';

export type RefreshStatus = 'idle' | 'loading' | 'ready' | 'error';

export interface StatusLine {
  status: RefreshStatus;
  message: string;
}

export interface RuntimeStatus {
  aeConnection: 'checking' | 'connected' | 'disconnected' | string;
  label: string;
  [other: string]: unknown;
}

export interface WorkspaceFields {
  hydrated: boolean;
  hydratedAccountId?: string;
  workspacePersistenceError?: string;
  conversationSaveErrors: Record<string, string>;
  archiveSaveErrors: Record<string, string>;
  workspaceSaveError?: string;
  recoveryCopies: string[];
  // The conversations the Quick window runs: this window must not change them.
  readOnlySessionIds: string[];
  sessions: ConversationSession[];
  activeSessionId: string;
  state: Record<string, unknown>;
  pendingRun?: Record<string, unknown>;
  isRunning: boolean;
  activeRunId?: string;
  activeRunPrompt?: string;
  searchQuery: string;
  draft: string;
  attachments: unknown[];
  selectedReferences: unknown[];
  selectedSkills: SkillToken[];
  composerDrafts: Record<string, ComposerDraft>;
  isReferencePanelOpen: boolean;
  isReferenceLoading: boolean;
  isReferenceLayerLoading: boolean;
  referenceSnapshot?: unknown;
  referenceStatus?: string;
  liveReferences: unknown[];
  referenceTimeComp?: TimeComp;
  liveContextRequestedAt?: number;
  isSkillPanelOpen: boolean;
  composerSkills: ComposerSkill[];
  // Unix ms of the last skill list load.
  composerSkillsLoadedAt?: number;
  isSettingsOpen: boolean;
  settingsTab: SettingsTab;
  settings: WorkspaceSettings;
  availableModels: string[];
  defaultModelId: string;
  modelCatalogEntries: Record<string, ModelCatalogEntry>;
  modelCatalogStatus: StatusLine;
  modelCatalogRefreshedAt?: number;
  remoteAppConfig?: Record<string, unknown>;
  remoteAppConfigStatus: StatusLine;
  aeSetupOnboarding?: unknown;
  runtimeStatus: RuntimeStatus;

  // Saves the workspace state and every changed conversation (the composer given, else
  // the current one).
  saveWorkspace(composer?: ComposerDraft): Promise<void>;
  // The same save, 1 s after the last call.
  saveWorkspaceSoon(): void;
  // Runs a pending delayed save now.
  flushWorkspaceSave(): void;
  // Resolves when every running save has settled.
  whenSaved(): Promise<void>;
  saveConversation(conversation: ConversationSession): Promise<void>;
  loadConversationHistory(id: string): Promise<boolean>;
  hydrate(options?: HydrateOptions): Promise<void>;
  retryConversationSave(id: string): Promise<void>;
  retryWorkspaceSave(): Promise<void>;
  archiveSession(id: string): Promise<void>;
  deleteSession(id: string): Promise<void>;
  exportSession(id: string): Promise<ExportResult | undefined>;
  // The refreshes that follow each hydration.
  afterHydration(quickMode: boolean): void;
  refreshServerConversations(options?: { titlesOnly?: boolean }): Promise<void>;
  restoreServerConversation(record: JsonObject): void;
  refreshRuntimeStatus(options?: { healthOnly?: boolean }): Promise<void>;
  // Polls the runtime status until the answered function is called.
  startRuntimeStatusPolling(environment: PollingEnvironment): () => void;
  // A conversation the Quick window runs is read-only in this window.
  isConversationReadOnly(id: string): boolean;
  setConversationReadOnly(id: string, readOnly: boolean): void;
  // Whether the conversation as listed now is the version last saved.
  isConversationSavedAsListed(id: string): boolean;
  // Counts the hydrations: a result read under an older one is dropped.
  hydrationGeneration(): number;
  // A conversation another window stored, recorded as this window's last saved version.
  adoptStoredConversation(stored: StoredConversation): ConversationSession | undefined;
  // Remembers a conversation this window created (the Quick window saves only those).
  noteCreatedHere(id: string): void;
  runTask(request: RunTaskRequest): Promise<void>;
  cancelRun(): Promise<void>;
  // Puts a text into the composer (follow-ups never send a turn by themselves).
  setComposerDraft(text: string): void;
  // Carries out what a follow-up or recovery button of the conversation view asks for.
  performWorkspaceAction(action: WorkspaceAction): Promise<void>;
  updateSettings(partial: Partial<WorkspaceSettings>): void;
  setSessionModel(modelId: string): void;
  // Opens the settings dialog at a tab (the current one when none is given) or closes it.
  setSettingsOpen(open: boolean, tab?: SettingsTab): void;
}

export type WorkspaceState = WorkspaceFields & ConversationListActions & ComposerActions & ReferenceActions;

export interface WorkspaceStoreOptions {
  // Whether this copy of the page may write the settings (the Quick window never does).
  writesSettings: boolean;
  // Called on the next turn of the event loop after the settings changed.
  refreshAppConfig?: () => void;
  // The commands the runtime status reads (tests answer them directly).
  runtimeStatusCommands?: RuntimeStatusCommands;
}

type Actions<T> = { [K in keyof T as T[K] extends (...args: never[]) => unknown ? K : never]: T[K] };
export type InitialWorkspaceState = Omit<WorkspaceState, keyof Actions<WorkspaceState>>;

export function initialWorkspaceState(): InitialWorkspaceState {
  const locale = currentLocale();
  const settings = defaultSettings();
  const cache = readCatalogCache(settings.backendBaseUrl);
  const firstModel = cache?.defaultModel ?? cache?.models[0] ?? DEFAULT_MODEL_ID;
  return {
    hydrated: false,
    conversationSaveErrors: {},
    archiveSaveErrors: {},
    recoveryCopies: [],
    readOnlySessionIds: [],
    sessions: [newConversation(firstModel, [])],
    activeSessionId: '',
    state: {},
    isRunning: false,
    searchQuery: '',
    draft: '',
    attachments: [],
    selectedReferences: [],
    selectedSkills: [],
    composerDrafts: {},
    isReferencePanelOpen: false,
    isReferenceLoading: false,
    isReferenceLayerLoading: false,
    liveReferences: [],
    isSkillPanelOpen: false,
    composerSkills: [],
    isSettingsOpen: false,
    settingsTab: 'general',
    settings,
    availableModels: cache ? cache.models : [DEFAULT_MODEL_ID],
    defaultModelId: firstModel,
    modelCatalogEntries: cache ? cache.entries : {},
    modelCatalogStatus: {
      status: 'idle',
      message: translate(locale, cache ? 'errors.models.usingSaved' : 'errors.models.notLoaded'),
    },
    remoteAppConfigStatus: { status: 'idle', message: translate(locale, 'errors.appConfig.notLoaded') },
    runtimeStatus: { aeConnection: 'checking', label: translate(locale, 'errors.ae.checking') },
  };
}

export function createWorkspaceStore(options: WorkspaceStoreOptions) {
  return createStore<WorkspaceState>()((set, get, api) => {
    const persistence = new ConversationPersistence(api, options.writesSettings, (conversation) => server.archiveOnServer(conversation));
    const server: ServerConversations = new ServerConversations(api, {
      isQuickMode: () => persistence.isQuickMode() || !options.writesSettings,
      save: () => void persistence.saveWorkspace(),
    });
    const runtime = new RuntimeStatusRefresher(api, options.runtimeStatusCommands);
    return {
      ...initialWorkspaceState(),
      ...conversationListActions(api, persistence, server),
      ...composerActions(api),
      ...referenceActions(api),
      saveWorkspace: (composer) => persistence.saveWorkspace(composer),
      saveWorkspaceSoon: () => persistence.saveSoon(),
      flushWorkspaceSave: () => persistence.flushSoon(),
      whenSaved: () => persistence.whenSaved(),
      saveConversation: (conversation) => persistence.saveConversation(conversation),
      loadConversationHistory: (id) => persistence.loadConversationHistory(id),
      hydrate: (hydrateOptions) => persistence.hydrate(hydrateOptions),
      retryConversationSave: (id) => persistence.retryConversationSave(id),
      retryWorkspaceSave: () => persistence.retryWorkspaceSave(),
      archiveSession: (id) => persistence.archiveSession(id),
      deleteSession: (id) => persistence.archiveSession(id),
      exportSession: (id) => persistence.exportSession(id),
      afterHydration(quickMode) {
        void trackPending(syncProductState(get().settings));
        void trackPending(refreshRemoteAppConfig(api));
        void trackPending(refreshModelCatalog(api, { readOnlyWorkspace: quickMode }));
        if (!quickMode) void server.refresh(false);
      },
      refreshServerConversations: (refreshOptions) => server.refresh(refreshOptions?.titlesOnly === true),
      restoreServerConversation: (record) => server.restore(record),
      refreshRuntimeStatus: (refreshOptions) => runtime.refresh(refreshOptions?.healthOnly === true),
      startRuntimeStatusPolling: (environment) => pollRuntimeStatus(api, runtime, environment),
      isConversationReadOnly: (id) => persistence.isReadOnlyHere(id),
      setConversationReadOnly: (id, readOnly) => persistence.setReadOnlyHere(id, readOnly),
      isConversationSavedAsListed: (id) => persistence.isSavedAsListed(id),
      hydrationGeneration: () => persistence.hydrationGeneration(),
      adoptStoredConversation: (stored) => persistence.adoptStored(stored),
      noteCreatedHere: (id) => persistence.noteCreatedHere(id),
      setComposerDraft: (text) => set({ draft: text }),
      performWorkspaceAction: (action) => performWorkspaceAction(get(), action),
      runTask: (request) => workspaceHooks().runTask(request),
      cancelRun() {
        persistence.flushSoon();
        return workspaceHooks().cancelRun();
      },
      updateSettings(partial) {
        const merged = { ...get().settings, ...partial };
        merged.toolExecution = toolExecutionFor(merged.developerMode, merged.toolExecution);
        set({ settings: merged });
        void get().saveWorkspace();
        if (options.refreshAppConfig) setTimeout(options.refreshAppConfig, 0);
      },
      setSessionModel(modelId) {
        const { availableModels, sessions, activeSessionId } = get();
        if (!availableModels.includes(modelId)) return;
        set({
          sessions: sessions.map((session) => {
            if (session.id !== activeSessionId) return session;
            const changed: ConversationSession = { ...session, modelId };
            delete changed.modelUnavailable;
            return changed;
          }),
        });
        void get().saveWorkspace();
      },
      setSettingsOpen(open, tab) {
        set(tab === undefined ? { isSettingsOpen: open } : { isSettingsOpen: open, settingsTab: tab });
      },
    };
  });
}

export type WorkspaceStore = ReturnType<typeof createWorkspaceStore>;

let store: WorkspaceStore | null = null;

export function installWorkspaceStore(next: WorkspaceStore): void {
  store = next;
}

export function workspaceStore(): WorkspaceStore {
  store ??= createWorkspaceStore({ writesSettings: true });
  return store;
}

export function useWorkspace<T>(select: (state: WorkspaceState) => T): T {
  return useStore(workspaceStore(), select);
}
