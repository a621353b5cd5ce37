// Assembles the workspace store from its slices: the initial state, and each slice's
// actions from its feature. The page's start installs this assembly into
// `contracts/workspaceStore.ts`, which every view reads the store through.
import { createStore } from 'zustand/vanilla';
import { ConversationPersistence } from '../composer/conversationPersistence';
import { conversationListActions } from './conversationListActions';
import { pollRuntimeStatus, RuntimeStatusRefresher } from '../engine/runtimeStatus';
import { ServerConversations } from './serverConversations';
import { performWorkspaceAction } from '../contracts/workspaceActions';
import { workspaceHooks } from '../contracts/workspaceHooks';
import type { InitialWorkspaceState, WorkspaceState, WorkspaceStore, WorkspaceStoreOptions } from '../contracts/workspaceState';
import { refreshModelCatalog, refreshRemoteAppConfig, sharedAppConfigRead, syncProductState } from '../contracts/backendRefresh';
import { trackPending } from '../bridge/settled';
import { translate } from '../texts/translate';
import { currentLocale } from '../texts/languageStore';
import { newConversation, type ConversationSession } from '../stores/conversation';
import { readCatalogCache } from '../stores/modelCatalogCache';
import { DEFAULT_MODEL_ID } from '../stores/modelId';
import { defaultSettings, toolExecutionFor } from '../stores/settings';
import { composerActions } from '../composer/editor/composerActions';
import { referenceActions } from '../composer/references/referenceActions';

function initialWorkspaceState(): InitialWorkspaceState {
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
        const { settings } = get();
        const readAppConfig = sharedAppConfigRead(settings);
        void trackPending(syncProductState(settings, { readAppConfig }));
        void trackPending(refreshRemoteAppConfig(api, readAppConfig));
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
        setTimeout(() => void trackPending(refreshRemoteAppConfig(api)), 0);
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
