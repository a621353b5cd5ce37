// `WorkspaceStore`: the conversations, the composer, the settings and the backend data the
// workspace shows, assembled from the slices of `workspace/workspaceState.ts` whose actions
// live with their features. Views select from it with `useWorkspace`.
import { createStore } from 'zustand/vanilla';
import { ConversationPersistence } from '../composer/conversationPersistence';
import { conversationListActions } from '../workspace/conversationListActions';
import { pollRuntimeStatus, RuntimeStatusRefresher } from '../engine/runtimeStatus';
import { ServerConversations } from '../workspace/serverConversations';
import { performWorkspaceAction } from '../workspace/workspaceActions';
import { workspaceHooks } from '../workspace/workspaceHooks';
import type { InitialWorkspaceState, WorkspaceState, WorkspaceStore, WorkspaceStoreOptions } from '../workspace/workspaceState';
import { refreshModelCatalog, refreshRemoteAppConfig, syncProductState } from '../workspace/backendRefresh';
import { trackPending } from '../bridge/settled';
import { useStore } from 'zustand';
import { translate } from '../texts/translate';
import { currentLocale } from '../texts/languageStore';
import { newConversation, type ConversationSession } from './conversation';
import { readCatalogCache } from './modelCatalogCache';
import { DEFAULT_MODEL_ID } from './modelId';
import { defaultSettings, toolExecutionFor } from './settings';
import { composerActions } from '../composer/editor/composerActions';
import { referenceActions } from '../composer/references/referenceActions';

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

export type {
  InitialWorkspaceState,
  RefreshStatus,
  RuntimeStatus,
  StatusLine,
  WorkspaceState,
  WorkspaceStore,
  WorkspaceStoreOptions,
} from '../workspace/workspaceState';

export function createWorkspaceStore(options: WorkspaceStoreOptions): WorkspaceStore {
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
